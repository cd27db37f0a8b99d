// A pulse project as it crosses from the storage worker to the page after an open. Datasets of
// VIEWED_ROWS rows or more go packed, their buffers handed over: cloned, 700,000 row objects would
// be decoded on the page in one piece. The page reads such rows through views, and takes over what
// the worker's recognition found in them.
import { isPackedRows, packedTransferables, packRows, rowsForPage, VIEWED_ROWS } from '../canonical/rowTransfer';
import { packedClassificationFacts } from '../canonical/packedRecognition';
import { adoptClassificationFacts } from '../science/classification';
import type { ProjectWorkerReply } from './projectTypes';

/** The worker's message for a reply, and the buffers to hand over with it. */
export function projectReplyToWire(reply: ProjectWorkerReply, viewedFrom = VIEWED_ROWS): { message: ProjectWorkerReply; transfer: ArrayBuffer[] } {
  const result = reply.result;
  if (result === null || result.action !== 'open') return { message: reply, transfer: [] };
  const packedRows = result.project.datasets.map((d) => (d.canonical.rows.length >= viewedFrom ? packRows(d.canonical.rows) : null));
  if (packedRows.every((p) => p === null)) return { message: reply, transfer: [] };
  const datasets = result.project.datasets.map((d, i) => (packedRows[i] === null ? d : { ...d, canonical: { ...d.canonical, rows: [] } }));
  // Recognised here too, so that the page need not walk the large datasets' rows for it.
  const recognized = result.project.datasets.map((d, i) => {
    const packed = packedRows[i];
    return packed === null ? null : (packedClassificationFacts(d.canonical, packed) ?? null);
  });
  const transfer = packedRows.flatMap((p) => (p === null ? [] : packedTransferables(p)));
  return { message: { ...reply, result: { action: 'open', project: { ...result.project, datasets } }, packedRows, recognized }, transfer };
}

/** The reply again from the worker's message; packed rows are read through views made in slices. */
export async function projectReplyFromWire(message: ProjectWorkerReply, viewedFrom = VIEWED_ROWS): Promise<ProjectWorkerReply> {
  const { packedRows, recognized, ...reply } = message;
  const result = reply.result;
  if (!Array.isArray(packedRows) || result === null || result.action !== 'open') return reply;
  const datasets = await Promise.all(
    result.project.datasets.map(async (d, i) => {
      const packed = packedRows[i];
      if (!isPackedRows(packed)) return d;
      const canonical = { ...d.canonical, rows: await rowsForPage(packed, viewedFrom) };
      if (Array.isArray(recognized)) adoptClassificationFacts(canonical, recognized[i]);
      return { ...d, canonical };
    }),
  );
  return { ...reply, result: { action: 'open', project: { ...result.project, datasets } } };
}
