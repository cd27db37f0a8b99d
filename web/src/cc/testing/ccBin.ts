// Synthetic instrument segment files for the tests: a chronopotentiometry (CP) binary with its point
// count, interval and current sign at their offsets and the potentials at the end, and a
// current-step (ISTEP) binary with the potentials from byte 1689 on. Potentials are stored as
// single-precision floats, so tests use values exact in binary.

function header(bytes: Uint8Array, tag: string, technique: string): void {
  const put = (at: number, text: string) => {
    for (let i = 0; i < text.length; i += 1) bytes[at + i] = text.charCodeAt(i);
  };
  put(8, tag);
  put(20, technique);
}

export function cpBin(voltages: readonly number[], intervalS: number, sign: number, extraLength = 0): Uint8Array {
  const n = voltages.length;
  const length = Math.max(1694, 1686 + 4 * n) + extraLength;
  const bytes = new Uint8Array(length);
  header(bytes, 'CP', 'Chronopotentiometry');
  const view = new DataView(bytes.buffer);
  view.setUint16(610, n, true);
  view.setFloat32(1118, intervalS, true);
  view.setInt16(1220, sign, true);
  voltages.forEach((v, k) => view.setFloat32(length - 4 * n + 4 * k, v, true));
  return bytes;
}

export function istepBin(voltages: readonly number[], intervalS: number): Uint8Array {
  const bytes = new Uint8Array(1689 + 4 * voltages.length);
  header(bytes, 'ISTEP', 'Multi-Current Steps');
  const view = new DataView(bytes.buffer);
  view.setFloat32(1118, intervalS, true);
  voltages.forEach((v, k) => view.setFloat32(1689 + 4 * k, v, true));
  return bytes;
}

/** A linear ramp of n potentials from `from` in steps of `step` (choose binary-exact values). */
export function ramp(from: number, step: number, n: number): number[] {
  return Array.from({ length: n }, (_, k) => from + k * step);
}

export const utf8 = (text: string) => new TextEncoder().encode(text);
