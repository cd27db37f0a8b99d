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

/** Sets the header labels of the body cells of every table inside a table box under `root`. */
export function labelTableCells(root: ParentNode): void {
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
    const width = box?.clientWidth ?? 0;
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

/** Keeps the labels current while the page changes; returns the stop function. */
export function installTableStacking(root: HTMLElement): () => void {
  if (typeof MutationObserver === 'undefined') return () => {};
  let pending = 0;
  const run = () => {
    pending = 0;
    labelTableCells(root);
  };
  const schedule = () => {
    if (pending) return;
    pending = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(run) : (setTimeout(run, 0) as unknown as number);
  };
  const observer = new MutationObserver(schedule);
  observer.observe(root, { childList: true, subtree: true, characterData: true });
  const resize = () => schedule();
  if (typeof window !== 'undefined') window.addEventListener('resize', resize);
  schedule();
  return () => {
    observer.disconnect();
    if (typeof window !== 'undefined') window.removeEventListener('resize', resize);
  };
}
