import { describe, expect, it, vi } from 'vitest';
import { computeCanonicalDatasetHash } from '../../shell/reproHashes';
import {
  buildDcirDemoDataset,
  buildGittDemoDataset,
  buildHppcDemoDataset,
  GITT_DEMOS,
  HPPC_LEVELS,
} from './demoDatasets';
import { uniformSampleTimes } from './syntheticBuilder';

// Whole demonstration files are built and analysed here: generous limits, so a busy machine slows them without failing them.
vi.setConfig({ testTimeout: 180_000 });

const buildAll = () => [...GITT_DEMOS.map(buildGittDemoDataset), buildDcirDemoDataset(), buildHppcDemoDataset()];

describe('demonstration measurements', () => {
  it('have the documented row counts, file sizes and a consistent dataset hash', () => {
    const all = buildAll();
    expect(all.map((d) => d.canonical.rows.length)).toEqual([1711, 949, 1245, 949, 235, 668]);
    expect(all[0].fileSize).toBe(219_008);
    for (const d of all) {
      expect(d.fileSize).toBe(d.canonical.rows.length * 128);
      expect(d.canonical.canonicalDatasetHash).toBe(computeCanonicalDatasetHash(d.canonical.rows));
    }
  });

  it('rebuild to identical row ids and digests', () => {
    const a = buildAll();
    const b = buildAll();
    for (let i = 0; i < a.length; i++) {
      expect(b[i].canonical.rows.map((r) => r.rowId)).toEqual(a[i].canonical.rows.map((r) => r.rowId));
      expect(b[i].canonical.sourceFileHash).toBe(a[i].canonical.sourceFileHash);
      expect(b[i].canonical.canonicalDatasetHash).toBe(a[i].canonical.canonicalDatasetHash);
      expect(b[i].canonical.normalizationReceiptHash).toBe(a[i].canonical.normalizationReceiptHash);
    }
    expect(new Set(a.map((d) => d.canonical.sourceFileHash)).size).toBe(6);
  });

  it('place the first NCM811 pulse end ΔEτ = ΔEs·2L/√(πτD) above its jump voltage', () => {
    const rows = buildGittDemoDataset(GITT_DEMOS[0]).canonical.rows.filter((r) => r.analysisStepId === 'gitt-pulse-1');
    const jump = 3.7 + 55e-6 * 25;
    expect(rows[0].voltageV).toBeCloseTo(jump, 12);
    const expected = (0.024 * 2 * (0.001 / 3)) / Math.sqrt(Math.PI * 600 * 1.1e-11);
    expect(expected).toBeCloseTo(0.1111, 4);
    expect(rows[rows.length - 1].voltageV - jump).toBeCloseTo(expected, 12);
    expect(rows.map((r) => Number(r.stepElapsedTimeTicks))).toEqual([0, 2, 5, 10, 20, 30, 40, 50, 60, 120, 240, 360, 480, 600]);
  });

  it.each([
    ['ncm811_half_cell_gitt', 3.0, 4.3],
    ['lfp_two_phase_gitt', 2.5, 3.6],
    ['graphite_anode_gitt', 0.05, 0.25],
    ['na_hard_carbon_gitt', 0.01, 1.2],
  ])('keep every %s record, pulse transients included, within %s–%s V', (id, lo, hi) => {
    const def = GITT_DEMOS.find((d) => d.scenarioId === id)!;
    const v = buildGittDemoDataset(def).canonical.rows.map((r) => r.voltageV);
    expect(Math.min(...v)).toBeGreaterThanOrEqual(lo);
    expect(Math.max(...v)).toBeLessThanOrEqual(hi);
  });

  it('put the LFP two-phase pulses on the plateau near 3.42 V', () => {
    const rows = buildGittDemoDataset(GITT_DEMOS[1]).canonical.rows;
    for (let n = 4; n <= 9; n++) {
      const v = rows.filter((r) => r.analysisStepId === `gitt-pulse-${n}`).map((r) => r.voltageV).sort((a, b) => a - b);
      expect(Math.abs(v[Math.floor(v.length / 2)] - 3.42)).toBeLessThan(0.02);
    }
  });

  it('end every GITT relaxation exactly at the equilibrium voltage the next pulse starts from', () => {
    for (const def of GITT_DEMOS) {
      const rows = buildGittDemoDataset(def).canonical.rows;
      let v = def.startVoltageV;
      let n = 1;
      for (const s of def.series) {
        for (let k = 0; k < s.deltaEsV.length; k++, n++) {
          v = v + s.deltaEsV[k];
          const rest = rows.filter((r) => r.analysisStepId === `gitt-post-rest-${n}`);
          expect(rest[rest.length - 1].voltageV).toBe(v);
          const nextPulse = rows.filter((r) => r.analysisStepId === `gitt-pulse-${n + 1}`);
          if (nextPulse.length) expect(nextPulse[0].voltageV).toBeCloseTo(v + nextPulse[0].currentA * (s.ohmicResistanceOhm), 12);
        }
      }
    }
  });

  it('share the boundary instant between steps and keep whole-second ticks', () => {
    const rows = buildDcirDemoDataset().canonical.rows;
    const preEnd = rows.filter((r) => r.analysisStepId === 'dcir-pre-rest-1').pop()!;
    const pulseStart = rows.find((r) => r.analysisStepId === 'dcir-pulse-1')!;
    expect(pulseStart.elapsedTimeTicks).toBe(preEnd.elapsedTimeTicks);
    expect(pulseStart.recordSequence).toBe(preEnd.recordSequence + 1n);
    expect(rows.every((r) => r.timeResolutionNs === 1_000_000_000n && r.elapsedTimeS === Number(r.elapsedTimeTicks))).toBe(true);
  });

  it('end the cold HPPC discharge at 2.5 V after 19 samples at 5 °C', () => {
    const rows = buildHppcDemoDataset().canonical.rows;
    const cold = rows.filter((r) => r.analysisStepId === 'hppc-dis-10');
    expect(cold).toHaveLength(19);
    expect(cold[18].voltageV).toBeCloseTo(2.5, 12);
    expect(cold.every((r) => r.temperatureC === 5)).toBe(true);
    expect(rows.filter((r) => r.analysisStepId === 'hppc-cond-10').every((r) => r.temperatureC === 25)).toBe(true);
  });

  it('count charge by the trapezoid rule within steps: every HPPC level removes 0.25 Ah net', () => {
    const rows = buildHppcDemoDataset().canonical.rows;
    const nets = HPPC_LEVELS.map((lv) => rows.filter((r) => r.analysisStepId === `hppc-cond-${lv.socPct}`).pop()!.netCapacityAh as number);
    expect(nets[0]).toBeCloseTo(-0.25, 12);
    for (let i = 1; i < nets.length; i++) expect(nets[i] - nets[i - 1]).toBeCloseTo(-0.25, 12);
    for (const r of rows) expect(r.netCapacityAh).toBeCloseTo((r.chargeCapacityAh as number) - (r.dischargeCapacityAh as number), 15);
  });

  it('samples a uniform grid and appends an off-grid end', () => {
    expect(uniformSampleTimes(90, 30)).toEqual([0, 30, 60, 90]);
    expect(uniformSampleTimes(100, 30)).toEqual([0, 30, 60, 90, 100]);
  });
});
