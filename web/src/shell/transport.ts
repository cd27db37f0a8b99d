// Thin client of the desktop program's loopback transport: commands, raw-body and binary variants,
// and the application-event stream. The front end's bridge builds on this; nothing here knows a
// command's arguments.
//
// Where the per-launch key comes from:
// - In the program's own window, the window puts `window.__NEROVIX_IPC__`
//   ({ key, mode: 'window', nativeDialogs: true }) into our page before any page script runs.
// - In the user's browser (`nerovix --browser`), the opened address ends in `#pair=<code>`.
//   `connectIpc()` removes the code from the address bar and trades it once (POST /pair) for the
//   key, which it keeps in this tab's session storage so that a reload keeps working. The code is
//   single-use and short-lived; the key itself never appears in an address.
// - Anywhere else the page runs without the back end and `connectIpc()` resolves null.
//
// Every request carries the key in the `X-Nerovix-Key` header. A failed command rejects with a
// `CommandFailure` whose `text` is the back end's error text, unchanged.

import { OffThreadUnavailable, workerRunner, type OffThreadReply, type OffThreadRunner } from './ipcOffThread';

export const KEY_HEADER = 'X-Nerovix-Key';
const SESSION_STORAGE_KEY = 'nerovix.ipc.v1';

export type IpcMode = 'window' | 'browser';

export interface IpcSession {
  key: string;
  mode: IpcMode;
  /** True in the program's window: the shell's native file dialogs are available. */
  nativeDialogs: boolean;
}

declare global {
  interface Window {
    __NEROVIX_IPC__?: unknown;
  }
}

/** A command that did not succeed; `text` is the error text as the back end wrote it. */
export class CommandFailure extends Error {
  readonly command: string;
  /** HTTP status: 400 bad arguments, 403 refused, 404 unknown command, 422 failed, 501 unsupported; 0 no back end or no connection. */
  readonly status: number;
  readonly text: string;

  constructor(command: string, status: number, text: string) {
    super(text);
    this.name = 'CommandFailure';
    this.command = command;
    this.status = status;
    this.text = text;
  }
}

/** The window's drag-and-drop event: { type: 'enter'|'over'|'leave'|'drop', paths, position }. */
export const WINDOW_FILE_DROP_EVENT = 'window-file-drop';

export const NO_BACK_END = 'no desktop back end: this page runs without the Nerovix program';

export interface AppEvent {
  event: string;
  /** The payload parsed as JSON, or the raw text when it is not JSON. */
  payload: unknown;
}

/** Incremental parser of a server-sent-events stream (text pieces in any cut, events out). */
export class EventStreamParser {
  private buffer = '';

  push(text: string): AppEvent[] {
    this.buffer += text;
    const out: AppEvent[] = [];
    for (;;) {
      const match = /\r\n\r\n|\n\n|\r\r/.exec(this.buffer);
      if (!match) break;
      const block = this.buffer.slice(0, match.index);
      this.buffer = this.buffer.slice(match.index + match[0].length);
      const parsed = parseEventBlock(block);
      if (parsed) out.push(parsed);
    }
    return out;
  }
}

function parseEventBlock(block: string): AppEvent | null {
  let event = 'message';
  const data: string[] = [];
  for (const line of block.split(/\r\n|\n|\r/)) {
    if (line === '' || line.startsWith(':')) continue;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') event = value;
    else if (field === 'data') data.push(value);
  }
  if (data.length === 0) return null;
  const text = data.join('\n');
  let payload: unknown = text;
  try {
    payload = JSON.parse(text);
  } catch {
    /* not JSON: hand over the text */
  }
  return { event, payload };
}

function asSession(value: unknown): IpcSession | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.key !== 'string' || v.key.length === 0) return null;
  const mode: IpcMode = v.mode === 'window' ? 'window' : 'browser';
  return { key: v.key, mode, nativeDialogs: mode === 'window' && v.nativeDialogs === true };
}

/** What the transport needs from its surroundings; tests pass their own. */
export interface TransportEnv {
  fetch: typeof fetch;
  /** Prefix of every request ('' for the page's own origin). */
  baseUrl: string;
  window?: Pick<Window, '__NEROVIX_IPC__' | 'location' | 'history' | 'sessionStorage'>;
  /** Waits between reconnections of the event stream. */
  reconnectDelayMs?: (attempt: number) => number;
  /**
   * Sends commands from a background worker (their texts built and parsed there); a command it
   * cannot take (`OffThreadUnavailable`) is sent from this thread.
   */
  offThread?: OffThreadRunner | null;
  /** The commands sent through `offThread` (all when not given). */
  sendsOffThread?: (name: string) => boolean;
}

export interface Transport {
  connectIpc(): Promise<IpcSession | null>;
  currentIpc(): IpcSession | null;
  invokeCommand<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  invokeRaw<T = unknown>(
    name: string,
    body: Uint8Array | ArrayBuffer | Blob,
    headers?: Record<string, string>,
  ): Promise<T>;
  invokeBinary(name: string, args?: Record<string, unknown>): Promise<Uint8Array>;
  listenEvent(name: string, handler: (payload: unknown) => void): () => void;
}

