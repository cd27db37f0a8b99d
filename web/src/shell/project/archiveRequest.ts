// One project archive built on request: what the archive worker runs, and the page where no worker can.
import { buildUnifiedProjectArchive, type UnifiedProjectState } from './projectFile';
import { CodedError } from './zipCore';

export type ArchiveRequest = {
  state: UnifiedProjectState;
  pulseArchive: Blob | null | undefined;
  kineticsJson: string | null | undefined;
  keptPulseArchives: readonly Blob[];
};

/** The archive, or the refusal: a coded one (too large) or another failure's text. */
export type ArchiveReply = { blob: Blob } | { code: string } | { failure: string };

export async function handleArchiveRequest(request: ArchiveRequest): Promise<ArchiveReply> {
  try {
    return { blob: await buildUnifiedProjectArchive(request.state, request.pulseArchive, request.kineticsJson, request.keptPulseArchives) };
  } catch (error) {
    if (error instanceof CodedError) return { code: error.code };
    return { failure: error instanceof Error ? error.message : String(error) };
  }
}

