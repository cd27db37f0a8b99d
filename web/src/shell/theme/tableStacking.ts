// Result tables stack in narrow boxes: every body cell of a table inside a table box carries its
// column's header text (data-label), so that the shared sheet can show a row as "column: value"
// lines when the box is too narrow for the columns side by side. One observer serves every
// workbench; tables need no markup of their own.

const BOXES = '.pulse-table-wrap, .kin-table-wrap, .vqx-cc-scroll, .vqx-dv-scroll, .vqx-eb-scroll, .vqx-eis-scroll, .vqx-table-box';

/** Sets the header labels of the body cells of every table inside a table box under `root`. */
export function labelTableCells(root: ParentNode): void {
  for (const table of root.querySelectorAll<HTMLTableElement>(`:is(${BOXES}) table`)) {
    const head = table.tHead?.rows[table.tHead.rows.length - 1];
    if (!head) continue;
    const labels: string[] = [];
    for (const th of Array.from(head.cells)) {
      const text = (th.textContent ?? '').replace(/\s+/g, ' ').trim();
      for (let k = 0; k < Math.max(1, th.colSpan); k++) labels.push(text);
    }
    if (!table.classList.contains('is-stackable')) table.classList.add('is-stackable');
    for (const body of Array.from(table.tBodies)) {
      for (const row of Array.from(body.rows)) {
        let col = 0;
        for (const cell of Array.from(row.cells)) {
          const label = cell.colSpan > 1 ? '' : (labels[col] ?? '');
          if (cell.getAttribute('data-label') !== label) cell.setAttribute('data-label', label);
          col += Math.max(1, cell.colSpan);
        }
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
  schedule();
  return () => observer.disconnect();
}