export function createTransport(env: TransportEnv): Transport {
  const win = env.window;
  let session: IpcSession | null = asSession(win?.__NEROVIX_IPC__);
  let connecting: Promise<IpcSession | null> | null = null;

  function readStored(): IpcSession | null {
    try {
      const text = win?.sessionStorage.getItem(SESSION_STORAGE_KEY);
      return text ? asSession(JSON.parse(text)) : null;
    } catch {
      return null;
    }
  }

  async function pair(): Promise<IpcSession | null> {
    if (!win) return null;
    const match = /(?:^#|&)pair=([0-9a-f]{16,128})(?:&|$)/.exec(win.location.hash);
    if (!match) return null;
    // Out of the address bar (and the history entry) before anything else happens.
    try {
      win.history.replaceState(win.history.state, '', win.location.pathname + win.location.search);
    } catch {
      /* an address that cannot be rewritten still pairs */
    }
    try {
      const res = await env.fetch(`${env.baseUrl}/pair`, {
        method: 'POST',
        headers: { 'Content-Type': 'text/plain' },
        body: match[1],
      });
      if (!res.ok) return null;
      const paired = asSession(await res.json());
      if (paired) {
        try {
          win.sessionStorage.setItem(SESSION_STORAGE_KEY, JSON.stringify(paired));
        } catch {
          /* no storage: the key lasts until the page reloads */
        }
      }
      return paired;
    } catch {
      return null;
    }
  }

  function connectIpc(): Promise<IpcSession | null> {
    if (session) return Promise.resolve(session);
    connecting ??= (async () => {
      session = readStored() ?? (await pair());
      return session;
    })();
    return connecting;
  }

  async function post(name: string, body: BodyInit, headers: Record<string, string>): Promise<Response> {
    const s = await connectIpc();
    if (!s) throw new CommandFailure(name, 0, NO_BACK_END);
    try {
      return await env.fetch(`${env.baseUrl}/ipc/${encodeURIComponent(name)}`, {
        method: 'POST',
        headers: { ...headers, [KEY_HEADER]: s.key },
        body,
      });
    } catch (err) {
      throw new CommandFailure(name, 0, err instanceof Error ? err.message : String(err));
    }
  }

  /**
   * One command through the worker: its answer as `answer` would give it, or undefined when the
   * worker cannot take it (the caller sends it itself).
   */
  async function viaWorker(name: string, body: { json: unknown } | { raw: Uint8Array | ArrayBuffer | Blob }, headers: Record<string, string>, binary = false): Promise<{ value: unknown } | undefined> {
    const runner = env.offThread;
    if (!runner || (env.sendsOffThread && !env.sendsOffThread(name))) return undefined;
    const s = await connectIpc();
    if (!s) throw new CommandFailure(name, 0, NO_BACK_END);
    const base = win?.location?.href;
    const url = `${env.baseUrl}/ipc/${encodeURIComponent(name)}`;
    let reply: OffThreadReply;
    try {
      reply = await runner({ url: base ? new URL(url, base).href : url, headers: { ...headers, [KEY_HEADER]: s.key }, binary, ...body });
    } catch (err) {
      if (err instanceof OffThreadUnavailable) return undefined;
      throw new CommandFailure(name, 0, err instanceof Error ? err.message : String(err));
    }
    if (!reply.ok) throw new CommandFailure(name, reply.status, reply.text);
    return { value: 'bytes' in reply ? new Uint8Array(reply.bytes) : reply.value };
  }

  async function answer<T>(name: string, res: Response): Promise<T> {
    if (!res.ok) throw new CommandFailure(name, res.status, await res.text());
    if ((res.headers.get('Content-Type') ?? '').startsWith('application/octet-stream')) {
      return new Uint8Array(await res.arrayBuffer()) as T;
    }
    const text = await res.text();
    return (text === '' ? null : JSON.parse(text)) as T;
  }

  async function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    const sent = await viaWorker(name, { json: args }, { 'Content-Type': 'application/json' });
    if (sent) return sent.value as T;
    const res = await post(name, JSON.stringify(args), { 'Content-Type': 'application/json' });
    return answer<T>(name, res);
  }

  async function invokeRaw<T = unknown>(
    name: string,
    body: Uint8Array | ArrayBuffer | Blob,
    headers: Record<string, string> = {},
  ): Promise<T> {
    const sent = await viaWorker(name, { raw: body }, { ...headers, 'Content-Type': 'application/octet-stream' });
    if (sent) return sent.value as T;
    const res = await post(name, body as BodyInit, { ...headers, 'Content-Type': 'application/octet-stream' });
    return answer<T>(name, res);
  }

  async function invokeBinary(name: string, args: Record<string, unknown> = {}): Promise<Uint8Array> {
    const sent = await viaWorker(name, { json: args }, { 'Content-Type': 'application/json' }, true);
    if (sent) return sent.value as Uint8Array;
    const res = await post(name, JSON.stringify(args), { 'Content-Type': 'application/json' });
    if (!res.ok) throw new CommandFailure(name, res.status, await res.text());
    return new Uint8Array(await res.arrayBuffer());
  }

  // One event stream per page, shared by every listener, opened with the first and closed with the
  // last; it reconnects after a lost connection until nobody listens.
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  let stream: AbortController | null = null;
  const delay = env.reconnectDelayMs ?? ((attempt: number) => Math.min(5000, 250 * 2 ** attempt));

  async function runStream(controller: AbortController): Promise<void> {
    let attempt = 0;
    while (!controller.signal.aborted) {
      try {
        const s = await connectIpc();
        if (!s) return; // no back end: no events
        const res = await env.fetch(`${env.baseUrl}/events`, {
          headers: { [KEY_HEADER]: s.key, Accept: 'text/event-stream' },
          signal: controller.signal,
        });
        if (res.ok && res.body) {
          attempt = 0;
          const reader = res.body.getReader();
          const decoder = new TextDecoder();
          const parser = new EventStreamParser();
          for (;;) {
            const { done, value } = await reader.read();
            if (done) break;
            for (const e of parser.push(decoder.decode(value, { stream: true }))) {
              for (const handler of [...(listeners.get(e.event) ?? [])]) {
                try {
                  handler(e.payload);
                } catch (err) {
                  console.error(`listener of ${e.event} failed`, err);
                }
              }
            }
          }
        } else if (res.status === 403) {
          return; // the key is not (or no longer) valid: retrying cannot help
        }
      } catch {
        /* connection lost or aborted */
      }
      if (controller.signal.aborted) return;
      await new Promise((resolve) => setTimeout(resolve, delay(attempt)));
      attempt += 1;
    }
  }

  function listenEvent(name: string, handler: (payload: unknown) => void): () => void {
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(handler);
    if (!stream) {
      stream = new AbortController();
      void runStream(stream);
    }
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      set.delete(handler);
      if (set.size === 0) listeners.delete(name);
      if (listeners.size === 0 && stream) {
        stream.abort();
        stream = null;
      }
    };
  }

  return {
    connectIpc,
    currentIpc: () => session,
    invokeCommand,
    invokeRaw,
    invokeBinary,
    listenEvent,
  };
}

