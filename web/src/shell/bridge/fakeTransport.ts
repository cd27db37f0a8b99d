// A scripted stand-in for the loopback transport, for tests of the bridge and of its callers: it
// records every call and answers through a handler the test supplies.
import type { IpcSession } from '../transport';
import type { BridgeTransport } from './runtime';

export interface RecordedCall {
  name: string;
  args?: Record<string, unknown>;
  /** The raw body of a raw-body command, copied. */
  body?: Uint8Array;
  headers?: Record<string, string>;
}

export type FakeAnswer = (call: RecordedCall) => unknown | Promise<unknown>;

export interface FakeTransport extends BridgeTransport {
  calls: RecordedCall[];
  /** Delivers an application event to the current listeners. */
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

export const WINDOW_SESSION: IpcSession = { key: 'k'.repeat(64), mode: 'window', nativeDialogs: true };

export function createFakeTransport(answer: FakeAnswer = () => null, session: IpcSession | null = WINDOW_SESSION): FakeTransport {
  const calls: RecordedCall[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const run = async (call: RecordedCall) => {
    calls.push(call);
    return answer(call);
  };
  return {
    calls,
    session: () => session,
    invoke: (name, args) => run({ name, args }),
    invokeRaw: async (name, body, headers) => {
      const bytes =
        body instanceof Uint8Array ? body.slice() : body instanceof ArrayBuffer ? new Uint8Array(body.slice(0)) : new Uint8Array(await body.arrayBuffer());
      return run({ name, body: bytes, headers });
    },
    invokeBinary: async (name, args) => (await run({ name, args })) as Uint8Array,
    listen: (event, handler) => {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },
    emit: (event, payload) => {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
}
