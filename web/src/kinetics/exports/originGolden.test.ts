// @vitest-environment node
// The kinetics OriginPro payload of all demos, held as a reviewed JSON text: any change of a key,
// its order or a value shows as a diff. The reviewed text itself is checked against what the demo
// generators were built from. Set KINETICS_ORIGIN_GOLDEN=write to rewrite it after a deliberate
// change; the checks against the generators still run on the rewritten text.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { CYCLING_DEMO_RATES } from '../demo/cyclingDemo';
import { PITT_DEMO_STEPS, PITT_DEMO_THICKNESS_M } from '../demo/pittDemo';
import { OER_DEMO_TRUTH } from '../demo/polarizationDemos';
import { caDemoCurrent, createCaDemoTransient } from '../demo/transferenceDemo';
import { allDemosState } from '../testing/demoState';
import { buildKineticsOriginPayload, originPayloadJson } from './originPayload';

const goldenPath = path.join(__dirname, 'testdata', 'kinetics-origin-payload.golden.json');

function payloadText(): string {
  const payload = buildKineticsOriginPayload({ state: allDemosState(), stylePreset: 'nature_clean' });
  // One member per line so a change reads as a small diff; parsing keeps the key order.
  return `${JSON.stringify(JSON.parse(originPayloadJson(payload)), null, 1)}\n`;
}

describe('kinetics OriginPro payload of all demos', () => {
  it('is the reviewed text, key order included', () => {
    const text = payloadText();
    if (process.env.KINETICS_ORIGIN_GOLDEN === 'write') writeFileSync(goldenPath, text);
    const golden = readFileSync(goldenPath, 'utf8');
    expect(text === golden, 'payload differs from the reviewed golden text').toBe(true);
    expect(golden).not.toMatch(/NaN|Infinity/);
  });

  it('the reviewed text agrees with the demo generators', () => {
    const g = JSON.parse(readFileSync(goldenPath, 'utf8'));
    expect(Object.keys(g)).toEqual(['scope', 'style_preset', 'cycling', 'cv', 'transference', 'pitt', 'polarization']);
    expect([g.scope, g.style_preset]).toEqual(['project', 'nature_clean']);

    // PITT: the long-time fits return each step's generating diffusivity; the film is 40 µm.
    expect(g.pitt.thickness_um).toBeCloseTo(PITT_DEMO_THICKNESS_M * 1e6, 9);
    expect(g.pitt.steps).toHaveLength(PITT_DEMO_STEPS.length);
    PITT_DEMO_STEPS.forEach((s, k) => {
      expect(g.pitt.steps[k].d_long_cm2_s / s.dCm2PerS).toBeCloseTo(1, 5);
      expect(g.pitt.steps[k].d_long_m2_s / (s.dCm2PerS * 1e-4)).toBeCloseTo(1, 5);
    });

    // Transference: I0 at t = 0 is 100 µA; the steady current is the transient's plateau; t+ is
    // the Bruce–Vincent ratio with the demo's paired resistances under 10 mV.
    const ca = createCaDemoTransient();
    const { r0Ohm, rssOhm } = ca.defaultPairedResistances!;
    const i0 = caDemoCurrent(0);
    const iss = 5.8e-5;
    expect(g.transference.i0_ua).toBeCloseTo(i0 * 1e6, 6);
    expect(g.transference.i_ss_ua).toBeCloseTo(iss * 1e6, 1);
    expect(g.transference.t_plus_bv).toBeCloseTo((iss * (0.01 - i0 * r0Ohm)) / (i0 * (0.01 - iss * rssOhm)), 3);
    expect([g.transference.r0_ohm, g.transference.rss_ohm]).toEqual([r0Ohm, rssOhm]);

    // Polarization: the Tafel slopes the OER curves were generated with (the small constant
    // background current bends them by well under a millivolt per decade).
    expect(g.polarization.curves.map((c: { tafel_slope_mv_dec: number }) => c.tafel_slope_mv_dec)).toHaveLength(OER_DEMO_TRUTH.length);
    OER_DEMO_TRUTH.forEach((t, k) => {
      expect(Math.abs(g.polarization.curves[k].tafel_slope_mv_dec - t.tafelVPerDec * 1000)).toBeLessThan(1);
      expect(g.polarization.curves[k].j0_ma_cm2 / t.j0MaCm2).toBeGreaterThan(0.9);
      expect(g.polarization.curves[k].j0_ma_cm2 / t.j0MaCm2).toBeLessThan(1.1);
    });

    // Cycling: one row per generated cycle, rate stages where the generated C-rate changes.
    expect(g.cycling.capacity_unit).toBe('mAh/g');
    expect(g.cycling.cycles).toHaveLength(CYCLING_DEMO_RATES.length);
    const stages: { start: number; end: number; rate: number }[] = [];
    CYCLING_DEMO_RATES.forEach((rate, k) => {
      const last = stages.at(-1);
      if (last && last.rate === rate) last.end = k + 1;
      else stages.push({ start: k + 1, end: k + 1, rate });
    });
    expect(g.cycling.rate_stages.map((s: { start_cycle: number; end_cycle: number; c_rate: number }) => ({ start: s.start_cycle, end: s.end_cycle, rate: s.c_rate }))).toEqual(stages);
  });
});
