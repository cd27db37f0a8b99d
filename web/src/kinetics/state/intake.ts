// Files picked for a kinetics import: their identity (so that importing the same file again
// replaces its dataset), reading browser files, and the desktop multi-file picker.
import { sha256Hex } from '../../shell/hash';
import { digestHandedBytes } from '../../shell/hashRequests';
import { pickFiles, readFileBinary } from '../../shell/bridge/dialogs';
import { failureText, hasNativeDialogs } from '../../shell/bridge/runtime';

export interface PickedFile {
  /** Native path, browser-supplied path, or a "picker-" identity made for the file. */
  name: string;
  displayName: string;
  bytes: Uint8Array;
  /** The SHA-256 (lower-case hex) of `bytes` when the reading computed it (a large picked file). */
  digest?: string;
  readError?: string;
}

export interface IdentifiedItem {
  contentSignature: string;
  fileName: string;
  sourcePath?: string | null;
}

export interface BrowserFileLike {
  name: string;
  path?: string;
  webkitRelativePath?: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

const bareLower = (text: string) => {
  const parts = text.split(/[\\/]/);
  return (parts[parts.length - 1] ?? '').trim().toLowerCase();
};
const slashed = (text: string) => text.trim().replace(/\\/g, '/');

export function pickedFileIdentity(
  file: Pick<BrowserFileLike, 'name' | 'path' | 'webkitRelativePath'>,
  bytes: Uint8Array,
  existing: readonly IdentifiedItem[],
  used: Set<string>,
  /** The bytes' SHA-256 in hex when already known. */
  digestHex?: string,
): string {
  const browserPath = (file.path ?? '').trim() || (file.webkitRelativePath ?? '').trim();
  if (browserPath) {
    used.add(slashed(browserPath).toLowerCase());
    return browserPath;
  }
  const h = digestHex ?? sha256Hex(bytes);
  const hCurve = sha256Hex(`${h}#curve-0`);
  const name = file.name;
  const bare = bareLower(name);
  const candidates: string[] = [];
  for (const item of existing) {
    if (item.contentSignature !== h && item.contentSignature !== hCurve) continue;
    if (bareLower(item.fileName) !== bare) continue;
    const identity = slashed((item.sourcePath ?? '').trim() || item.fileName);
    const lower = identity.toLowerCase();
    if (used.has(lower)) continue;
    if (identity.includes('/') && !lower.startsWith('picker-')) continue;
    if (candidates.some((c) => c.toLowerCase() === lower)) continue;
    candidates.push(identity);
  }
  if (candidates.length === 1) {
    used.add(candidates[0].toLowerCase());
    return candidates[0];
  }
  const taken = new Set<string>(used);
  for (const item of existing) taken.add(slashed((item.sourcePath ?? '').trim() || item.fileName).toLowerCase());
  const prefix = h.slice(0, 8);
  let identity = `picker-${prefix}/${name}`;
  for (let k = 2; taken.has(identity.toLowerCase()); k += 1) identity = `picker-${prefix}-${k}/${name}`;
  used.add(identity.toLowerCase());
  return identity;
}

/** Files at least this large are read and digested by a background worker, not on the page's thread. */
const WORKER_DIGEST_MIN_BYTES = 1 << 20;

/**
 * A large picked file read and digested by the digest worker (its bytes never pass through the
 * page's thread; the same digest code); null when that is not possible or failed, and the page
 * then reads the file itself.
 */
async function readLargeFileInWorker(file: BrowserFileLike): Promise<{ digest: string; bytes: Uint8Array } | null> {
  if (typeof Blob === 'undefined' || !(file instanceof Blob) || file.size < WORKER_DIGEST_MIN_BYTES) return null;
  try {
    return await digestHandedBytes(file);
  } catch {
    return null;
  }
}

/** Reads the files in order; a false still-current answer after any read abandons the batch. */
export async function readPickedBrowserFiles(
  files: readonly BrowserFileLike[],
  existing: readonly IdentifiedItem[],
  isCurrent: () => boolean,
): Promise<PickedFile[] | null> {
  const used = new Set<string>();
  const out: PickedFile[] = [];
  for (const file of files) {
    const browserPath = (file.path ?? '').trim() || (file.webkitRelativePath ?? '').trim();
    const read = browserPath ? null : await readLargeFileInWorker(file);
    let bytes: Uint8Array | null = read?.bytes ?? null;
    let readError: string | null = null;
    if (read === null) {
      try {
        bytes = new Uint8Array(await file.arrayBuffer());
      } catch (err) {
        readError = failureText(err);
      }
    }
    if (!isCurrent()) return null;
    if (bytes === null) out.push({ name: file.name, displayName: file.name, bytes: new Uint8Array(0), readError: readError ?? '' });
    else {
      const picked: PickedFile = { name: pickedFileIdentity(file, bytes, existing, used, read?.digest), displayName: file.name, bytes };
      if (read !== null) picked.digest = read.digest;
      out.push(picked);
    }
  }
  return out;
}

export interface KineticsFileFilter {
  name: string;
  extensions: string[];
}

/** The desktop picker's files; "fallback_input" outside the desktop program; null when cancelled or stale. */
export async function pickKineticsFilesNative(
  filters: KineticsFileFilter[],
  isCurrent: () => boolean,
): Promise<PickedFile[] | null | 'fallback_input'> {
  if (!hasNativeDialogs()) return 'fallback_input';
  const paths = await pickFiles(filters);
  if (!paths || paths.length === 0 || !isCurrent()) return null;
  const out: PickedFile[] = [];
  for (const path of paths) {
    const displayName = path.split(/[\\/]/).pop() ?? path;
    try {
      const bytes = await readFileBinary(path);
      if (!isCurrent()) return null;
      out.push({ name: path, displayName, bytes });
    } catch (err) {
      if (!isCurrent()) return null;
      out.push({ name: path, displayName, bytes: new Uint8Array(0), readError: failureText(err) });
    }
  }
  return out;
}
