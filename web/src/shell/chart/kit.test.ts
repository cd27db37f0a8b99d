import { describe, expect, it } from 'vitest';
import { parseMathLabel } from '../bridge/mathLabel';
import { linearAxis } from './Axis';
import { axisTickTexts, axisTitle, decimalsForStep, fixedText, formatAxisTickValue, mantissaText, oneFormLabels, resistanceScale, stepTickText } from './format';
import { stateMarkerColor, stateWord, trendSeriesColor } from './markers';
import { decadeRange, paddedRange, spanRange, toWholeDecades, trendRange } from './range';
import { plainSymbolText, symbolTextParts } from './SymbolText';
import { distinctTicks, logAxisTicks, nextNiceStep } from './ticks';

const log2 = Math.log10(2);
const log5 = Math.log10(5);

describe('ticks', () => {
  it.each<[string, number, number, (v: number, s: number) => string, number[]]>([
    // Whole minutes: a half-minute step would write "1 min" twice, so the step grows to 1 min.
    ['minutes without decimals', 0, 2, (v) => `${Math.round(v)} min`, [0, 1, 2]],
    // The formatter follows the step: a span of 1 with about five ticks steps by 0.2.
    ['decimals that follow the step', 0, 1, stepTickText, [0, 0.2, 0.4, 0.6, 0.8, 1]],
    // "#n" pulse numbers: a step of 0.5 repeats "#1"; the step becomes 1.
    ['pulse numbers', 0.7, 4.3, (v) => `#${Math.round(v)}`, [1, 2, 3, 4]],
  ])('linear ticks whose labels differ: %s', (_case, lo, hi, format, expected) => {
    const t = distinctTicks(lo, hi, format, 5);
    expect(t.ticks).toEqual(expected);
    for (let i = 1; i < t.labels.length; i++) expect(t.labels[i]).not.toBe(t.labels[i - 1]);
  });

  it('a range too narrow for the formatter keeps at most two ticks rather than repeated labels', () => {
    const t = distinctTicks(-0.3, 0.3, (v) => `${Math.round(v) || 0} min`, 5);
    expect(new Set(t.labels).size).toBe(t.labels.length);
  });

  it.each<[string, number, number, number, number[], number[]]>([
    ['four decades, every decade labelled', -12, -8, 6, [-12, -11, -10, -9, -8], []],
    // 13 decades thinned to a stride of 3, the last decade always kept.
    ['thirteen decades thinned', -14, -2, 6, [-14, -11, -8, -5, -2], [-13, -12, -10, -9, -7, -6, -4, -3]],
  ])('log axes at whole decades: %s', (_case, lo, hi, max, major, thinnedDecades) => {
    const t = logAxisTicks(lo, hi, max);
    expect(t.major).toEqual(major);
    // Thinned decades stay as unlabelled minor ticks; so do 2…9 × 10ⁿ inside the range.
    for (const d of thinnedDecades) expect(t.minor).toContain(d);
    expect(t.minor.some((v) => Math.abs(v - (lo + log2)) < 1e-12)).toBe(true);
    expect(t.minor.some((v) => Math.abs(v - (lo + log5)) < 1e-12)).toBe(true);
    expect(t.minor.every((v) => v >= lo - 1e-9 && v <= hi + 1e-9)).toBe(true);
  });

  it.each<[string, number, number, number, number[]]>([
    // 10⁻² … 10⁵: eight decades, labelled every second one from 10⁰ (not 10⁴ and 10⁵ side by side).
    ['10⁻² … 10⁵ at an even stride', -2, 5, 6, [-2, 0, 2, 4]],
    // 10⁰ … 10⁵ with five labels allowed: a stride of two would leave 10⁵ out of step, so 10⁰, 10², 10⁴.
    ['10⁰ … 10⁵ with five labels', 0, 5, 5, [0, 2, 4]],
    // 10⁻³ … 10³ reaches both ends at a stride of two.
    ['10⁻³ … 10³ from end to end', -3, 3, 4, [-3, -1, 1, 3]],
  ])('log decades at one stride: %s', (_case, lo, hi, max, major) => {
    const t = logAxisTicks(lo, hi, max);
    expect(t.major).toEqual(major);
    const steps = new Set(t.major.slice(1).map((d, i) => d - t.major[i]));
    expect(steps.size).toBe(1);
  });

  it('a range too short for the first nice step still gets two nice ticks, never its raw ends', () => {
    // An R_s lane from 4.002 to 5.542 Ω: a step of 1 leaves only 5; the step goes down to 0.5.
    const t = distinctTicks(4.002, 5.542, stepTickText, 3);
    expect(t.ticks).toEqual([4.5, 5, 5.5]);
    expect(t.labels).toEqual(['4.5', '5.0', '5.5']);
  });

  it('the 1-2-5 ladder', () => {
    expect([0.1, 0.2, 0.5, 1, 2.5, 5].map(nextNiceStep)).toEqual([0.2, 0.5, 1, 2, 5, 10]);
  });
});

