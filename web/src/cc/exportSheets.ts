// Export sheets of the CC curves built in the page (plain web mode): the points of every curve with
// integrated capacity, and an unsmoothed dQ/dV table when a current is given.
import type { ExportSheet } from '../shell/workbook';
import type { CCCurve } from './types';

export interface CcExportOptions {
  currentMa: number | null;
  activeMassMg: number | null;
  dqdvStepV: number | null;
}

const positive = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

export function buildCcExportSheets(curves: readonly CCCurve[], options: CcExportOptions): ExportSheet[] {
  const current = positive(options.currentMa) ? options.currentMa : null;
  const massG = positive(options.activeMassMg) ? options.activeMassMg / 1000 : null;
  const step = typeof options.dqdvStepV === 'number' && options.dqdvStepV >= 1e-4 ? options.dqdvStepV : 0.005;

  const columns = ['sample_id', 'mode', 'total_time_s', 'segment_time_s', 'voltage_v'];
  if (current !== null) columns.push('capacity_mah');
  if (current !== null && massG !== null) columns.push('specific_capacity_mah_g');
  columns.push('segment_index', 'source_file');
  const rows: Record<string, unknown>[] = [];
  for (const c of curves) {
    const n = Math.min(c.total_time_s.length, c.voltage_v.length);
    for (let i = 0; i < n; i += 1) {
      const t = c.total_time_s[i];
      const row: Record<string, unknown> = {
        sample_id: c.sample_id,
        mode: c.mode,
        total_time_s: t,
        segment_time_s: c.segment_time_s?.[i] ?? null,
        voltage_v: c.voltage_v[i],
        segment_index: c.segment_index?.[i] ?? 1,
        source_file: c.source_file?.[i] ?? '',
      };
      if (current !== null) {
        const q = (current * t) / 3600;
        row.capacity_mah = q;
        if (massG !== null) row.specific_capacity_mah_g = q / massG;
      }
      rows.push(row);
    }
  }
  const sheets: ExportSheet[] = [{ name: 'cc_curve', columns, rows }];

  if (current !== null) {
    const dqdvColumns = ['sample_id', 'mode', 'mid_voltage_v', 'dqdv_mah_v'];
    if (massG !== null) dqdvColumns.push('specific_dqdv_mah_g_v');
    const dqdvRows: Record<string, unknown>[] = [];
    for (const c of curves) {
      const n = Math.min(c.total_time_s.length, c.voltage_v.length);
      if (n < 4) continue;
      let anchor = 0;
      for (let i = 1; i < n; i += 1) {
        const dv = c.voltage_v[i] - c.voltage_v[anchor];
        if (!(Math.abs(dv) >= step)) continue;
        const dt = c.total_time_s[i] - c.total_time_s[anchor];
        if (dt > 0) {
          const dqdv = (current * dt) / 3600 / dv;
          const row: Record<string, unknown> = {
            sample_id: c.sample_id,
            mode: c.mode,
            mid_voltage_v: (c.voltage_v[i] + c.voltage_v[anchor]) / 2,
            dqdv_mah_v: dqdv,
          };
          if (massG !== null) row.specific_dqdv_mah_g_v = dqdv / massG;
          dqdvRows.push(row);
        }
        anchor = i;
      }
    }
    if (dqdvRows.length > 0) sheets.push({ name: 'cc_dqdv', columns: dqdvColumns, rows: dqdvRows });
  }
  return sheets;
}

// A spreadsheet reads a cell that starts with one of these as a formula.
const FORMULA_TRIGGER = /^[=+\-@\t\r]/;

/** Text cells that a spreadsheet would evaluate get an apostrophe in front (numbers stay as they are). */
export function guardFormulaText(sheet: ExportSheet): ExportSheet {
  return {
    ...sheet,
    rows: sheet.rows.map((row) => {
      const out: Record<string, unknown> = {};
      for (const [k, v] of Object.entries(row)) out[k] = typeof v === 'string' && FORMULA_TRIGGER.test(v) ? `'${v}` : v;
      return out;
    }),
  };
}
