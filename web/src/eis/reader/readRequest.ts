// One impedance file read on request: what the reader worker runs, and the page where no worker can.
import { parseEisBytesInBrowser, type ReadResult } from './plainWebReader';

export const EIS_READER_WORKER_NAME = 'eis-file-reader';

export type EisReadRequest = { requestId: number; fileName: string; data: Uint8Array | Blob };

/** The read, or the text of what the reader threw (a refused technique). */
export type EisReadReply = { requestId: number; read: ReadResult } | { requestId: number; thrown: string };

const bytesOf = async (data: Uint8Array | Blob) => (data instanceof Uint8Array ? data : new Uint8Array(await data.arrayBuffer()));

export async function handleEisReadRequest(request: EisReadRequest): Promise<EisReadReply> {
  try {
    return { requestId: request.requestId, read: parseEisBytesInBrowser(request.fileName, await bytesOf(request.data)) };
  } catch (error) {
    return { requestId: request.requestId, thrown: error instanceof Error ? error.message : String(error) };
  }
}