/**
 * The commands whose argument or answer text can be large (spectra by the hundred, file bytes, DRT
 * curves): sent from the command worker. Every other command (dialogs, atomic-write steps, small
 * queries) is sent from the page's thread, where its text is short.
 */
const LARGE_TEXT_COMMANDS = new Set([
  'parse_eis_bytes_cmd',
  'parse_file',
  'parse_folder',
  'fit_batch_with_specs_cmd',
  'fit_batch_spectra_cmd',
  'compute_native_drt_cmd',
  'export_eis_data_cmd',
  'export_native_drt_cmd',
  'export_eis_origin_opju_cmd',
  'load_cc_payloads_cmd',
  'load_cc_paths_cmd',
  'load_cc_folder_cmd',
  'export_cc_curves_cmd',
]);

const defaultTransport: Transport | null =
  typeof window !== 'undefined' && typeof fetch === 'function'
    ? createTransport({
        fetch: (input, init) => fetch(input, init),
        baseUrl: '',
        window,
        sendsOffThread: (name) => LARGE_TEXT_COMMANDS.has(name),
        offThread:
          typeof Worker === 'undefined'
            ? null
            : workerRunner(() => new Worker(new URL('../workers/ipc.worker.ts', import.meta.url), { type: 'module', name: 'command-sender' })),
      })
    : null;

function transport(): Transport {
  if (!defaultTransport) throw new CommandFailure('', 0, NO_BACK_END);
  return defaultTransport;
}

/** Finds the key (injected by the window, or paired in the browser); null without a back end. */
export const connectIpc = (): Promise<IpcSession | null> =>
  defaultTransport ? defaultTransport.connectIpc() : Promise.resolve(null);
/** The session once known (at once in the window; after `connectIpc()` in the browser). */
export const currentIpc = (): IpcSession | null => defaultTransport?.currentIpc() ?? null;
/** One command with JSON arguments; resolves its JSON value (or raw bytes as a Uint8Array). */
export const invokeCommand = <T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> =>
  transport().invokeCommand<T>(name, args);
/** One command whose request body is raw bytes (`append_atomic_file_chunk_cmd` with "x-write-id"). */
export const invokeRaw = <T = unknown>(
  name: string,
  body: Uint8Array | ArrayBuffer | Blob,
  headers?: Record<string, string>,
): Promise<T> => transport().invokeRaw<T>(name, body, headers);
/** One command whose answer is raw bytes (`read_file_binary_cmd`). */
export const invokeBinary = (name: string, args?: Record<string, unknown>): Promise<Uint8Array> =>
  transport().invokeBinary(name, args);
/** Calls `handler` with each payload of the application event `name`; returns the unsubscribe. */
export const listenEvent = (name: string, handler: (payload: unknown) => void): (() => void) =>
  defaultTransport ? defaultTransport.listenEvent(name, handler) : () => {};
