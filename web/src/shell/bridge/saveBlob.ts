// Saving a file that the front end built (workbook, table, figure, project). In the program's window
// the user picks the target in the native save dialog and the bytes travel to the back end's atomic
// write in raw chunks: the target changes only when the finish succeeds, so a failed or abandoned
// save leaves it as it was. Elsewhere the browser downloads the file.
import { saveFileDialog } from './dialogs';
import { hasNativeDialogs, invokeCommand } from './runtime';

export const DEFAULT_SAVE_CHUNK_BYTES = 4_194_304;
export const MIN_SAVE_CHUNK_BYTES = 4096;

export type SaveProgress = (writtenBytes: number, totalBytes: number) => void;
/** Answers true while the caller still wants the result. */
export type StillWanted = () => boolean;

/** The browser download of `blob` under `fileName`. */
export function downloadBlob(fileName: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
}

/** The save dialog's one filter for `fileName`: the extension after the last ".", or "*". */
export function saveFilterFor(fileName: string, filterName?: string): { name: string; extensions: string[] } {
  const dot = fileName.lastIndexOf('.');
  const extension = dot >= 0 ? fileName.slice(dot + 1) : '*';
  return { name: filterName && filterName !== '' ? filterName : extension.toUpperCase(), extensions: [extension] };
}

function asBlob(data: Blob | Uint8Array | ArrayBuffer): Blob {
  return data instanceof Blob ? data : new Blob([data as BlobPart]);
}

async function abortQuietly(writeId: string): Promise<void> {
  try {
    await invokeCommand('abort_atomic_file_write_cmd', { writeId });
  } catch {
    /* the abort's own failure changes nothing for the caller */
  }
}

/**
 * Where a save goes: the path the user picks in the native save dialog, or, without native
 * dialogs, the download's file name. Null when the dialog was cancelled.
 */
export async function pickSaveTarget(fileName: string, filterName?: string): Promise<string | null> {
  if (!hasNativeDialogs()) return fileName;
  return saveFileDialog({ defaultPath: fileName, filters: [saveFilterFor(fileName, filterName)] });
}

/**
 * Writes `data` to a target `pickSaveTarget` answered (downloads it in the browser). Answers the
 * saved path, or null when `isStillWanted` turned false. A failure after the write began aborts
 * the write and is passed on unchanged.
 */
export async function writeBlobToTarget(
  target: string,
  data: Blob | Uint8Array | ArrayBuffer,
  chunkBytes: number = DEFAULT_SAVE_CHUNK_BYTES,
  onProgress?: SaveProgress,
  isStillWanted?: StillWanted,
): Promise<string | null> {
  if (isStillWanted && !isStillWanted()) return null;
  return writeChunks(target, asBlob(data), chunkBytes, onProgress, isStillWanted);
}

async function writeChunks(
  target: string,
  blob: Blob,
  chunkBytes: number,
  onProgress?: SaveProgress,
  isStillWanted?: StillWanted,
): Promise<string | null> {
  const wanted = () => (isStillWanted ? isStillWanted() : true);
  if (!hasNativeDialogs()) {
    downloadBlob(target, blob);
    return target;
  }
  const requested = Math.trunc(Number(chunkBytes));
  const chunk = Math.max(MIN_SAVE_CHUNK_BYTES, Number.isFinite(requested) ? requested : DEFAULT_SAVE_CHUNK_BYTES);
  const writeId = await invokeCommand<string>('begin_atomic_file_write_cmd', { targetPath: target });
  try {
    const size = blob.size;
    for (let offset = 0; offset < size; offset += chunk) {
      if (!wanted()) {
        await abortQuietly(writeId);
        return null;
      }
      const end = Math.min(offset + chunk, size);
      const bytes = new Uint8Array(await blob.slice(offset, end).arrayBuffer());
      await invokeCommand('append_atomic_file_chunk_cmd', bytes, { headers: { 'x-write-id': writeId } });
      onProgress?.(Math.min(offset + bytes.byteLength, size), size);
    }
    if (!wanted()) {
      await abortQuietly(writeId);
      return null;
    }
    return await invokeCommand<string>('finish_atomic_file_write_cmd', { writeId });
  } catch (error) {
    await abortQuietly(writeId);
    throw error;
  }
}

/**
 * Saves `data` under a name the user picks (desktop) or downloads it (browser). Answers the saved
 * path (the file name in the browser), or null when the dialog was cancelled or `isStillWanted`
 * turned false. A failure after the write began aborts the write and is passed on unchanged.
 */
export async function saveBlobAtomically(
  fileName: string,
  data: Blob | Uint8Array | ArrayBuffer,
  filterName?: string,
  chunkBytes: number = DEFAULT_SAVE_CHUNK_BYTES,
  onProgress?: SaveProgress,
  isStillWanted?: StillWanted,
): Promise<string | null> {
  const wanted = () => (isStillWanted ? isStillWanted() : true);
  if (!wanted()) return null;
  const target = await pickSaveTarget(fileName, filterName);
  if (target === null || !wanted()) return null;
  return writeChunks(target, asBlob(data), chunkBytes, onProgress, isStillWanted);
}
