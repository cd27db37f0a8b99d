import { describe, expect, it } from 'vitest';
import { DRT_PLOT, drtChartGeometry, drtReadout, hoveredLogTau, legendText, validTauWindow } from './drtChartGeometry';
import { drtPeakRows, drtSummaryRow, lambdaSourceLabel, peakTableSubtitle } from './drtTables';
import { drtResultOf, peakOf } from './testing';

// A ZARC-like bump centred at log10 τ = −2 (height 5 Ω) on the grid −5 … 1.
const bump = (lt: number) => 5 * Math.exp(-((lt + 2) ** 2));

describe('valid window and shown points', () => {
  it('the window spans all results that carry one; a missing or empty window restricts nothing', () => {
    const rs = [
      drtResultOf('a', { valid_log10_tau_min: -4, valid_log10_tau_max: -1 }),
      drtResultOf('b', { valid_log10_tau_min: -3, valid_log10_tau_max: 0 }),
      drtResultOf('c', { valid_log10_tau_min: null, valid_log10_tau_max: null }),
      drtResultOf('d', { valid_log10_tau_min: 2, valid_log10_tau_max: 2 }),
    ];
    expect(validTauWindow(rs)).toEqual([-4, 0]);
    expect(validTauWindow(rs.slice(2))).toBeNull();
  });

  it('with tails hidden only the window is drawn and ranged; without a window the whole curve and no tail switch', () => {
    const r = drtResultOf('a', {}, bump);
    const hidden = drtChartGeometry([r], false);
    expect([hidden.xMin, hidden.xMax]).toEqual([-4, 0]);
    expect(hidden.tailsSwitch).toBe(true);
    expect(hidden.curves[0].path.split(' ')).toHaveLength(9); // −4, −3.5, … 0
    const shown = drtChartGeometry([r], true);
    expect([shown.xMin, shown.xMax]).toEqual([-5, 1]);
    const none = drtChartGeometry([drtResultOf('a', { valid_log10_tau_min: null, valid_log10_tau_max: null }, bump)], false);
    expect(none.tailsSwitch).toBe(false);
    expect(none.curves[0].path.split(' ')).toHaveLength(13);
  });

  it('y runs from 0 to 1.12 × the largest shown γ (at least 0.1); x ticks are decades', () => {
    const g = drtChartGeometry([drtResultOf('a', {}, bump)], false);
    expect(g.yMax).toBeCloseTo(1.12 * 5, 12);
    expect(g.xTicks.map((t) => t.value)).toEqual([-4, -3, -2, -1, 0]);
    expect(g.yTicks[0]).toMatchObject({ value: 0, pos: DRT_PLOT.bottom });
    expect(drtChartGeometry([drtResultOf('flat', {}, () => 0)], false).yMax).toBeCloseTo(0.112, 12);
    expect(drtChartGeometry([], false)).toMatchObject({ xMin: -6, xMax: 2, curves: [] });
  });
});

describe('y tick labels', () => {
  it('take the power of ten out of labels of γ above 10⁴ Ω; smaller values keep plain labels', () => {
    const big = drtChartGeometry([drtResultOf('a', {}, (lt) => 1e4 * bump(lt))], false);
    expect(big.yExponent).toBe(4);
    expect(big.yTicks.map((t) => t.label)).toEqual(big.yTicks.map((t) => String(t.value / 1e4)));
    const plain = drtChartGeometry([drtResultOf('a', {}, bump)], false);
    expect(plain.yExponent).toBe(0);
    expect(plain.yTicks.map((t) => t.label)).toEqual(plain.yTicks.map((t) => String(t.value)));
  });
});

