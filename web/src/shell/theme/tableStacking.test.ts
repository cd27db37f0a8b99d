import { describe, expect, it } from 'vitest';
import { labelTableCells } from './tableStacking';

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
