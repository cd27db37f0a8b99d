// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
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
});