describe('peaks and legend', () => {
  const peak = peakOf(0.01, 12.5, { gamma_peak_ohm: 5 });

  it('each peak is a marker at (log10 τ, γ) titled with τ, f and R; with up to three results also labelled with f', () => {
    const g = drtChartGeometry([drtResultOf('S1_3p10V', { peaks: [peak] }, bump)], false);
    const [mark] = g.peaks;
    expect(mark.title).toBe('S1_3p10V 峰1: τ=0.01 s (15.9 Hz), R=12.5 Ω');
    expect(mark.label?.text).toBe('16 Hz');
    expect(mark.cx).toBeCloseTo(DRT_PLOT.left + (2 / 4) * (DRT_PLOT.right - DRT_PLOT.left), 9);
    expect(mark.label!.y).toBeGreaterThanOrEqual(DRT_PLOT.top + 12);
  });

  it('with four results the peak labels go, the markers stay; boundary peaks are not marked', () => {
    const rs = [1, 2, 3, 4].map((i) => drtResultOf(`r${i}`, { peaks: [peak], boundary_peaks: [peakOf(1e-5, 1)] }, bump));
    const g = drtChartGeometry(rs, false);
    expect(g.peaks).toHaveLength(4);
    expect(g.peaks.every((p) => p.label === null)).toBe(true);
    expect(new Set(g.curves.map((c) => c.color)).size).toBe(4);
  });

  it('the legend adds λ in scientific form when it is positive', () => {
    expect(legendText(drtResultOf('S1', { lambda_used: 0.00123 }))).toBe('S1 (λ = 1.2 × 10⁻³)');
    expect(legendText(drtResultOf('S1', { lambda_used: 0 }))).toBe('S1');
  });
});

describe('hover readout', () => {
  it('maps the pointer to log10 τ and reads γ at the nearest grid point for the first four results', () => {
    const g = drtChartGeometry([drtResultOf('a', {}, bump)], true);
    const middle = (DRT_PLOT.left + DRT_PLOT.right) / 2;
    const lt = hoveredLogTau(middle, g.xMin, g.xMax)!;
    expect(lt).toBeCloseTo(-2, 12);
    expect(hoveredLogTau(DRT_PLOT.left - 1, g.xMin, g.xMax)).toBeNull();
    const rs = [1, 2, 3, 4, 5].map((i) => drtResultOf(`spectrum_number_${i}`, {}, bump));
    const readout = drtReadout(rs, -2.1);
    // τ = 10^−2.1 s = 7.94 ms, f = 1/(2πτ) = 20.0 Hz; the nearest grid point is log10 τ = −2 (γ = 5 Ω).
    expect(readout).toMatchObject({ logTau: '−2.1', tau: '7.94 × 10⁻³', freq: '20' });
    expect(readout.values).toEqual(Array(4).fill({ label: 'spectrum_num', gamma: '5' }));
  });
});

describe('tables', () => {
  it('summary: λ source label, inductance in μH only in mode 2, the λ warning', () => {
    expect(drtSummaryRow(drtResultOf('a', { l_henry: 2.5e-7, rms_rel_residual_pct: 0.4567 }))).toEqual({
      label: 'a', source: '批处理统一锁 λ (内点中位数)', lambda: '1.00 × 10⁻³', rInf: '4.2', inductanceMicroH: '0.25', rms: '0.457', warning: null,
    });
    expect(drtSummaryRow(drtResultOf('a', { inductance_mode: 1 })).inductanceMicroH).toBe('—');
    expect(drtSummaryRow(drtResultOf('a', { l_henry: null })).inductanceMicroH).toBe('—');
    expect(drtSummaryRow(drtResultOf('a', { selection_warning: 'GCV 极小值位于扫描边界' })).warning).toBe('GCV 极小值位于扫描边界');
    expect(lambdaSourceLabel('l_curve_no_corner')).toBe('L-curve 未检出拐点');
    expect(lambdaSourceLabel('something_new')).toBe('默认 10⁻³');
  });

  it('peaks: one row per physical peak; boundary tails are counted in the subtitle', () => {
    const rs = [drtResultOf('a', { peaks: [peakOf(1e-3, 10), peakOf(0.1, 20)], boundary_peaks: [peakOf(1e-6, 1)] }), drtResultOf('b')];
    const rows = drtPeakRows(rs);
    expect(rows.map((r) => [r.label, r.logTau, r.r])).toEqual([
      ['a', '−3.00', '10'],
      ['a', '−1.00', '20'],
    ]);
    expect(peakTableSubtitle(rs)).toBe('已限定于实测频率有效域 [log₁₀(1/2πf_max), log₁₀(1/2πf_min)] · 已隔离 1 个外延缓冲吸收尾峰（boundary_tail）');
    expect(peakTableSubtitle([rs[1]])).not.toContain('boundary_tail');
  });
});