describe('one label form per linear axis', () => {
  const axisLabels = (lo: number, hi: number, format?: (v: number, step: number) => string) =>
    linearAxis({ lo, hi, from: 0, to: 500, format, spacing: 100 }).ticks.map((t) => t.text);

  it.each<[string, number, number, string[]]>([
    // 0 … 2 × 10⁴ Ω: plain numbers throughout, not "0, 5000, 10⁴, 1.5 × 10⁴".
    ['0 … 2 × 10⁴', 0, 2e4, ['0', '5000', '10000', '15000', '20000']],
    // −10⁵ … 0 mA cm⁻²: every tick as a power of ten, not "−10⁵, −50000".
    ['−10⁵ … 0', -1e5, 0, ['−1 × 10⁵', '−8 × 10⁴', '−6 × 10⁴', '−4 × 10⁴', '−2 × 10⁴', '0']],
    ['0 … 3 × 10⁵', 0, 3e5, ['0', '1 × 10⁵', '2 × 10⁵', '3 × 10⁵']],
    ['0 … 1.5 × 10⁵', 0, 1.5e5, ['0', '5 × 10⁴', '1 × 10⁵', '1.5 × 10⁵']],
    ['tiny values', 0, 4e-4, ['0', '1 × 10⁻⁴', '2 × 10⁻⁴', '3 × 10⁻⁴', '4 × 10⁻⁴']],
  ])('%s', (_case, lo, hi, labels) => {
    expect(axisLabels(lo, hi)).toEqual(labels);
  });

  it('a formatter that mixes forms on one axis is brought to one form', () => {
    // The plain-below-10⁴ formatter would write "5000" beside "1 × 10⁴".
    const labels = axisLabels(0, 2e4, (v) => formatAxisTickValue(v));
    expect(labels).toEqual(['0', '5 × 10³', '1 × 10⁴', '1.5 × 10⁴', '2 × 10⁴']);
    expect(oneFormLabels([0, 1, 2], ['0', '1 min', '2 min'], 1)).toEqual(['0', '1 min', '2 min']);
    expect(axisTickTexts([-0.5, 0, 0.5], 0.5)).toEqual(['−0.5', '0.0', '0.5']);
    // A mantissa that rounds up to 10 moves to the next power.
    expect(mantissaText(9.96e4, 1e3)).toBe('1 × 10⁵');
  });
});

describe('value ranges', () => {
  it.each<[string, number[], number | undefined, [number, number] | null]>([
    ['a single value pads by 1 when 5 % of it is less', [5], undefined, [4, 6]],
    ['a single value pads by 5 % of itself', [200], undefined, [190, 210]],
    ['a single negative value', [-40], undefined, [-42, -38]],
    ['a range pads by 6 % each side', [0, 10], undefined, [-0.6, 10.6]],
    ['a minimum lowers the lower bound to the smallest of it and the values', [5, 15], 0, [0, 15.6]],
    ['a minimum below nothing leaves the smallest value', [5, 15], 8, [5, 15.6]],
    ['no finite value gives no range', [NaN, Infinity], undefined, null],
  ])('trend range: %s', (_case, values, minimum, expected) => {
    const r = trendRange(values, minimum);
    if (expected === null) expect(r).toBeNull();
    else {
      expect(r![0]).toBeCloseTo(expected[0], 12);
      expect(r![1]).toBeCloseTo(expected[1], 12);
    }
  });

  it.each<[string, number[], [number, number] | null]>([
    // 6×10⁻¹² … 2×10⁻¹¹ spans parts of two decades: the axis runs from 10⁻¹² to 10⁻¹⁰.
    ['values inside two decades', [6e-12, 1.1e-11, 2e-11], [-12, -10]],
    ['values inside one decade take that decade', [2e-11, 3e-11], [-11, -10]],
    ['a value on a decade widens by one decade each side', [1e-11], [-12, -10]],
    ['a value on a decade', [1e-3, 1], [-3, 0]],
    ['only non-positive values', [0, -1], null],
  ])('decade range: %s', (_case, values, expected) => {
    expect(decadeRange(values)).toEqual(expected);
  });

  it('a log range with fewer than two decades widens to the decades around it', () => {
    expect(toWholeDecades([-11.2, -10.8])).toEqual([-12, -10]);
    expect(toWholeDecades([-12, -10])).toEqual([-12, -10]);
  });

  it('span and padded ranges: the stated fallback without values, tiny spans widened, a floor kept', () => {
    expect(spanRange([null, NaN], { margin: 0.1, fallback: [3, 4.2] })).toEqual([3, 4.2]);
    expect(spanRange([2, 2], { margin: 0.1, fallback: [0, 1] })).toEqual([1.8, 2.2]);
    expect(spanRange([0, 10], { margin: 0.1, fallback: [0, 1] })).toEqual([-1, 11]);
    expect(spanRange([1, 3], { margin: 0.5, fallback: [0, 1], floor: 0 })).toEqual([0, 4]);
    expect(paddedRange([3.9, 4.2], 0.08, 0.05, [0, 1])).toEqual([3.85, 4.25]);
    expect(paddedRange([], 0.08, 0.05, [2, 4.2])).toEqual([2, 4.2]);
  });
});

