// Files picked for a kinetics import: their identity (so that importing the same file again
// replaces its dataset), reading browser files, and the desktop multi-file picker.
import { sha256Hex } from '../../shell/hash';
import { digestOffThread } from '../../shell/hashRequests';
import { pickFiles, readFileBinary } from '../../shell/bridge/dialogs';
import { failureText, hasNativeDialogs } from '../../shell/bridge/runtime';

export interface PickedFile {
  /** Native path, browser-supplied path, or a "picker-" identity made for the file. */
  name: string;
  displayName: string;
  bytes: Uint8Array;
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

/** Files at least this large are digested in a background worker, not on the page's thread. */
const WORKER_DIGEST_MIN_BYTES = 1 << 20;

/** The bytes' SHA-256 in hex; a large file's is computed by the digest worker (the same code). */
async function fileDigestHex(bytes: Uint8Array): Promise<string> {
  if (bytes.byteLength >= WORKER_DIGEST_MIN_BYTES) {
    try {
      return await digestOffThread({ requestId: 'picked-file', kind: 'sha256Hex', data: bytes });
    } catch {
      // Falls through to the page's own digest.
    }
  }
  return sha256Hex(bytes);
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
    let bytes: Uint8Array | null = null;
    let readError: string | null = null;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (err) {
      readError = failureText(err);
    }
    if (!isCurrent()) return null;
    const browserPath = bytes !== null && ((file.path ?? '').trim() || (file.webkitRelativePath ?? '').trim());
    const digest = bytes !== null && !browserPath ? await fileDigestHex(bytes) : undefined;
    if (!isCurrent()) return null;
    if (bytes === null) out.push({ name: file.name, displayName: file.name, bytes: new Uint8Array(0), readError: readError ?? '' });
    else out.push({ name: pickedFileIdentity(file, bytes, existing, used, digest), displayName: file.name, bytes });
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
