import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { sha256Hex } from '../../shell/hash';
import { removeTempFiles } from '../../shell/testSupport/bundle';
import { nodeCyclingWorkerFactory } from './testing/nodeWorker';
import {
  analyzeCyclingInWorker,
  parseAndAnalyzeCyclingBytes,
  setCyclingWorkerFactory,
  type CyclingWorkerLike,
} from './client';
import { makeSyntheticCycler, syntheticCsv } from './testing/syntheticCycler';
import { handleCyclingWorkerRequest, type CyclingWorkerRequest } from './workerProtocol';

/** A worker stand-in: messages are cloned (buffers handed over), the handler runs once the gate opens. */
class FakeWorker implements CyclingWorkerLike {
  static made: FakeWorker[] = [];
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  onmessageerror: ((event: MessageEvent) => void) | null = null;
  terminated = false;
  received: CyclingWorkerRequest | null = null;
  private open!: () => void;
  readonly gate = new Promise<void>((resolve) => (this.open = resolve));
  constructor(private readonly mode: 'normal' | 'crash' | 'garbage' = 'normal') {
    FakeWorker.made.push(this);
  }
  release(): void {
    this.open();
  }
  postMessage(message: unknown, transfer: Transferable[]): void {
    const request = structuredClone(message, { transfer }) as CyclingWorkerRequest;
    this.received = request;
    void this.gate.then(async () => {
      if (this.mode === 'crash') {
        this.onerror?.({ message: '', preventDefault() {} } as unknown as ErrorEvent);
        return;
      }
      if (this.mode === 'garbage') {
        this.onmessage?.({ data: 42 } as MessageEvent);
        return;
      }
      const reply = await handleCyclingWorkerRequest(request);
      if (!this.terminated) this.onmessage?.({ data: structuredClone(reply) } as MessageEvent);
    });
  }
  terminate(): void {
    this.terminated = true;
  }
}

const csvBytes = () => new TextEncoder().encode(syntheticCsv(makeSyntheticCycler(2), 'cumulative'));

afterAll(removeTempFiles);

afterEach(() => {
  setCyclingWorkerFactory(undefined);
  FakeWorker.made = [];
});

function autoFactory(mode: 'normal' | 'crash' | 'garbage' = 'normal') {
  return () => {
    const w = new FakeWorker(mode);
    w.release();
    return w;
  };
}

