import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CommandFailure,
  EventStreamParser,
  KEY_HEADER,
  NO_BACK_END,
  createTransport,
  type TransportEnv,
} from './transport';
import { OffThreadUnavailable, runOffThreadRequest, workerRunner, type OffThreadRequest } from './ipcOffThread';

const KEY = 'a'.repeat(64);
const CODE = '0123456789abcdef0123456789abcdef';

interface Call {
  url: string;
  init: RequestInit;
}

// A fetch that records every request and answers from a script.
function scriptedFetch(answer: (url: string, init: RequestInit) => Response | Promise<Response>) {
  const calls: Call[] = [];
  const fn = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = String(input);
    calls.push({ url, init });
    return answer(url, init);
  });
  return { fetch: fn as unknown as typeof fetch, calls };
}

function header(init: RequestInit, name: string): string | undefined {
  const h = init.headers as Record<string, string>;
  const key = Object.keys(h).find((k) => k.toLowerCase() === name.toLowerCase());
  return key === undefined ? undefined : h[key];
}

function memoryStorage(): Storage {
  const m = new Map<string, string>();
  return {
    get length() {
      return m.size;
    },
    clear: () => m.clear(),
    getItem: (k) => m.get(k) ?? null,
    key: (i) => [...m.keys()][i] ?? null,
    removeItem: (k) => void m.delete(k),
    setItem: (k, v) => void m.set(k, String(v)),
  };
}

function fakeWindow(opts: { injected?: unknown; hash?: string; storage?: Storage }) {
  const location = { hash: opts.hash ?? '', pathname: '/', search: '' } as Location;
  const replaced: string[] = [];
  const history = {
    state: null,
    replaceState: (_s: unknown, _t: string, url?: string | URL | null) => {
      replaced.push(String(url));
      location.hash = '';
    },
  } as unknown as History;
  return {
    win: { __NEROVIX_IPC__: opts.injected, location, history, sessionStorage: opts.storage ?? memoryStorage() },
    replaced,
  };
}

// Commands go out from the page's thread, or from the command worker (its requests copied to it
// as a worker's messages are): both answer alike.
type SendMode = 'page thread' | 'command worker';
let sendMode: SendMode = 'page thread';

function windowEnv(fetchFn: typeof fetch, extra: Partial<TransportEnv> = {}): TransportEnv {
  return {
    fetch: fetchFn,
    baseUrl: 'http://127.0.0.1:4711',
    window: fakeWindow({ injected: { key: KEY, mode: 'window', nativeDialogs: true } }).win,
    offThread: sendMode === 'command worker' ? (request) => runOffThreadRequest(structuredClone(request), fetchFn) : null,
    ...extra,
  };
}

