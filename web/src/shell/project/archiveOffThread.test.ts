// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildProjectArchiveOffThread, handleArchiveRequest, setArchiveWorkerFactory, type ArchiveReply, type ArchiveRequest } from './archiveOffThread';
import { ERR_STATE_TOO_LARGE, normalizeUnifiedState, readUnifiedProjectArchive, type UnifiedProjectState } from './projectFile';
import { CodedError } from './zipCore';

afterEach(() => setArchiveWorkerFactory(null));

const state: UnifiedProjectState = normalizeUnifiedState({
  kind: 'nerovix_unified_v2',
  version: '0.6.5',
  savedAtIso: '2026-01-01T00:00:00.000Z',
  eisSpectra: [
    {
      freq_hz: [1000, 100, 10],
      z_real_ohm: [10, 12, 20],
      z_imag_ohm: [-1, -4, -9],
      z_mod_ohm: [Math.hypot(10, 1), Math.hypot(12, 4), Math.hypot(20, 9)],
      phase_deg: [-5.7, -18.4, -24.2],
      metadata: { file_path: 'C:\\d\\a.mpt', header: { 'Sweep Index': '2' } },
    },
  ],
  eisFitsByKey: { 'C:\\d\\a.mpt': { model_key: 'r_rq', parameters: { R0: 10.5, R1: null }, status: 'ok' } },
  voltageOverrides: {},
  tempOverrides: {},
});
const pulse = new Blob([new Uint8Array(3000).map((_, i) => (i * 7) & 0xff)]);
const kineticsJson = '{"cvCurves":[]}';

/** A stand-in worker: its request arrives copied, as a worker's message does, and it answers with `reply`. */
function standIn(reply: (request: ArchiveRequest) => Promise<ArchiveReply | 'fail'>, seen: string[]) {
  class StandIn {
    onmessage: ((e: { data: unknown }) => void) | null = null;
    onerror: ((e: { preventDefault(): void }) => void) | null = null;
    onmessageerror: (() => void) | null = null;
    postMessage(request: ArchiveRequest) {
      const copy = structuredClone(request);
      seen.push('posted');
      void reply(copy).then((answer) => (answer === 'fail' ? this.onerror?.({ preventDefault() {} }) : this.onmessage?.({ data: answer })));
    }
    terminate() {
      seen.push('terminated');
    }
  }
  return () => new StandIn() as unknown as Worker;
}

async function opened(blob: Blob) {
  const o = await readUnifiedProjectArchive(blob);
  return { workbench: o.workbench, kinetics: o.kineticsStateJson, pulse: new Uint8Array(await o.pulseArchiveBlob!.arrayBuffer()) };
}

