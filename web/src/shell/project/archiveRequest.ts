// One project archive built on request: what the archive worker runs, and the page where no worker can.
import { unpackNumberLists, type PackedNumberLists } from '../numberLists';
import { buildUnifiedProjectArchive, type UnifiedProjectState } from './projectFile';
import { CodedError } from './zipCore';

export type ArchiveRequest = {
  /** Null when the state travels in `statePacked`. */
  state: UnifiedProjectState | null;
  /**
   * The state with its long number lists (the spectra's columns) in one handed-over column: a
   * session of hundreds of spectra is not copied list by list on the page.
   */
  statePacked?: PackedNumberLists | null;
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
    const state = request.statePacked ? (unpackNumberLists(request.statePacked) as UnifiedProjectState) : request.state;
    if (state === null) throw new Error('project_state_missing');
    return { blob: await buildUnifiedProjectArchive(state, request.pulseArchive, kineticsJson, request.keptPulseArchives) };
  } catch (error) {
    if (error instanceof CodedError) return { code: error.code };
    return { failure: error instanceof Error ? error.message : String(error) };
  }
}