describe.each<SendMode>(['page thread', 'command worker'])('commands from the %s', (mode) => {
  beforeEach(() => {
    sendMode = mode;
  });
  afterEach(() => {
    sendMode = 'page thread';
  });

  it('posts JSON arguments with the key to /ipc/<name> and parses the JSON answer', async () => {
    const { fetch, calls } = scriptedFetch((url) =>
      url.endsWith('abort_atomic_file_write_cmd')
        ? new Response('', { status: 200, headers: { 'Content-Type': 'application/json' } })
        : new Response('{"freq_hz":[1,null]}', { status: 200, headers: { 'Content-Type': 'application/json' } }),
    );
    const t = createTransport(windowEnv(fetch));
    expect(t.currentIpc()).toEqual({ key: KEY, mode: 'window', nativeDialogs: true });

    await expect(t.invokeCommand('parse_file', { path: '/数据/a.mpt', fMinHz: NaN })).resolves.toEqual({
      freq_hz: [1, null],
    });
    await expect(t.invokeCommand('abort_atomic_file_write_cmd', { writeId: 'w-1-1' })).resolves.toBeNull();
    await t.invokeCommand('plugin:dialog|open', {});

    expect(calls[0].url).toBe('http://127.0.0.1:4711/ipc/parse_file');
    expect(calls[0].init.method).toBe('POST');
    expect(header(calls[0].init, KEY_HEADER)).toBe(KEY);
    expect(header(calls[0].init, 'Content-Type')).toBe('application/json');
    expect(JSON.parse(calls[0].init.body as string)).toEqual({ path: '/数据/a.mpt', fMinHz: null });
    expect(calls[0].url).not.toContain(KEY);
    expect(calls[2].url).toBe('http://127.0.0.1:4711/ipc/plugin%3Adialog%7Copen');
  });

  it.each([
    [422, '无法读取文件 /x.bin: No such file or directory'],
    [400, 'invalid args `path` for command `parse_file`: command parse_file missing required key path'],
    [404, 'Command parse_fil not found'],
    [403, 'request refused: missing or wrong X-Nerovix-Key'],
  ])('rejects a %i with the error text unchanged', async (status, text) => {
    const { fetch } = scriptedFetch(
      () => new Response(text, { status, headers: { 'Content-Type': 'text/plain; charset=utf-8' } }),
    );
    const failure = await createTransport(windowEnv(fetch))
      .invokeCommand('parse_file', {})
      .catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CommandFailure);
    expect((failure as CommandFailure).text).toBe(text);
    expect((failure as CommandFailure).status).toBe(status);
    expect((failure as CommandFailure).command).toBe('parse_file');
  });

  it('sends raw bodies unchanged with their headers and returns raw answers as bytes', async () => {
    const bytes = new Uint8Array([0, 255, 10, 13, 0x7b]);
    const { fetch, calls } = scriptedFetch((url, init) =>
      url.endsWith('read_file_binary_cmd')
        ? new Response(bytes as BodyInit, { status: 200, headers: { 'Content-Type': 'application/octet-stream' } })
        : new Response(init.body as BodyInit, { status: 200, headers: { 'Content-Type': 'application/json' } }),
    );
    const t = createTransport(windowEnv(fetch));
    const chunk = new TextEncoder().encode('null');
    await expect(t.invokeRaw('append_atomic_file_chunk_cmd', chunk, { 'x-write-id': 'w-9-3' })).resolves.toBeNull();
    expect(calls[0].init.body).toEqual(chunk);
    expect(header(calls[0].init, 'Content-Type')).toBe('application/octet-stream');
    expect(header(calls[0].init, 'x-write-id')).toBe('w-9-3');
    expect(header(calls[0].init, KEY_HEADER)).toBe(KEY);

    expect(await t.invokeBinary('read_file_binary_cmd', { path: '/a' })).toEqual(bytes);
    expect(await t.invokeCommand('read_file_binary_cmd', { path: '/a' })).toEqual(bytes);
  });

  it('fails without a back end and without touching the network', async () => {
    const { fetch, calls } = scriptedFetch(() => new Response('{}'));
    const t = createTransport({ fetch, baseUrl: '', window: fakeWindow({}).win });
    expect(await t.connectIpc()).toBeNull();
    const failure = await t.invokeCommand('parse_file', {}).catch((e: unknown) => e);
    expect((failure as CommandFailure).text).toBe(NO_BACK_END);
    expect((failure as CommandFailure).status).toBe(0);
    expect(calls).toHaveLength(0);
  });
});

