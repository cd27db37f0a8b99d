// One project archive built on request: what the archive worker runs, and the page where no worker can.
import { unpackNumberLists, type PackedNumberLists } from '../numberLists';
import { buildUnifiedProjectArchive, type UnifiedProjectState } from './projectFile';
import { CodedError } from './zipCore';

export type ArchiveRequest = {
  state: UnifiedProjectState;
  pulseArchive: Blob | null | undefined;
  kineticsJson: string | null | undefined;
  /**
   * The kinetics state itself, its long number lists in one handed-over column: written as JSON
   * text here, in place of `kineticsJson` (the same text the page's JSON.stringify gives).
   */
  kineticsPacked?: PackedNumberLists | null;
  keptPulseArchives: readonly Blob[];
};

/** The archive, or the refusal: a coded one (too large) or another failure's text. */
export type ArchiveReply = { blob: Blob } | { code: string } | { failure: string };

export async function handleArchiveRequest(request: ArchiveRequest): Promise<ArchiveReply> {
  try {
    const kineticsJson = request.kineticsPacked ? JSON.stringify(unpackNumberLists(request.kineticsPacked)) : request.kineticsJson;
    return { blob: await buildUnifiedProjectArchive(request.state, request.pulseArchive, kineticsJson, request.keptPulseArchives) };
  } catch (error) {
    if (error instanceof CodedError) return { code: error.code };
    return { failure: error instanceof Error ? error.message : String(error) };
  }
}
