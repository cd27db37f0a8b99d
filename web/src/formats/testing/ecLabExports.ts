// Test support: small EC-Lab text exports (.mpt) with known values, in the layouts localised and
// sequence exports use: angle brackets around name and unit (<Ewe/V>, <I/mA>), decimal commas,
// and a freq/Hz column on every row of a sequence (0 on the rows of other techniques).

/** An EC-Lab export: signature, header-count line, header lines, tab-separated table. */
export function ecLabText(columns: readonly string[], rows: readonly (readonly (string | number)[])[], header: readonly string[] = []): string {
  // The count includes the column-name line, the last of the header block.
  const lines = ['EC-Lab ASCII FILE', `Nb header lines : ${header.length + 5}`, '', ...header, ''];
  lines.push(columns.join('\t'));
  for (const r of rows) lines.push(r.map(String).join('\t'));
  return lines.join('\r\n') + '\r\n';
}

/** A number written with a decimal comma, as a de_DE export does. */
export const deDe = (x: number) => String(x).replace('.', ',');

/**
 * A galvanostatic cycle of a de_DE export: 1 mA charge for 50 s, then 1 mA discharge for 50 s
 * from the instant the charge ended, a record every 10 s; the voltage rises 10 mV per record from
 * 3.50 V and falls back.
 */
export function deDeGalvanostatic(columns: { voltage: string; current: string; voltageScale?: number }): {
  text: string;
  timeS: number[];
  voltageV: number[];
  currentMa: number[];
} {
  const timeS: number[] = [];
  const voltageV: number[] = [];
  const currentMa: number[] = [];
  for (const sign of [1, -1]) {
    for (let k = 0; k <= 5; k++) {
      timeS.push(sign > 0 ? 10 * k : 50 + 10 * k);
      voltageV.push(Number((sign > 0 ? 3.5 + 0.01 * k : 3.55 - 0.01 * k).toFixed(2)));
      currentMa.push(sign);
    }
  }
  const scale = columns.voltageScale ?? 1;
  const text = ecLabText(
    ['mode', 'ox/red', 'Ns', 'time/s', columns.voltage, columns.current, 'cycle number'],
    timeS.map((t, k) => [1, currentMa[k] > 0 ? 1 : 0, currentMa[k] > 0 ? 0 : 1, deDe(t), deDe(Number((voltageV[k] * scale).toFixed(6))), deDe(currentMa[k]), deDe(1)]),
    ['Galvanostatic Cycling with Potential Limitation', 'Device : VMP3'],
  );
  return { text, timeS, voltageV, currentMa };
}