describe('browser pairing', () => {
  it('removes the code from the address first, trades it once and keeps the key for reloads', async () => {
    const storage = memoryStorage();
    const page = fakeWindow({ hash: `#pair=${CODE}`, storage });
    const { fetch, calls } = scriptedFetch((url, init) => {
      if (url.endsWith('/pair')) {
        expect(page.replaced).toEqual(['/']); // gone from the address bar before the request
        expect(init.body).toBe(CODE);
        return new Response(JSON.stringify({ key: KEY, mode: 'browser' }), { status: 200 });
      }
      return new Response('"0.6.5"', { status: 200 });
    });
    const t = createTransport({ fetch, baseUrl: '', window: page.win });
    const [a, b] = await Promise.all([t.connectIpc(), t.connectIpc()]);
    expect(a).toEqual({ key: KEY, mode: 'browser', nativeDialogs: false });
    expect(b).toBe(a);
    await t.invokeCommand('plugin:app|version');
    expect(calls.filter((c) => c.url.endsWith('/pair'))).toHaveLength(1);
    expect(header(calls[1].init, KEY_HEADER)).toBe(KEY);

    // A reload of the same tab: no code in the address any more, the key comes from the tab's storage.
    const reload = scriptedFetch(() => new Response('null'));
    const again = createTransport({ fetch: reload.fetch, baseUrl: '', window: fakeWindow({ storage }).win });
    expect(await again.connectIpc()).toEqual({ key: KEY, mode: 'browser', nativeDialogs: false });
    expect(reload.calls).toHaveLength(0);
  });

  it.each([
    ['a refused code', `#pair=${CODE}`, 403],
    ['a code that is not hex', '#pair=<script>', 200],
  ])('ends without a back end on %s', async (_label, hash, status) => {
    const { fetch } = scriptedFetch(() => new Response(JSON.stringify({ key: KEY }), { status }));
    const t = createTransport({ fetch, baseUrl: '', window: fakeWindow({ hash }).win });
    expect(await t.connectIpc()).toBeNull();
  });
});

describe('event stream', () => {
  const frames =
    ': connected\n\n' +
    'event: matlab-drt-progress\ndata: {"message":"第 1/2 个谱"}\n\n' +
    ': ping\n\n' +
    'event: window-file-drop\r\ndata: {"type":"drop",\r\ndata: "paths":["/a b.mpt"]}\r\n\r\n' +
    'event: note\ndata: not json\n\n';
  const expected = [
    { event: 'matlab-drt-progress', payload: { message: '第 1/2 个谱' } },
    { event: 'window-file-drop', payload: { type: 'drop', paths: ['/a b.mpt'] } },
    { event: 'note', payload: 'not json' },
  ];

  it('parses the same events wherever the text is cut', () => {
    for (let cut = 0; cut <= frames.length; cut += 1) {
      const parser = new EventStreamParser();
      const events = [...parser.push(frames.slice(0, cut)), ...parser.push(frames.slice(cut))];
      expect(events, `cut at ${cut}`).toEqual(expected);
    }
  });

  it('shares one authenticated stream among listeners, reconnects, and closes with the last listener', async () => {
    const encoder = new TextEncoder();
    const signals: AbortSignal[] = [];
    let connection = 0;
    const { fetch, calls } = scriptedFetch((_url, init) => {
      signals.push(init.signal as AbortSignal);
      connection += 1;
      const text =
        connection === 1
          ? 'event: a\ndata: 1\n\nevent: b\ndata: {"x":2}\n\n' // then the connection ends
          : 'event: a\ndata: 3\n\n';
      const body = new ReadableStream<Uint8Array>({
        start(controller) {
          controller.enqueue(encoder.encode(text));
          if (connection === 1) controller.close();
        },
      });
      return new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } });
    });
    const t = createTransport(windowEnv(fetch, { reconnectDelayMs: () => 0 }));
    const seenA: unknown[] = [];
    const seenB: unknown[] = [];
    const offA = t.listenEvent('a', (p) => seenA.push(p));
    const offB = t.listenEvent('b', (p) => seenB.push(p));
    await vi.waitFor(() => expect(seenA).toEqual([1, 3]));
    expect(seenB).toEqual([{ x: 2 }]);
    expect(calls).toHaveLength(2);
    for (const c of calls) {
      expect(c.url).toBe('http://127.0.0.1:4711/events');
      expect(header(c.init, KEY_HEADER)).toBe(KEY);
    }
    offA();
    expect(signals[1].aborted).toBe(false);
    offB();
    expect(signals[1].aborted).toBe(true);
  });
});

