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
    const jump = 3.6 + 55e-6 * 25;
    expect(rows[0].voltageV).toBeCloseTo(jump, 12);
    const expected = (0.06 * 2 * (0.001 / 3)) / Math.sqrt(Math.PI * 600 * 1.1e-11);
    expect(expected).toBeCloseTo(0.2778, 4);
    expect(rows[rows.length - 1].voltageV - jump).toBeCloseTo(expected, 12);
    expect(rows.map((r) => Number(r.stepElapsedTimeTicks))).toEqual([0, 2, 5, 10, 20, 30, 40, 50, 60, 120, 240, 360, 480, 600]);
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
