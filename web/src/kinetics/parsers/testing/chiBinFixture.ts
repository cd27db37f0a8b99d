// SYNTHETIC CH Instruments voltammetry binaries for tests and benchmarks, written byte for byte
// from the layout the reader relies on: a technique tag, the parameter block (located by the
// "q0924" marker or by its count-and-date record), then the f32 currents.

export interface ChiBinSpec {
  /** The tag string at byte 8 ("CV", "LSV", "TAFEL", "IMP", "CP"); its u32 length sits at byte 4. */
  tag: string;
  currents: ArrayLike<number>;
  eInit: number;
  eFinal: number;
  eHigh: number;
  eLow: number;
  scanRateVs: number;
  sampleIntervalV: number;
  segments: number;
  /** 1: the program starts in the negative direction. */
  initPn?: 0 | 1;
  /** 1: polarographic currents (cathodic positive). */
  polarityFlag?: number;
  year?: number;
  /** How the reader finds the parameter block: the marker string, or only the count-and-date record. */
  locate?: 'marker' | 'date_record';
  /** Where the currents sit: at the nominal start, or ending the file after some padding. */
  dataAt?: 'nominal' | 'end_of_file';
  /** Declared counts when they should differ from the number of currents. */
  n1?: number;
  n2?: number;
}

const NOMINAL = 1376;

export function makeChiVoltammetryBin(spec: ChiBinSpec): Uint8Array {
  const tag = new TextEncoder().encode(spec.tag);
  const n = spec.currents.length;
  // Header strings: [u16 2][u16 0][u32 len][tag] then, with the marker, [u32 5]["q0924"].
  const locate = spec.locate ?? 'marker';
  const base = locate === 'marker' ? 8 + tag.length + 4 + 5 : 40;
  const padding = spec.dataAt === 'end_of_file' ? 96 : 0;
  const size = base + NOMINAL + padding + 4 * n;
  const bytes = new Uint8Array(size);
  const dv = new DataView(bytes.buffer);
  dv.setUint16(0, 2, true);
  dv.setUint32(4, tag.length, true);
  bytes.set(tag, 8);
  if (locate === 'marker') {
    dv.setUint32(8 + tag.length, 5, true);
    bytes.set(new TextEncoder().encode('q0924'), 8 + tag.length + 4);
  }
  dv.setUint32(base + 364, spec.polarityFlag ?? 0, true);
  dv.setUint32(base + 420, spec.n1 ?? n, true);
  dv.setUint32(base + 424, 0, true);
  dv.setUint32(base + 428, spec.n2 ?? n, true);
  const date = [spec.year ?? 2024, 5, 17, 13, 45, 10];
  date.forEach((v, k) => dv.setUint32(base + 432 + 4 * k, v, true));
  dv.setInt32(base + 472, spec.initPn ?? 0, true);
  dv.setUint32(base + 476, spec.segments, true);
  dv.setFloat32(base + 776, spec.eInit, true);
  dv.setFloat32(base + 780, spec.eFinal, true);
  dv.setFloat32(base + 784, spec.eHigh, true);
  dv.setFloat32(base + 788, spec.eLow, true);
  dv.setFloat32(base + 792, spec.scanRateVs, true);
  dv.setFloat32(base + 800, spec.segments, true);
  dv.setFloat32(base + 804, spec.segments, true);
  dv.setFloat32(base + 808, spec.sampleIntervalV, true);
  const dataStart = base + NOMINAL + padding;
  for (let i = 0; i < n; i++) dv.setFloat32(dataStart + 4 * i, spec.currents[i], true);
  return bytes;
}

/** Currents of a triangular sweep: a smooth function of the rebuilt potential, for checking the axis. */
export function currentOfPotential(e: number): number {
  return 1e-5 * e + 2e-6;
}