describe('the command worker', () => {
  const REQUEST: OffThreadRequest = { url: 'http://127.0.0.1:4711/ipc/fit_batch_with_specs_cmd', headers: {}, json: { specs: [] } };

  /** A stand-in worker: answers each request after `answerAfter` ms, or fails when told. */
  class StandIn {
    onmessage: ((e: { data: unknown }) => void) | null = null;
    onerror: ((e: { preventDefault(): void }) => void) | null = null;
    onmessageerror: (() => void) | null = null;
    posted: unknown[] = [];
    terminated = false;
    postMessage(message: { id: number; request: OffThreadRequest }) {
      this.posted.push(structuredClone(message));
    }
    answer(index: number, value: unknown) {
      const { id } = this.posted[index] as { id: number };
      this.onmessage?.({ data: { id, reply: { ok: true, value } } });
    }
    fail() {
      this.onerror?.({ preventDefault() {} });
    }
    terminate() {
      this.terminated = true;
    }
  }

  it('answers requests by their ids, whatever order the answers come in', async () => {
    const w = new StandIn();
    const run = workerRunner(() => w as unknown as Worker);
    const first = run(REQUEST);
    const second = run({ ...REQUEST, json: { specs: [1] } });
    w.answer(1, 'second');
    w.answer(0, 'first');
    expect(await first).toEqual({ ok: true, value: 'first' });
    expect(await second).toEqual({ ok: true, value: 'second' });
  });

  it('a worker that never ran leaves its requests to the page; one that ran fails them like a lost connection', async () => {
    const dead = new StandIn();
    const neverRan = workerRunner(() => dead as unknown as Worker);
    const lost = neverRan(REQUEST);
    dead.fail();
    await expect(lost).rejects.toBeInstanceOf(OffThreadUnavailable);
    await expect(neverRan(REQUEST)).rejects.toBeInstanceOf(OffThreadUnavailable);
    expect(dead.terminated).toBe(true);

    const w = new StandIn();
    const ran = workerRunner(() => w as unknown as Worker);
    const answered = ran(REQUEST);
    const held = ran(REQUEST);
    w.answer(0, null);
    await answered;
    w.fail();
    const failure = await held.catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(failure).not.toBeInstanceOf(OffThreadUnavailable);
    await expect(ran(REQUEST)).rejects.toBeInstanceOf(OffThreadUnavailable);
  });

  it('the transport sends from this thread what the worker cannot take, and never twice what it sent', async () => {
    const { fetch, calls } = scriptedFetch(() => new Response('{"ok":1}', { status: 200, headers: { 'Content-Type': 'application/json' } }));
    let offered = 0;
    const t = createTransport({
      ...windowEnv(fetch),
      offThread: async () => {
        offered += 1;
        throw new OffThreadUnavailable('no worker');
      },
    });
    expect(await t.invokeCommand('parse_folder', { dir: '/d' })).toEqual({ ok: 1 });
    expect(offered).toBe(1);
    expect(calls).toHaveLength(1);

    // Only the commands chosen go through the worker; the others are sent from this thread.
    const chosen = createTransport({ ...windowEnv(fetch), sendsOffThread: (name) => name === 'parse_folder', offThread: async () => ({ ok: true, value: 'worker' }) });
    expect(await chosen.invokeCommand('parse_folder', { dir: '/d' })).toBe('worker');
    expect(await chosen.invokeCommand('plugin:dialog|save', {})).toEqual({ ok: 1 });
    expect(calls).toHaveLength(2);

    const lostT = createTransport({ ...windowEnv(fetch), offThread: async () => Promise.reject(new Error('command worker failed')) });
    const failure = await lostT.invokeCommand('append_atomic_file_chunk_cmd', {}).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CommandFailure);
    expect((failure as CommandFailure).status).toBe(0);
    expect(calls).toHaveLength(2);
  });
});
