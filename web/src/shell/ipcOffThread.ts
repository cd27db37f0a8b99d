// Commands sent from a background worker: the argument object is turned into its JSON text there,
// and the answer is decoded and parsed there, so that a command carrying hundreds of spectra (a
// batch fit, a DRT run, the sweeps of a long file) never holds the page's thread while its text is
// built, sent or read. The page receives the parsed value. Nothing here knows a command.

export interface OffThreadRequest {
  /** The command's full address. */
  url: string;
  headers: Record<string, string>;
  /** The JSON argument object, or a raw body. */
  json?: unknown;
  raw?: Uint8Array | ArrayBuffer | Blob;
  /** The answer is bytes whatever its type says. */
  binary?: boolean;
}

export type OffThreadReply =
  | { ok: true; value: unknown }
  | { ok: true; bytes: ArrayBuffer }
  | { ok: false; status: number; text: string };

/** Sends one command and reads its answer; what the worker runs (and the page, where no worker can). */
export async function runOffThreadRequest(request: OffThreadRequest, fetcher: typeof fetch = fetch): Promise<OffThreadReply> {
  const body = request.raw !== undefined ? (request.raw as BodyInit) : JSON.stringify(request.json ?? {});
  let res: Response;
  try {
    res = await fetcher(request.url, { method: 'POST', headers: request.headers, body });
  } catch (err) {
    return { ok: false, status: 0, text: err instanceof Error ? err.message : String(err) };
  }
  if (!res.ok) return { ok: false, status: res.status, text: await res.text() };
  if (request.binary || (res.headers.get('Content-Type') ?? '').startsWith('application/octet-stream')) {
    return { ok: true, bytes: await res.arrayBuffer() };
  }
  const text = await res.text();
  return { ok: true, value: text === '' ? null : JSON.parse(text) };
}

type Envelope = { id: number; request: OffThreadRequest };
type ReplyEnvelope = { id: number; reply?: OffThreadReply; thrown?: string };

/** The worker's side: answers every request with its id, several at a time. */
export function serveOffThreadRequests(scope: { onmessage: ((e: MessageEvent<Envelope>) => void) | null; postMessage(m: unknown, transfer?: Transferable[]): void }): void {
  scope.onmessage = (event) => {
    const { id, request } = event.data;
    runOffThreadRequest(request).then(
      (reply) => scope.postMessage({ id, reply } satisfies ReplyEnvelope, 'bytes' in reply ? [reply.bytes] : []),
      (err: unknown) => scope.postMessage({ id, thrown: err instanceof Error ? err.message : String(err) } satisfies ReplyEnvelope),
    );
  };
}

/** Raised on the page when the worker could not take or answer a request (the caller sends it itself). */
export class OffThreadUnavailable extends Error {}

export type OffThreadRunner = (request: OffThreadRequest) => Promise<OffThreadReply>;

/**
 * The page's side: requests go to one worker, made on first use. A request the worker cannot take
 * (an argument that cannot be copied to it) rejects with `OffThreadUnavailable`, and so does every
 * request once the worker failed before ever answering (its script never ran, so nothing was
 * sent). A worker that fails after it has answered rejects what it still holds with an error, as a
 * lost connection would: those commands may have reached the back end and are not sent again.
 * After a failure no worker is used again.
 */
export function workerRunner(create: () => Worker): OffThreadRunner {
  let worker: Worker | null = null;
  let broken = false;
  let answered = false;
  let nextId = 1;
  const pending = new Map<number, { resolve: (r: OffThreadReply) => void; reject: (e: Error) => void }>();
  const failAll = () => {
    broken = true;
    worker?.terminate();
    worker = null;
    for (const p of pending.values()) p.reject(answered ? new Error('command worker failed') : new OffThreadUnavailable('command worker failed'));
    pending.clear();
  };
  return (request) =>
    new Promise<OffThreadReply>((resolve, reject) => {
      if (broken) {
        reject(new OffThreadUnavailable('command worker failed'));
        return;
      }
      try {
        if (worker === null) {
          worker = create();
          worker.onmessage = (event: MessageEvent<ReplyEnvelope>) => {
            const p = pending.get(event.data.id);
            if (!p) return;
            answered = true;
            pending.delete(event.data.id);
            if (event.data.reply) p.resolve(event.data.reply);
            else p.reject(new Error(event.data.thrown ?? 'command worker failed'));
          };
          worker.onerror = (event) => {
            event.preventDefault?.();
            failAll();
          };
          worker.onmessageerror = failAll;
        }
        const id = nextId++;
        pending.set(id, { resolve, reject });
        try {
          worker.postMessage({ id, request } satisfies Envelope);
        } catch {
          pending.delete(id);
          reject(new OffThreadUnavailable('argument cannot be handed to the command worker'));
        }
      } catch {
        failAll();
        reject(new OffThreadUnavailable('no command worker'));
      }
    });
}