describe('the project archive built in a worker', () => {
  it('holds what the archive built on this thread holds', async () => {
    const seen: string[] = [];
    setArchiveWorkerFactory(standIn(handleArchiveRequest, seen));
    const fromWorker = await opened(await buildProjectArchiveOffThread(state, pulse, kineticsJson, []));
    setArchiveWorkerFactory(null);
    const here = await opened(await buildProjectArchiveOffThread(state, pulse, kineticsJson, []));
    expect(fromWorker).toEqual(here);
    expect(fromWorker.workbench).toEqual(JSON.parse(JSON.stringify(state)));
    expect(seen).toEqual(['posted', 'terminated']);
  });

  it('a session of many spectra and fits is handed over in a column, and the archive is byte for byte the one built here', async () => {
    const ramp = (n: number, f: (i: number) => number) => Array.from({ length: n }, (_, i) => f(i));
    const many = normalizeUnifiedState({
      ...JSON.parse(JSON.stringify(state)),
      eisSpectra: ramp(60, (k) => k).map((k) => ({
        freq_hz: ramp(300, (i) => 1e5 * 10 ** (-i / 50)),
        z_real_ohm: ramp(300, (i) => 10 + k / 7 + i / 3),
        z_imag_ohm: ramp(300, (i) => (i === 0 ? -0 : -(k + 1) * Math.sin(i / 30) - 1e-7)),
        metadata: { file_path: `C:\\d\\sweep_${k}.mpt`, header: { 'Sweep Index': String(k) } },
      })),
      eisFitsByKey: Object.fromEntries(
        ramp(60, (k) => k).map((k) => [`C:\\d\\sweep_${k}.mpt`, { model_key: 'r_rq', parameters: { R0: k, R1: null }, status: 'ok', z_fit_real: ramp(300, (i) => k + i / 7), short: [1, 2] }]),
      ),
      eisLinKkByKey: { '1': { residuals_real: ramp(40, (i) => (i % 2 ? 1e-3 : -0)), note: 'x' } },
    });
    const seen: string[] = [];
    const requests: ArchiveRequest[] = [];
    // The entries carry the time they were written: both archives are written at one fixed time.
    vi.useFakeTimers({ toFake: ['Date'], now: new Date('2026-03-04T05:06:08Z') });
    let fromWorker: Uint8Array<ArrayBuffer>;
    let here: Uint8Array<ArrayBuffer>;
    try {
      setArchiveWorkerFactory(standIn(async (r) => (requests.push(r), handleArchiveRequest(r)), seen));
      fromWorker = new Uint8Array(await (await buildProjectArchiveOffThread(many, pulse, kineticsJson, [])).arrayBuffer());
      setArchiveWorkerFactory(null);
      here = new Uint8Array(await (await buildProjectArchiveOffThread(many, pulse, kineticsJson, [])).arrayBuffer());
    } finally {
      vi.useRealTimers();
    }
    expect(requests[0].state).toBeNull();
    // Five lists a spectrum (the state adds |Z| and phase), one a fit, the Lin-KK residuals; not the short list.
    expect(requests[0].statePacked?.columns.length).toBe(60 * 5 * 300 + 60 * 300 + 40);
    expect(fromWorker).toEqual(here);
    expect((await opened(new Blob([fromWorker]))).workbench).toEqual(JSON.parse(JSON.stringify(many)));
  });

  it('a refusal keeps its code; a failed worker or a state it cannot take leaves the archive to this thread', async () => {
    const seen: string[] = [];
    setArchiveWorkerFactory(standIn(async () => ({ code: ERR_STATE_TOO_LARGE }), seen));
    const refusal = await buildProjectArchiveOffThread(state, null, null).catch((e: unknown) => e);
    expect(refusal).toBeInstanceOf(CodedError);
    expect((refusal as CodedError).code).toBe(ERR_STATE_TOO_LARGE);

    setArchiveWorkerFactory(standIn(async () => 'fail', seen));
    expect((await opened(await buildProjectArchiveOffThread(state, pulse, kineticsJson))).workbench).toEqual(JSON.parse(JSON.stringify(state)));

    // A function cannot be copied to a worker (JSON leaves it out): the archive is built here.
    setArchiveWorkerFactory(standIn(handleArchiveRequest, seen));
    const odd = { ...state, note: () => 'x' } as unknown as UnifiedProjectState;
    expect((await opened(await buildProjectArchiveOffThread(odd, pulse, kineticsJson))).workbench).toEqual(JSON.parse(JSON.stringify(state)));
    expect(seen.filter((s) => s === 'terminated')).toHaveLength(3);
  });

  it('a kinetics state given as such is written by the worker as the very text JSON.stringify gives here', async () => {
    const ramp = (n: number, f: (i: number) => number) => Array.from({ length: n }, (_, i) => f(i));
    const odd = ramp(400, (i) => [NaN, -0, Infinity, -Infinity, 5e-324, 0.1 + 0.2, 1e21, -1.5e-7][i % 8] ?? i);
    const kinetics = {
      schemaVersion: 'k',
      cyclingDatasets: [
        { datasetId: 'a', branches: [{ timeS: ramp(1000, (i) => i / 3), voltageV: odd, withNull: [...ramp(300, (i) => i), null], gone: undefined }] },
      ],
      holes: [1, undefined, 3],
      settings: JSON.parse('{"__proto__": {"x": 1}, "b": [1, 2]}'),
    };
    const text = JSON.stringify(kinetics);
    const seen: string[] = [];
    const requests: ArchiveRequest[] = [];
    setArchiveWorkerFactory(standIn(async (r) => (requests.push(r), handleArchiveRequest(r)), seen));
    expect((await opened(await buildProjectArchiveOffThread(state, pulse, { state: kinetics }))).kinetics).toBe(text);
    // The lists of numbers went in the column: 1000 + 400; the one holding a null did not.
    expect(requests[0].kineticsPacked?.columns.length).toBe(1400);
    expect(requests[0].kineticsJson).toBeNull();

    // A Date's JSON text is its toJSON: such a state is written here and sent as text.
    const dated = { ...kinetics, savedAt: new Date(0) };
    expect((await opened(await buildProjectArchiveOffThread(state, pulse, { state: dated }))).kinetics).toBe(JSON.stringify(dated));
    expect(requests[1].kineticsPacked).toBeUndefined();

    setArchiveWorkerFactory(standIn(async () => 'fail', seen));
    expect((await opened(await buildProjectArchiveOffThread(state, pulse, { state: kinetics }))).kinetics).toBe(text);
    setArchiveWorkerFactory(null);
    expect((await opened(await buildProjectArchiveOffThread(state, pulse, { state: kinetics }))).kinetics).toBe(text);
  });
});
