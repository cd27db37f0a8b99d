// Synthetic instrument files shared by the end-to-end tests.

// A GITT table as a cycler exports it: eight discharge pulses of 300 s at −40 µA, 1800 s of rest
// each, an ideal √t transient. It states no mass, radius or geometry; `offset` (V) moves every
// voltage, so that several files' bytes differ.
export function gittTableCsv(offset = 0) {
  const lines = ['Time(s),Voltage(V),Current(mA),Step Type'];
  let v = 3.45 + offset;
  for (let s = 0; s <= 600; s += 10) lines.push(`${s},${v.toFixed(5)},0,Rest`);
  let t = 600;
  const L = 0.0005 / 3, tau = 300, D = 1e-12, I = -40e-6, R = 30, dEs = -0.008;
  const dEt = (dEs * 2 * L) / Math.sqrt(Math.PI * tau * D);
  for (let n = 0; n < 8; n++) {
    const vj = v + I * R;
    for (const s of [0, 2, 5, 10, 20, 30, 40, 50, 60, 120, 180, 240, 300]) lines.push(`${t + s},${(vj + dEt * Math.sqrt(s / tau)).toFixed(5)},${(I * 1000).toFixed(4)},CC_DChg`);
    t += tau;
    const veq = v + dEs;
    for (let s = 0; s <= 1800; s += 30) lines.push(`${t + s},${(s < 1350 ? veq + (vj + dEt - veq) * Math.exp(-s / 180) : veq).toFixed(5)},0,Rest`);
    t += 1800;
    v = veq;
  }
  return lines.join('\n') + '\n';
}
