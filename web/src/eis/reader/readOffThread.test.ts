import { Worker as NodeWorker } from 'node:worker_threads';
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { readRealFixture } from '../../formats/realFixtures';
import { removeTempFiles, nodeWorkerScript } from '../../shell/testSupport/bundle';
import { parseEisBytesInBrowser, spectraOfRead, type ReadResult } from './plainWebReader';
import { handleEisReadRequest, readEisFileOffThread, setEisReaderWorkerFactory, type EisReadReply, type EisReadRequest } from './readOffThread';

afterAll(removeTempFiles);
afterEach(() => setEisReaderWorkerFactory(null));

const utf8 = (text: string) => new TextEncoder().encode(text);
const DPV = utf8('Dec. 1, 2023   10:00:00\nDifferential Pulse Voltammetry\nFile: x\n\nPotential/V, Current/A\n0.1, 1e-6\n');

/** The files of every kind of answer: several sweeps, one spectrum, a refusal, a thrown refusal. */
const CASES: Array<[string, Uint8Array]> = [
  ['mb.mpt', readRealFixture('yadg/mb.mpt')],
  ['zarc.csv', readRealFixture('pyDRTtools/1ZARC.csv')],
  ['notes.txt', utf8('hello world\n')],
  ['dpv.txt', DPV],
];

/** What the page's own thread makes of a file: the read, or the text it throws. */
function onThisThread(name: string, bytes: Uint8Array): { read: ReadResult } | { thrown: string } {
  try {
    return { read: parseEisBytesInBrowser(name, bytes) };
  } catch (error) {
    return { thrown: (error as Error).message };
  }
}
const withoutId = (reply: EisReadReply) => ('read' in reply ? { read: reply.read } : { thrown: reply.thrown });

describe('reading impedance files away from the page thread', () => {
  it('the worker entry answers what the page thread reads, for bytes and for a dropped file', async () => {
    const shim = await nodeWorkerScript('workers/eisRead.worker.ts');
    const worker = new NodeWorker(shim);
    try {
      let id = 0;
      for (const [name, bytes] of CASES) {
        const request: EisReadRequest = { requestId: ++id, fileName: name, data: bytes };
        const reply = await new Promise<EisReadReply>((resolve) => {
          worker.once('message', resolve);
          worker.postMessage(request);
        });
        expect(reply.requestId).toBe(id);
        expect(withoutId(reply), name).toEqual(onThisThread(name, bytes));
        // A dropped file is handed over as it is and read there (node's worker threads pass no files).
        const fromFile = await handleEisReadRequest({ requestId: 0, fileName: name, data: new Blob([bytes as BlobPart]) });
        expect(withoutId(fromFile), name).toEqual(onThisThread(name, bytes));
      }
    } finally {
      await worker.terminate();
    }
    // The looped file really is several spectra, so the comparison above covers the sweeps.
    const mb = onThisThread('mb.mpt', CASES[0][1]);
    expect('read' in mb && mb.read.ok && spectraOfRead(mb.read).length).toBe(8);
  }, 60_000);

  it('reads in the order asked; a worker that fails is dropped and the file is read on this thread', async () => {
    const made: string[] = [];
    class StandIn {
      onmessage: ((e: { data: unknown }) => void) | null = null;
      onerror: ((e: { preventDefault(): void }) => void) | null = null;
      onmessageerror: (() => void) | null = null;
      constructor(private readonly broken: boolean) {}
      postMessage(request: EisReadRequest) {
        const copy = structuredClone(request);
        // Later requests answer sooner: the order must come from the reader, not from the worker.
        setTimeout(
          () => {
            if (this.broken) this.onerror?.({ preventDefault() {} });
            else void handleEisReadRequest(copy).then((data) => this.onmessage?.({ data }));
          },
          copy.fileName === 'mb.mpt' ? 30 : 0,
        );
      }
      terminate() {
        made.push('terminated');
      }
    }
    let first = true;
    setEisReaderWorkerFactory(() => {
      const broken = first;
      first = false;
      made.push(broken ? 'broken' : 'working');
      return new StandIn(broken) as unknown as Worker;
    });
    const order: string[] = [];
    const reads = CASES.map(([name, bytes]) =>
      readEisFileOffThread(name, bytes).then(
        (read) => {
          order.push(name);
          return { read } as const;
        },
        (error: Error) => {
          order.push(name);
          return { thrown: error.message } as const;
        },
      ),
    );
    const answers = await Promise.all(reads);
    expect(order).toEqual(CASES.map(([name]) => name));
    CASES.forEach(([name, bytes], i) => expect(answers[i], name).toEqual(onThisThread(name, bytes)));
    // The broken worker read nothing; its file was read here and the next file went to a new worker.
    expect(made).toEqual(['broken', 'terminated', 'working']);
  });
});
