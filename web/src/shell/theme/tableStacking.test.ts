import { describe, expect, it, vi } from 'vitest';
import { installTableStacking, labelTableCells } from './tableStacking';

describe('table cell labels for stacked rows', () => {
  it('labels each body cell with its column header, a spanning cell with none', () => {
    document.body.innerHTML = `
      <div class="kin-table-wrap"><table>
        <thead><tr><th>圈数</th><th>充电 (mAh)</th><th>CE (%)</th></tr></thead>
        <tbody><tr><td>#1</td><td>2.31</td><td>99.1</td></tr><tr><td colspan="3">—</td></tr></tbody>
      </table></div>
      <table id="outside"><thead><tr><th>x</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>`;
    labelTableCells(document.body);
    const cells = [...document.querySelectorAll('.kin-table-wrap td')].map((td) => td.getAttribute('data-label'));
    expect(cells).toEqual(['圈数', '充电 (mAh)', 'CE (%)', '']);
    // Tables outside a table box are left alone.
    expect(document.querySelector('#outside td')!.hasAttribute('data-label')).toBe(false);
  });
});

describe('stacking as the page changes', () => {
  it('follows the widths the resize observer reports and never reads a width when the page changes', async () => {
    const observers: Array<{ cb: (entries: Array<{ target: Element }>) => void; targets: Set<Element> }> = [];
    class FakeResizeObserver {
      targets = new Set<Element>();
      constructor(public cb: (entries: Array<{ target: Element }>) => void) {
        observers.push(this);
      }
      observe(el: Element) {
        this.targets.add(el);
      }
      unobserve(el: Element) {
        this.targets.delete(el);
      }
      disconnect() {
        this.targets.clear();
      }
    }
    vi.stubGlobal('ResizeObserver', FakeResizeObserver);
    const boxWidth = { px: 600 };
    let reads = 0;
    const widthGetter = vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(() => (reads++, boxWidth.px));
    const table = (cols: number) =>
      `<table><thead><tr>${'<th>h</th>'.repeat(cols)}</tr></thead><tbody><tr>${'<td>1</td>'.repeat(cols)}</tr></tbody></table>`;
    document.body.innerHTML = `<div id="root"><div class="kin-table-wrap">${table(4)}</div></div>`;
    const root = document.getElementById('root')!;
    const stop = installTableStacking(root);
    const report = () => {
      const [ro] = observers;
      ro.cb([...ro.targets].map((target) => ({ target })));
    };
    const isStacked = () => root.querySelector('table')!.classList.contains('is-stacked');
    try {
      await vi.waitFor(() => expect(observers[0].targets.size).toBe(1));
      expect(reads).toBe(0);
      report();
      expect(isStacked()).toBe(false); // 600 px for 4 columns
      // A wider table in the same box: relabelled and restacked on the width already known.
      const box = root.querySelector('.kin-table-wrap')!;
      box.innerHTML = table(12);
      await vi.waitFor(() => expect(root.querySelector('td')!.getAttribute('data-label')).toBe('h'));
      await vi.waitFor(() => expect(isStacked()).toBe(true)); // 50 px a column
      expect(reads).toBe(1);
      // The box widens: the observer's report restacks at once.
      boxWidth.px = 1200;
      report();
      expect(isStacked()).toBe(false);
      // A box gone from the page is no longer observed.
      box.remove();
      await vi.waitFor(() => expect(observers[0].targets.size).toBe(0));
    } finally {
      stop();
      widthGetter.mockRestore();
      vi.unstubAllGlobals();
    }
  });
});
