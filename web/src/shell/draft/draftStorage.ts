// The autosaved drafts in the web view's database: the running session's under "latest", and
// drafts of earlier sessions not yet restored or discarded under "kept:<time>". Every operation
// opens the database, runs one transaction and closes it; without a usable database each one
// fails, and the caller treats that as "no draft".
export const DRAFT_DB_NAME = 'vqx.autodraft.v1';
export const DRAFT_STORE = 'workbench_drafts';
export const DRAFT_KEY = 'latest';
/** Keys of kept drafts start with this. */
export const KEPT_DRAFT_PREFIX = 'kept:';

export interface AutodraftRecord {
  savedAtIso: string;
  summaryText: string;
  archiveBytes: Uint8Array;
}

export interface DraftStorage {
  read(key?: string): Promise<unknown>;
  write(record: AutodraftRecord, key?: string): Promise<void>;
  remove(key?: string): Promise<void>;
  /** The keys of every stored draft (only "latest" where the storage knows no others). */
  keys?(): Promise<string[]>;
}

function openDb(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = factory.open(DRAFT_DB_NAME, 1);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(DRAFT_STORE)) request.result.createObjectStore(DRAFT_STORE);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('indexedDB open failed'));
    request.onblocked = () => reject(new Error('indexedDB open blocked'));
  });
}

async function run<T>(
  factory: () => IDBFactory | undefined,
  mode: IDBTransactionMode,
  body: (store: IDBObjectStore) => IDBRequest | null,
): Promise<T> {
  const f = factory();
  if (!f) throw new Error('indexedDB unavailable');
  const db = await openDb(f);
  try {
    return await new Promise<T>((resolve, reject) => {
      const tx = db.transaction(DRAFT_STORE, mode);
      const request = body(tx.objectStore(DRAFT_STORE));
      tx.oncomplete = () => resolve((request?.result as T) ?? (undefined as T));
      tx.onerror = () => reject(tx.error ?? new Error('indexedDB transaction failed'));
      tx.onabort = () => reject(tx.error ?? new Error('indexedDB transaction aborted'));
    });
  } finally {
    db.close();
  }
}

export function indexedDbDraftStorage(factory: () => IDBFactory | undefined = () => globalThis.indexedDB): DraftStorage {
  return {
    read: (key = DRAFT_KEY) => run<unknown>(factory, 'readonly', (s) => s.get(key)),
    write: (record, key = DRAFT_KEY) => run<void>(factory, 'readwrite', (s) => s.put(record, key)),
    remove: (key = DRAFT_KEY) => run<void>(factory, 'readwrite', (s) => s.delete(key)),
    keys: async () => (await run<IDBValidKey[]>(factory, 'readonly', (s) => s.getAllKeys())).filter((k): k is string => typeof k === 'string'),
  };
}

/** The record when it is valid (a plain byte buffer is viewed as bytes), else null. */
export function validDraftRecord(value: unknown): AutodraftRecord | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.savedAtIso !== 'string' || typeof v.summaryText !== 'string') return null;
  let bytes: Uint8Array | null = null;
  if (v.archiveBytes instanceof Uint8Array) bytes = v.archiveBytes;
  else if (v.archiveBytes instanceof ArrayBuffer) bytes = new Uint8Array(v.archiveBytes);
  else if (ArrayBuffer.isView(v.archiveBytes)) {
    const view = v.archiveBytes as ArrayBufferView;
    bytes = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
  }
  if (!bytes || bytes.byteLength === 0) return null;
  return { savedAtIso: v.savedAtIso, summaryText: v.summaryText, archiveBytes: bytes };
}
