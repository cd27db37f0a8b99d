import { describe, expect, it } from 'vitest';
import { normalizeUnitText, parseMathLabel, svgMathSpans, type MathRun } from './mathLabel';

// Short notation for expected runs: "i:R" italic, "b:ct" sub, "p:2" sup, "t: / Ω" text.
function runs(...items: string[]): MathRun[] {
  const kinds: Record<string, MathRun['kind']> = { i: 'italic', b: 'sub', p: 'sup', t: 'text' };
  return items.map((item) => ({ kind: kinds[item[0]], text: item.slice(2) }));
}

describe('label typesetting', () => {
  it('normalises unit spellings', () => {
    const cases: [string, string][] = [
      ['µm', 'μm'],
      ['5 +/- 2', '5 ± 2'],
      ["Z''", 'Z″'],
      ["C' (F)", 'C′ (F)'],
      ["aZ''", "aZ''"],
      ['R (ohm)', 'R (Ω)'],
      ['R / kOhm', 'R / kΩ'],
      ['2 mohm', '2 mΩ'],
      ['uohm', 'μΩ'],
      ['ohmic drop', 'ohmic drop'],
      ['I (uA)', 'I (μA)'],
      ['5uF', '5μF'],
      ['c / ug/mL', 'c / μg/mL'],
      ['bus (V)', 'bus (V)'],
      ['uAh', 'uAh'],
      ['-5 mV', '−5 mV'],
      ['- 5', '- 5'],
      ['(-3)', '(−3)'],
      ["= -Z'", '= −Z′'],
      ['a-b', 'a-b'],
      ['', ''],
    ];
    for (const [input, expected] of cases) expect({ input, out: normalizeUnitText(input) }).toEqual({ input, out: expected });
  });

  it('sets variables in italics and units, formulas and words upright', () => {
    const cases: [string, MathRun[]][] = [
      ['R_{ct} / Ω·cm^2', runs('i:R', 'b:ct', 't: / Ω·cm', 'p:2')],
      ['H_2O', runs('t:H', 'b:2', 't:O')],
      ['Li^+', runs('t:Li', 'p:+')],
      ['D_{Li}', runs('i:D', 'b:Li')],
      ['E (V vs. Li/Li+)', runs('i:E', 't: (V vs. Li/Li+)')],
      ["Z'' (Ω)", runs('i:Z', 't:″ (Ω)')],
      ["-Z'' / Ω", runs('t:−', 'i:Z', 't:″ / Ω')],
      ['f (Hz)', runs('i:f', 't: (Hz)')],
      ['ω^-1/2', runs('i:ω', 'p:−1/2')],
      ['χ^2_ν', runs('i:χ', 'p:2', 'b:ν')],
      ['t_+', runs('i:t', 'b:+')],
      ['cm^2', runs('t:cm', 'p:2')],
      ['s^-1', runs('t:s', 'p:−1')],
      ['x^2', runs('i:x', 'p:2')],
      ['SO_4^{2-}', runs('t:SO', 'b:4', 'p:2−')],
      ['Ca^{2+}', runs('t:Ca', 'p:2+')],
      ['O_2 and N_2', runs('t:O', 'b:2', 't: and N', 'b:2')],
      ['C_2', runs('i:C', 'b:2')],
      ['C_{dl} (μF)', runs('i:C', 'b:dl', 't: (μF)')],
      ['iR_{drop}', runs('i:iR', 'b:drop')],
      ['ΔE / mV', runs('t:Δ', 'i:E', 't: / mV')],
      ['1/T (K^-1)', runs('t:1/', 'i:T', 't: (K', 'p:−1', 't:)')],
      ['σ (mS·cm^-1)', runs('i:σ', 't: (mS·cm', 'p:−1', 't:)')],
      ['cm²·s⁻¹', runs('t:cm', 'p:2', 't:·s', 'p:−1')],
      ['D (cm²·s⁻¹)', runs('i:D', 't: (cm', 'p:2', 't:·s', 'p:−1', 't:)')],
      ['s¹/²', runs('t:s', 'p:1/2')],
      ['t^½', runs('i:t', 'p:1/2')],
      ["Z' (kohm)", runs('i:Z', 't:′ (kΩ)')],
      ['U (V)', runs('t:U (V)')],
      ['R_SEI', runs('i:R', 'b:SEI')],
      ['a^{b^{c}}', runs('i:a', 'p:b^{c}')],
      ['x^{', runs('t:x^{')],
      ['T₂', runs('i:T', 'b:2')],
      ['温度 T (°C)', runs('t:温度 ', 'i:T', 't: (°C)')],
      // A name with accented letters is a word: its last letter is not a variable.
      ['Randles-Ševčík 回归', runs('t:Randles-Ševčík 回归')],
      ['Koutecký-Levich', runs('t:Koutecký-Levich')],
      ['', []],
    ];
    for (const [label, expected] of cases) expect({ label, runs: parseMathLabel(label) }).toEqual({ label, runs: expected });
  });

  it('shifts SVG spans from baseline to baseline', () => {
    const spans = svgMathSpans(parseMathLabel('R_{ct} / Ω·cm^2'));
    expect(spans.map((s) => [s.text, s.sizeFactor, s.dyEm])).toEqual([
      ['R', 1, null],
      ['ct', 0.72, 0.24],
      [' / Ω·cm', 1, -0.1728],
      ['2', 0.72, -0.38],
    ]);
    // A subscript straight after a superscript drops by both offsets, in its own size.
    expect(svgMathSpans(parseMathLabel('χ^2_ν')).map((s) => s.dyEm)).toEqual([null, -0.38, 0.62]);
  });
});