describe('axis text', () => {
  it.each<[number, number, string]>([
    [0.25, 0.25, '0.25'],
    [-0.5, 0.5, '−0.5'],
    [-0.0001, 0.5, '0.0'],
    [5, 5, '5'],
    [1200, 200, '1200'],
  ])('tick %s at step %s reads "%s"', (value, step, text) => {
    expect(stepTickText(value, step)).toBe(text);
  });

  it('decimals follow the step and signs use U+2212 without a negative zero', () => {
    expect([0.25, 5, 0.1, 0.002].map((s) => decimalsForStep(s))).toEqual([2, 0, 1, 3]);
    expect(fixedText(-1.234, 2)).toBe('−1.23');
    expect(fixedText(-0.0001, 2)).toBe('0.00');
  });

  it.each<[number, string, number]>([
    [0.0366, 'mΩ', 1000],
    [0.999, 'mΩ', 1000],
    [1, 'Ω', 1],
    [12, 'Ω', 1],
    [1500, 'kΩ', 0.001],
  ])('resistances up to %s Ω are written in %s', (max, unit, factor) => {
    const s = resistanceScale(max);
    expect(s).toEqual({ unit, factor });
    // The title names the unit the ticks are written in: 36.6 mΩ reads 36.6 under "DCR / mΩ".
    expect(axisTitle('DCR', s.unit)).toBe(`DCR / ${unit}`);
  });
});

describe('markers by state', () => {
  it.each<[string | null, string, string]>([
    ['valid', '#65b98b', '通过'],
    ['review', '#d5a755', '需复核'],
    ['rejected', '#dc7373', '已拒绝'],
    ['neutral', '#77838c', '常规'],
    [null, '#77838c', '常规'],
  ])('%s: colour %s, named "%s"', (state, color, word) => {
    expect(stateMarkerColor(state)).toBe(color);
    expect(stateWord(state)).toBe(word);
  });

  it('series without a colour cycle through five', () => {
    expect([0, 4, 5, -1].map(trendSeriesColor)).toEqual(['#43b5c5', '#d98282', '#43b5c5', '#d98282']);
  });
});

describe('symbol labels', () => {
  it.each<[string, string]>([
    ['R_{ct} (电荷转移)', 'Rct (电荷转移)'],
    ['界面/电荷转移电阻活化能 E_a', '界面/电荷转移电阻活化能 Eₐ'],
    ['j (mA·cm^{-2})', 'j (mA·cm⁻²)'],
    ['NCM811 · LiNi₀.₈Co₀.₁Mn₀.₁O₂ (D_{Li}⁺)', 'NCM811 · LiNi₀.₈Co₀.₁Mn₀.₁O₂ (DLi⁺)'],
    ['plain text', 'plain text'],
  ])('plain text of "%s" is "%s"', (label, text) => {
    expect(plainSymbolText(label)).toBe(text);
  });

  it('file names and snake_case codes stay verbatim beside typeset symbols', () => {
    expect(symbolTextParts('D_GITT (NCM_S01_GITT_dis.cex)')).toEqual([
      { text: 'D_GITT (', verbatim: false },
      { text: 'NCM_S01_GITT_dis.cex', verbatim: true },
      { text: ')', verbatim: false },
    ]);
    expect(symbolTextParts('已隔离 1 个尾峰 (boundary_tail)').filter((p) => p.verbatim).map((p) => p.text)).toEqual(['boundary_tail']);
    expect(symbolTextParts('ln|I − I_ss|').every((p) => !p.verbatim)).toBe(true);
    // A QC note's symbol is typeset, not left as markup: "Dt_fit/L²" has the subscript "fit".
    const note = symbolTextParts('Dt_fit/L² 超出理想 WH 时间尺度范围');
    expect(note.every((p) => !p.verbatim)).toBe(true);
    expect(parseMathLabel(note[0].text)).toContainEqual({ kind: 'sub', text: 'fit' });
  });
});
