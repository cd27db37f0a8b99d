// Which analysed curves are shown and exported. A known-id set remembers every file seen before, so
// a newly analysed file appears even when every other one was hidden, while a hidden file stays
// hidden through re-analysis. The same sets drive the series bars of the DCR, GITT and report pages
// and the selected-curves export selection.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

export interface VisibilityState {
  known: ReadonlySet<string>;
  visible: ReadonlySet<string>;
}

export const EMPTY_VISIBILITY: VisibilityState = { known: new Set(), visible: new Set() };

/** Available ids that are stored as visible or not yet known, in the available order. */
export function effectiveVisible(state: VisibilityState, available: readonly string[]): string[] {
  return available.filter((id) => state.visible.has(id) || !state.known.has(id));
}

export function sameSet(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  if (a.size !== b.size) return false;
  for (const v of a) if (!b.has(v)) return false;
  return true;
}

/**
 * After the available ids change: the known set becomes the available ids and the stored visible
 * set the effective one. Nothing is forgotten while a known file is being re-analysed (it is briefly
 * not available, and forgetting it would show it again once its new result arrives).
 */
export function reconcileVisibility(state: VisibilityState, available: readonly string[], reanalysing: ReadonlySet<string>): VisibilityState {
  for (const id of reanalysing) if (state.known.has(id) && !available.includes(id)) return state;
  const known = new Set(available);
  const visible = new Set(effectiveVisible(state, available));
  if (sameSet(known, state.known) && sameSet(visible, state.visible)) return state;
  return { known, visible };
}

export type VisibilityAction =
  | { kind: 'toggle'; id: string }
  | { kind: 'solo'; id: string }
  | { kind: 'select_all' }
  | { kind: 'invert' };

/** The file an id belongs to: an available id itself, or "{id}:…" (a polarity or branch series). */
export function fileOfId(id: string, available: readonly string[]): string | null {
  if (available.includes(id)) return id;
  return available.find((a) => id.startsWith(`${a}:`)) ?? null;
}

/** The visible ids after an action of the series bar or a chart legend. */
export function applyVisibilityAction(visible: readonly string[], available: readonly string[], action: VisibilityAction): string[] {
  const current = new Set(visible.filter((id) => available.includes(id)));
  switch (action.kind) {
    case 'select_all':
      return [...available];
    case 'invert':
      return available.filter((id) => !current.has(id));
    case 'toggle': {
      const file = fileOfId(action.id, available);
      if (file === null) return available.filter((id) => current.has(id));
      if (current.has(file)) current.delete(file);
      else current.add(file);
      return available.filter((id) => current.has(id));
    }
    case 'solo': {
      const file = fileOfId(action.id, available);
      if (file === null) return available.filter((id) => current.has(id));
      if (current.size === 1 && current.has(file)) return [...available];
      return [file];
    }
  }
}

/** Hidden ids of a chart: hidden files and, for each, "{id}:{suffix}" of its polarity or branch series. */
export function hiddenSeriesIds(available: readonly string[], visible: readonly string[], suffixes: (id: string) => readonly string[] = () => []): Set<string> {
  const shown = new Set(visible);
  const out = new Set<string>();
  for (const id of available) {
    if (shown.has(id)) continue;
    out.add(id);
    for (const s of suffixes(id)) out.add(`${id}:${s}`);
  }
  return out;
}

/** " (k/n)" on export buttons while fewer than all curves are selected in selected-curves mode. */
export function countSuffix(mode: 'selected_curves' | 'all_analyzed', selected: number, available: number): string {
  return mode === 'selected_curves' && selected < available ? ` (${selected}/${available})` : '';
}

export interface CurveVisibility {
  available: readonly string[];
  visible: readonly string[];
  visibleSet: ReadonlySet<string>;
  act(action: VisibilityAction): string[];
}

/**
 * The visibility of one page's curves. `resetKey` (the project epoch and whether any dataset is
 * loaded) clears the known and visible sets.
 */
export function useCurveVisibility(available: readonly string[], reanalysing: ReadonlySet<string>, resetKey: string): CurveVisibility {
  const [state, setState] = useState<VisibilityState>(EMPTY_VISIBILITY);
  const [lastReset, setLastReset] = useState(resetKey);
  let current = state;
  if (lastReset !== resetKey) {
    current = EMPTY_VISIBILITY;
    setLastReset(resetKey);
    setState(EMPTY_VISIBILITY);
  }
  const availableKey = available.join('\u0001');
  const reanalysingKey = [...reanalysing].join('\u0001');
  useEffect(() => {
    setState((s) => reconcileVisibility(s, available, reanalysing));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [availableKey, reanalysingKey]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const visible = useMemo(() => effectiveVisible(current, available), [current, availableKey]);
  const visibleRef = useRef(visible);
  visibleRef.current = visible;
  const availableRef = useRef(available);
  availableRef.current = available;
  const act = useCallback((action: VisibilityAction) => {
    const next = applyVisibilityAction(visibleRef.current, availableRef.current, action);
    setState({ known: new Set(availableRef.current), visible: new Set(next) });
    return next;
  }, []);
  const visibleSet = useMemo(() => new Set(visible), [visible]);
  return { available, visible, visibleSet, act };
}

/** What an export of one scope takes: the selected DCR and GITT ids and their counts. */
export interface CurveExportSelection {
  selectionMode: 'selected_curves' | 'all_analyzed';
  dcrIds: string[];
  gittIds: string[];
  dcrAvailable: number;
  gittAvailable: number;
  dcrCount: number;
  gittCount: number;
  total: number;
  hasPendingGitt: boolean;
}

/**
 * The export selection: in selected-curves mode the analysed files that are visible, otherwise every
 * analysed file. The GITT part is pending while a selected (or, for all files, any) GITT file waits
 * for its recipe or its analysis.
 */
export function curveExportSelection(
  mode: 'selected_curves' | 'all_analyzed',
  dcr: { available: readonly string[]; visible: readonly string[] },
  gitt: { available: readonly string[]; visible: readonly string[] },
  gittFiles: readonly { id: string; ready: boolean; pending: boolean }[],
): CurveExportSelection {
  const pick = (c: { available: readonly string[]; visible: readonly string[] }) =>
    mode === 'all_analyzed' ? [...c.available] : c.available.filter((id) => c.visible.includes(id));
  const dcrIds = pick(dcr);
  const gittIds = pick(gitt);
  const considered = mode === 'all_analyzed' ? gittFiles : gittFiles.filter((f) => gittIds.includes(f.id));
  return {
    selectionMode: mode,
    dcrIds,
    gittIds,
    dcrAvailable: dcr.available.length,
    gittAvailable: gitt.available.length,
    dcrCount: dcrIds.length,
    gittCount: gittIds.length,
    total: dcrIds.length + gittIds.length,
    hasPendingGitt: considered.some((f) => !f.ready || f.pending),
  };
}
