// Every reader's records as columns of numbers: a million records kept as objects cost a million
// long-lived objects (most of a large file's reading time went to collecting them), so the
// readers write here and the segments, half-cycles and branches read positions in these columns.
import type { CyclingPhase, CyclingSample } from './types';

export const PHASE_REST = 0;
export const PHASE_CHARGE = 1;
export const PHASE_DISCHARGE = 2;
const PHASES: readonly CyclingPhase[] = ['rest', 'charge', 'discharge'];

export const phaseCode = (phase: CyclingPhase): number => (phase === 'rest' ? PHASE_REST : phase === 'charge' ? PHASE_CHARGE : PHASE_DISCHARGE);
export const phaseOfCode = (code: number): CyclingPhase => PHASES[code];

/**
 * Samples in columns, `length` of them in file order. A missing step time, cycle or capacity
 * is NaN (every value a reader keeps there is finite). Step tokens are held once per run of
 * equal tokens: `stepToken[i]` indexes `tokens`.
 */
export class SampleColumns {
  length = 0;
  /**
   * Rest samples not kept: a rest sample that followed a rest sample gave its place to it. The
   * segments read of a rest run only that it is one and its last time; the dataset still counts
   * these records.
   */
  mergedRestRows = 0;
  timeS: Float64Array;
  stepTimeS: Float64Array;
  voltageV: Float64Array;
  currentMa: Float64Array;
  phase: Uint8Array;
  stepOrdinal: Float64Array;
  stepToken: Int32Array;
  readonly tokens: string[] = [];
  isExplicitCvStep: Uint8Array;
  explicitCycle: Float64Array;
  rawQChgMah: Float64Array;
  rawQDchgMah: Float64Array;

  constructor(capacity: number) {
    const n = Math.max(0, capacity);
    this.timeS = new Float64Array(n);
    this.stepTimeS = new Float64Array(n);
    this.voltageV = new Float64Array(n);
    this.currentMa = new Float64Array(n);
    this.phase = new Uint8Array(n);
    this.stepOrdinal = new Float64Array(n);
    this.stepToken = new Int32Array(n);
    this.isExplicitCvStep = new Uint8Array(n);
    this.explicitCycle = new Float64Array(n);
    this.rawQChgMah = new Float64Array(n);
    this.rawQDchgMah = new Float64Array(n);
  }

  /** Room for at least `n` samples, keeping those written. */
  reserve(n: number): void {
    if (n <= this.timeS.length) return;
    const size = Math.max(n, 2 * this.timeS.length, 1024);
    const grow = <T extends Float64Array | Int32Array | Uint8Array>(a: T, make: (k: number) => T): T => {
      const b = make(size);
      b.set(a.subarray(0, this.length) as never);
      return b;
    };
    this.timeS = grow(this.timeS, (k) => new Float64Array(k));
    this.stepTimeS = grow(this.stepTimeS, (k) => new Float64Array(k));
    this.voltageV = grow(this.voltageV, (k) => new Float64Array(k));
    this.currentMa = grow(this.currentMa, (k) => new Float64Array(k));
    this.phase = grow(this.phase, (k) => new Uint8Array(k));
    this.stepOrdinal = grow(this.stepOrdinal, (k) => new Float64Array(k));
    this.stepToken = grow(this.stepToken, (k) => new Int32Array(k));
    this.isExplicitCvStep = grow(this.isExplicitCvStep, (k) => new Uint8Array(k));
    this.explicitCycle = grow(this.explicitCycle, (k) => new Float64Array(k));
    this.rawQChgMah = grow(this.rawQChgMah, (k) => new Float64Array(k));
    this.rawQDchgMah = grow(this.rawQDchgMah, (k) => new Float64Array(k));
  }

  /** Sample i's token index for `token`: the previous run's when it is the same text. */
  tokenIndex(token: string): number {
    const last = this.tokens.length - 1;
    if (last >= 0 && this.tokens[last] === token) return last;
    this.tokens.push(token);
    return last + 1;
  }

  /** Appends one sample given as an object (the vendor readers, whose records are objects anyway). */
  push(s: CyclingSample): void {
    const n = this.length;
    if (n === this.timeS.length) this.reserve(n + 1);
    this.timeS[n] = s.timeS;
    this.stepTimeS[n] = s.stepTimeS ?? NaN;
    this.voltageV[n] = s.voltageV;
    this.currentMa[n] = s.currentMa;
    this.phase[n] = phaseCode(s.phase);
    this.stepOrdinal[n] = s.stepOrdinal;
    this.stepToken[n] = this.tokenIndex(s.stepToken);
    this.isExplicitCvStep[n] = s.isExplicitCvStep ? 1 : 0;
    this.explicitCycle[n] = s.explicitCycle ?? NaN;
    this.rawQChgMah[n] = s.rawQChgMah ?? NaN;
    this.rawQDchgMah[n] = s.rawQDchgMah ?? NaN;
    this.length = n + 1;
  }

  token(i: number): string {
    return this.tokens[this.stepToken[i]];
  }

  /** Whether samples i and j belong to the same step token. */
  sameToken(i: number, j: number): boolean {
    const a = this.stepToken[i];
    const b = this.stepToken[j];
    return a === b || this.tokens[a] === this.tokens[b];
  }

  /** Keeps the samples `keep` accepts, in order; returns how many were dropped. */
  compact(keep: (i: number) => boolean): number {
    let w = 0;
    const n = this.length;
    for (let i = 0; i < n; i++) {
      if (!keep(i)) continue;
      if (w !== i) {
        this.timeS[w] = this.timeS[i];
        this.stepTimeS[w] = this.stepTimeS[i];
        this.voltageV[w] = this.voltageV[i];
        this.currentMa[w] = this.currentMa[i];
        this.phase[w] = this.phase[i];
        this.stepOrdinal[w] = this.stepOrdinal[i];
        this.stepToken[w] = this.stepToken[i];
        this.isExplicitCvStep[w] = this.isExplicitCvStep[i];
        this.explicitCycle[w] = this.explicitCycle[i];
        this.rawQChgMah[w] = this.rawQChgMah[i];
        this.rawQDchgMah[w] = this.rawQDchgMah[i];
      }
      w++;
    }
    this.length = w;
    return n - w;
  }

  /** Sample i as a plain object (tests and small callers). */
  sample(i: number): CyclingSample {
    const orNull = (x: number) => (x === x ? x : null);
    return {
      timeS: this.timeS[i],
      stepTimeS: orNull(this.stepTimeS[i]),
      voltageV: this.voltageV[i],
      currentMa: this.currentMa[i],
      phase: phaseOfCode(this.phase[i]),
      stepOrdinal: this.stepOrdinal[i],
      stepToken: this.token(i),
      isExplicitCvStep: this.isExplicitCvStep[i] === 1,
      explicitCycle: orNull(this.explicitCycle[i]),
      rawQChgMah: orNull(this.rawQChgMah[i]),
      rawQDchgMah: orNull(this.rawQDchgMah[i]),
    };
  }

  /** All samples as plain objects. */
  samples(): CyclingSample[] {
    const out: CyclingSample[] = new Array(this.length);
    for (let i = 0; i < this.length; i++) out[i] = this.sample(i);
    return out;
  }
}
