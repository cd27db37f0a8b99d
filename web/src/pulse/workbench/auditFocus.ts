// The audit focus: which DCR point or GITT pulse the user clicked, and what the audit drawer shows
// for it. A click on a DCR trend point, a pulse-list row or a pulse step of the voltage–time overview
// focuses that event; the GITT pages focus a pulse id.
import type { PulseAnalysisEntry } from '../science/analysisQueue';
import type { CfxComparativePulse, CfxProgramEvent } from '../science/cfxProfiles';
import type { GittPulseResult } from '../science/gittPulse';
import type { GittSequencePulse, GittSequenceProfile } from '../science/sequenceProfile';
import type { DcrEvent, DcrPoint } from './viewModel';

/** What the drawer focuses: a DCR event and metric, or a GITT pulse. */
export interface AuditFocus {
  eventKey?: string;
  metricKey?: string;
  pulseId?: string;
}

/**
 * How the pages open the drawer: the file's dataset id and, optionally, the item to focus. Without a
 * target the drawer shows the file only (the data page's detail button); `{ eventKey, metricKey }`
 * focuses a DCR point, `{ pulseId }` a GITT pulse.
 */
export type OpenAudit = (entryId: string, target?: AuditFocus) => void;

export interface FocusedGittSequenceEvent {
  sequenceProfile: GittSequenceProfile;
  pulseProfile: GittSequencePulse | null;
  programEvent: CfxProgramEvent | null;
  cfxPulse: CfxComparativePulse | null;
}

export interface ResolvedAuditFocus {
  focusedDcrPoint: { event: DcrEvent; point: DcrPoint } | null;
  focusedGittResult: GittPulseResult | null;
  focusedGittUniversalEvent: FocusedGittSequenceEvent | null;
}

/** The clicked items of the selected file: the batch event with that key and its metric's point; the GITT result and sequence pulse with that id. */
export function resolveAuditFocus(focus: AuditFocus | null, entry: PulseAnalysisEntry | null, dcrEvents: readonly DcrEvent[]): ResolvedAuditFocus {
  let focusedDcrPoint: ResolvedAuditFocus['focusedDcrPoint'] = null;
  if (focus?.eventKey !== undefined) {
    const event = dcrEvents.find((e) => e.eventKey === focus.eventKey);
    const point = event?.points.find((p) => p.key === focus.metricKey);
    if (event && point) focusedDcrPoint = { event, point };
  }
  const analysis = entry?.analysis ?? null;
  const pulseId = focus?.pulseId;
  const focusedGittResult = pulseId !== undefined && analysis ? (analysis.gittResults.find((r) => r.pulseId === pulseId) ?? null) : null;
  let focusedGittUniversalEvent: FocusedGittSequenceEvent | null = null;
  const profile = analysis?.gittSequenceProfile ?? null;
  if (profile) {
    const cfx = analysis?.cfxLiterature1200s ?? null;
    focusedGittUniversalEvent = {
      sequenceProfile: profile,
      pulseProfile: pulseId === undefined ? null : (profile.pulses.find((p) => p.pulseId === pulseId) ?? null),
      programEvent: pulseId === undefined || !cfx ? null : (cfx.programExecution.events.find((e) => e.sourcePulseId === pulseId) ?? null),
      cfxPulse: pulseId === undefined || !cfx ? null : (cfx.comparativeProfile.pulses.find((p) => p.sourcePulseId === pulseId) ?? null),
    };
  }
  return { focusedDcrPoint, focusedGittResult, focusedGittUniversalEvent };
}

/** The event of a trend point id "{eventKey}:{metricKey}" (event keys hold a NUL, never a metric key). */
export function dcrFocusOfPointId(pointId: string, events: readonly DcrEvent[]): { event: DcrEvent; metricKey: string } | null {
  for (const event of events) {
    if (pointId.startsWith(`${event.eventKey}:`)) return { event, metricKey: pointId.slice(event.eventKey.length + 1) };
  }
  return null;
}
