// One slot per mounted workbench, in rail order. A slot, once created, stays in the page: the
// active one is shown ("display: contents"), the others are hidden, so a hidden workbench keeps its
// view state, workers and pending work. Each workbench's code is fetched on first mount.
import { Suspense, lazy, memo, useState, type ComponentType } from 'react';
import type { NotifyFn } from '../notify/toastModel';
import type { SessionHub } from '../hub/useSessionHub';
import { MODULE_IDS, type ModuleId } from './modules';
import { ModuleSkeleton } from './ModuleSkeleton';
import { bindWorkbenchProps, createBoundCallbacks, type WorkbenchPropsById } from './workbenchProps';

type Loader<K extends ModuleId> = () => Promise<{ default: ComponentType<WorkbenchPropsById[K]> }>;

const LOADERS: { [K in ModuleId]: Loader<K> } = {
  eis: () => import('../../eis/Workbench').then((m) => ({ default: m.EisWorkbench })),
  pulse: () => import('../../pulse/Workbench').then((m) => ({ default: m.PulseWorkbench })),
  cc: () => import('../../cc/Workbench').then((m) => ({ default: m.CcWorkbench })),
  kinetics: () => import('../../kinetics/Workbench').then((m) => ({ default: m.KineticsWorkbench })),
  cross: () => import('../../cross/Workbench').then((m) => ({ default: m.CrossModalWorkbench })),
};

/** Fetches every workbench's code now (tests wait on it rather than on a render's deadline). */
export async function preloadWorkbenches(): Promise<void> {
  await Promise.all(MODULE_IDS.map((id) => LOADERS[id]()));
}

// Lazy components are made once for the page, so each workbench's code is fetched once.
const WORKBENCHES = Object.fromEntries(
  MODULE_IDS.map((id) => [id, memo(lazy(LOADERS[id] as Loader<ModuleId>))]),
) as unknown as { [K in ModuleId]: ComponentType<WorkbenchPropsById[K]> };

export interface ModuleHostProps {
  activeModule: ModuleId;
  mountedModules: ReadonlySet<ModuleId>;
  session: SessionHub;
  onSwitchModule: (id: ModuleId) => void;
  onNotify: NotifyFn;
}

export function ModuleHost({ activeModule, mountedModules, session, onSwitchModule, onNotify }: ModuleHostProps) {
  const [callbacks] = useState(() => createBoundCallbacks(session.store, onSwitchModule));
  return (
    <>
      {MODULE_IDS.filter((id) => mountedModules.has(id)).map((id) => {
        const Workbench = WORKBENCHES[id] as ComponentType<WorkbenchPropsById[ModuleId]>;
        const active = id === activeModule;
        return (
          <div
            key={id}
            data-module={id}
            className={active ? 'vqx-view-panel' : undefined}
            style={{ display: active ? 'contents' : 'none' }}
          >
            <Suspense fallback={<ModuleSkeleton />}>
              <Workbench {...bindWorkbenchProps(id, session, callbacks, onNotify)} />
            </Suspense>
          </div>
        );
      })}
    </>
  );
}