describe('cycling worker client', () => {
  it('gives the same dataset and analysis in a worker and on this thread; the caller’s bytes stay intact', async () => {
    const bytes = csvBytes();
    const before = bytes.slice();
    setCyclingWorkerFactory(autoFactory());
    const viaWorker = await parseAndAnalyzeCyclingBytes({ fileName: 'cell.csv', bytes, configOverrides: { icaBinMv: 5 } });
    expect(bytes).toEqual(before);
    expect(FakeWorker.made[0].terminated).toBe(true);
    expect(FakeWorker.made[0].received!.type).toBe('parse_and_analyze');
    setCyclingWorkerFactory(null);
    const here = await parseAndAnalyzeCyclingBytes({ fileName: 'cell.csv', bytes, configOverrides: { icaBinMv: 5 } });
    expect(viaWorker).toEqual(here);
    expect(viaWorker.analysis.icaDvaCurves[0].requestedBinMv).toBe(5);
    const again = await analyzeCyclingInWorker({ dataset: here.dataset, config: { ceConvention: 'chg_over_dchg' } });
    setCyclingWorkerFactory(autoFactory());
    expect(await analyzeCyclingInWorker({ dataset: here.dataset, config: { ceConvention: 'chg_over_dchg' } })).toEqual(again);
  });

  it('bytes handed over reach the worker without a copy; a view of part of a buffer is still copied', async () => {
    setCyclingWorkerFactory(autoFactory());
    const here = await parseAndAnalyzeCyclingBytes({ fileName: 'cell.csv', bytes: csvBytes() });
    const whole = csvBytes();
    const handed = await parseAndAnalyzeCyclingBytes({ fileName: 'cell.csv', bytes: whole, handOverBytes: true });
    expect(whole.byteLength).toBe(0);
    expect(handed).toEqual(here);
    const inner = csvBytes();
    const padded = new Uint8Array(inner.length + 8);
    padded.set(inner, 4);
    const part = padded.subarray(4, 4 + inner.length);
    expect(await parseAndAnalyzeCyclingBytes({ fileName: 'cell.csv', bytes: part, handOverBytes: true })).toEqual(here);
    expect(part).toEqual(inner);
  });

  it('takes a digest the import already made as the content signature instead of hashing again; ignores a malformed one', async () => {
    const real = sha256Hex(csvBytes());
    const given = 'ab'.repeat(32); // a well-formed digest is taken as it is: the file is not hashed again
    setCyclingWorkerFactory(autoFactory());
    const reused = await parseAndAnalyzeCyclingBytes({ fileName: 'cell.csv', bytes: csvBytes(), sourceDigest: given });
    expect((FakeWorker.made[0].received as { sourceDigest?: string }).sourceDigest).toBe(given);
    expect(reused.dataset.contentSignature).toBe(given);
    for (const malformed of [real.toUpperCase(), real.slice(1), '', null]) {
      const r = await parseAndAnalyzeCyclingBytes({ fileName: 'cell.csv', bytes: csvBytes(), sourceDigest: malformed });
      expect(r.dataset.contentSignature).toBe(real);
    }
    setCyclingWorkerFactory(null);
    const here = await parseAndAnalyzeCyclingBytes({ fileName: 'cell.csv', bytes: csvBytes(), sourceDigest: real });
    expect(here.dataset.contentSignature).toBe(real);
    expect({ ...reused.dataset, contentSignature: real }).toEqual(here.dataset);
  });

  it('cancelling one request terminates its worker at once and leaves a parallel one untouched', async () => {
    setCyclingWorkerFactory(() => new FakeWorker());
    const ctrl = new AbortController();
    const first = parseAndAnalyzeCyclingBytes({ fileName: 'a.csv', bytes: csvBytes(), signal: ctrl.signal });
    const second = parseAndAnalyzeCyclingBytes({ fileName: 'b.csv', bytes: csvBytes() });
    const [w1, w2] = FakeWorker.made;
    ctrl.abort();
    await expect(first).rejects.toThrow(/^cycling_worker_aborted$/);
    expect(w1.terminated).toBe(true);
    expect(w2.terminated).toBe(false);
    w1.release();
    w2.release();
    const result = await second;
    expect(result.dataset.fileName).toBe('b.csv');
    await expect(
      parseAndAnalyzeCyclingBytes({ fileName: 'c.csv', bytes: csvBytes(), signal: AbortSignal.abort() }),
    ).rejects.toThrow('cycling_worker_aborted');
    expect(FakeWorker.made).toHaveLength(2);
  });

  it('without workers, a cancel issued while the file is being read stops the run', async () => {
    setCyclingWorkerFactory(null);
    const ctrl = new AbortController();
    const run = parseAndAnalyzeCyclingBytes({ fileName: 'a.csv', bytes: csvBytes(), signal: ctrl.signal });
    ctrl.abort();
    await expect(run).rejects.toThrow(/^cycling_worker_aborted$/);
  });

  it('numbers requests from one counter across both kinds', async () => {
    setCyclingWorkerFactory(autoFactory());
    const { dataset } = await parseAndAnalyzeCyclingBytes({ fileName: 'a.csv', bytes: csvBytes() });
    await analyzeCyclingInWorker({ dataset, config: {} });
    await parseAndAnalyzeCyclingBytes({ fileName: 'a.csv', bytes: csvBytes() });
    const ids = FakeWorker.made.map((w) => w.received!.requestId);
    const n = Number(ids[0].split('-')[2]);
    expect(ids).toEqual([`cyc-parse-${n}`, `cyc-analyze-${n + 1}`, `cyc-parse-${n + 2}`]);
  });

  it.each([
    ['a file without active steps', 'normal', 'Time(s),Voltage(V),Current(mA)\n0,3.7,0\n1,3.7,0\n', 'cycling_dataset_no_active_charge_discharge_steps'],
    ['a crashed worker without a message', 'crash', 'x', 'cycling_worker_failed'],
    ['an undecodable reply', 'garbage', 'x', 'cycling_worker_message_decode_failed'],
  ] as const)('%s fails with its code and the worker is terminated', async (_, mode, text, code) => {
    setCyclingWorkerFactory(autoFactory(mode));
    await expect(parseAndAnalyzeCyclingBytes({ fileName: 'f.csv', bytes: new TextEncoder().encode(text) })).rejects.toThrow(
      new RegExp(`^${code}$`),
    );
    expect(FakeWorker.made[0].terminated).toBe(true);
  });
});

describe('the cycling worker module in a worker thread', () => {
  it('answers like this thread does, and a cancelled request ends its worker', async () => {
    const { factory, made } = await nodeCyclingWorkerFactory();
    setCyclingWorkerFactory(factory);
    const ctrl = new AbortController();
    const cancelled = parseAndAnalyzeCyclingBytes({ fileName: 'x.csv', bytes: csvBytes(), signal: ctrl.signal });
    const kept = parseAndAnalyzeCyclingBytes({ fileName: 'cell.csv', bytes: csvBytes() });
    ctrl.abort();
    await expect(cancelled).rejects.toThrow(/^cycling_worker_aborted$/);
    const viaWorker = await kept;
    await expect(parseAndAnalyzeCyclingBytes({ fileName: 'rest.csv', bytes: new TextEncoder().encode('Time(s),Voltage(V),Current(mA)\n0,3.7,0\n1,3.7,0\n') }))
      .rejects.toThrow(/^cycling_dataset_no_active_charge_discharge_steps$/);
    expect(made.map((w) => w.terminated)).toEqual([true, true, true]);
    setCyclingWorkerFactory(null);
    expect(viaWorker).toEqual(await parseAndAnalyzeCyclingBytes({ fileName: 'cell.csv', bytes: csvBytes() }));
  }, 60_000);
});

