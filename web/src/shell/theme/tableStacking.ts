// Result tables stack in narrow boxes: every body cell of a table inside a table box carries its
// column's header text (data-label), and a table whose box leaves less than about 60 px per column
// is marked stacked, so that the shared sheet shows each row as "column: value" lines instead of
// squeezing the columns. One observer serves every workbench; tables need no markup of their own,
// except that a table marked `data-own-labels` gives each cell its typeset column label itself
// (a `.vqx-stack-label` shown only while stacked).

const BOXES = '.pulse-table-wrap, .kin-table-wrap, .vqx-cc-scroll, .vqx-dv-scroll, .vqx-eb-scroll, .vqx-eis-scroll, .vqx-table-box';

/** Below this many pixels per column a table is shown stacked. */
export const STACK_BELOW_PX_PER_COLUMN = 60;

const span = (cell: Element) => Math.max(1, Number(cell.getAttribute('colspan')) || 1);

/**
 * Sets the header labels of the body cells of every table inside a table box under `root`, and
 * marks each table stacked or not by its box's width as `widthOf` gives it (0: not known yet).
 */
export function labelTableCells(root: ParentNode, widthOf: (box: HTMLElement) => number = (box) => box.clientWidth): void {
  for (const table of root.querySelectorAll<HTMLTableElement>(`:is(${BOXES}) table`)) {
    const headRows = table.querySelectorAll(':scope > thead > tr');
    const head = headRows[headRows.length - 1];
    if (!head) continue;
    const labels: string[] = [];
    for (const th of Array.from(head.children)) {
      const text = (th.textContent ?? '').replace(/\s+/g, ' ').trim();
      for (let k = 0; k < span(th); k++) labels.push(text);
    }
    const box = table.closest(BOXES) as HTMLElement | null;
    const width = box ? widthOf(box) : 0;
    // Decided on the box's width alone, so that stacking never feeds back into the decision.
    const stacked = width > 0 && width / Math.max(1, labels.length) < STACK_BELOW_PX_PER_COLUMN;
    table.classList.toggle('is-stacked', stacked);
    // A table whose cells carry their own (typeset) column labels needs none from the header text.
    if (table.hasAttribute('data-own-labels')) continue;
    for (const row of Array.from(table.querySelectorAll(':scope > tbody > tr'))) {
      let col = 0;
      for (const cell of Array.from(row.children)) {
        const label = span(cell) > 1 ? '' : (labels[col] ?? '');
        if (cell.getAttribute('data-label') !== label) cell.setAttribute('data-label', label);
        col += span(cell);
      }
    }
  }
}

/**
 * Keeps the labels current while the page changes; returns the stop function. The boxes' widths
 * come from a resize observer, which reports them after layout: a change to the page never makes
 * the browser lay the page out early just to read a width.
 */
export function installTableStacking(root: HTMLElement): () => void {
  if (typeof MutationObserver === 'undefined') return () => {};
  const widths = new Map<Element, number>();
  let seen = new Set<Element>();
  const observer = typeof ResizeObserver === 'function' ? new ResizeObserver((entries) => onResize(entries)) : null;
  const widthOf = (box: HTMLElement): number => {
    if (observer === null) return box.clientWidth;
    seen.add(box);
    if (!widths.has(box)) {
      // Known once the observer first reports it (after this frame's layout); unstacked until then.
      widths.set(box, 0);
      observer.observe(box);
    }
    return widths.get(box) ?? 0;
  };
  const label = () => {
    seen = new Set<Element>();
    labelTableCells(root, widthOf);
    // Boxes no longer on the page are let go.
    for (const box of widths.keys()) {
      if (!seen.has(box)) {
        widths.delete(box);
        observer?.unobserve(box);
      }
    }
  };
  // Layout is current while resize entries are delivered, so the width read here costs nothing,
  // and the tables are restacked before the frame is painted.
  const onResize = (entries: ResizeObserverEntry[]) => {
    let changed = false;
    for (const entry of entries) {
      if (!widths.has(entry.target)) continue;
      const width = (entry.target as HTMLElement).clientWidth;
      if (widths.get(entry.target) !== width) {
        widths.set(entry.target, width);
        changed = true;
      }
    }
    if (changed) label();
  };
  let pending = 0;
  const run = () => {
    pending = 0;
    label();
  };
  const schedule = () => {
    if (pending) return;
    pending = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(run) : (setTimeout(run, 0) as unknown as number);
  };
  const mutations = new MutationObserver(schedule);
  mutations.observe(root, { childList: true, subtree: true, characterData: true });
  // Without a resize observer the widths are read as the labels are set, and a resized window relabels.
  const resize = () => schedule();
  if (observer === null && typeof window !== 'undefined') window.addEventListener('resize', resize);
  schedule();
  return () => {
    mutations.disconnect();
    observer?.disconnect();
    if (observer === null && typeof window !== 'undefined') window.removeEventListener('resize', resize);
  };
}
