// The three parts of the session hub that other modules supply: the project file (save and open),
// the autosaved draft with the tuning undo history, and the routing of dropped or chosen files.
// Each is reached through one slot hook below, called by `useSessionHub` on every render; the
// services behind them are created once per store (../draft/sessionServices.ts).
import { useMemo, useSyncExternalStore } from 'react';
import { sessionServicesOf } from '../draft/sessionServices';
import type { AutodraftApi, ProjectFileApi, RoutingApi } from './sessionApis';
import type { SessionStore } from './sessionStore';

/** The autosaved draft and undo history of the session. */
export function useAutodraftSlot(store: SessionStore): AutodraftApi {
  const services = sessionServicesOf(store);
  const view = useSyncExternalStore(services.autodraft.subscribe, services.autodraft.view, services.autodraft.view);
  const undo = useSyncExternalStore(services.tuning.subscribe, services.tuning.view, services.tuning.view);
  return useMemo(() => services.autodraftApi(view, undo), [services, view, undo]);
}

/** Saving and opening whole sessions. */
export function useProjectFileSlot(store: SessionStore, autodraft: AutodraftApi): ProjectFileApi {
  void autodraft;
  return sessionServicesOf(store).projectApi;
}

/** Routing of native paths and browser files to the workbenches. */
export function useRoutingSlot(store: SessionStore, autodraft: AutodraftApi, project: ProjectFileApi): RoutingApi {
  void autodraft;
  void project;
  return sessionServicesOf(store).routingApi;
}
