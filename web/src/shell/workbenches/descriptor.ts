// How a workbench registers with the shell. Each workbench folder exports one descriptor: its
// module id, its page (fetched on its first mount, bound to the hub by the frame's props table)
// and, for the EIS, CC and kinetics workbenches, the services the hub, file routing, the project
// file and the undo history call (./services.ts). The application entry hands the list of all five
// to `AppShell`; the shell never imports a workbench.
import type { ComponentType } from 'react';
import { MODULE_IDS, type ModuleId } from '../frame/modules';
import type { WorkbenchPropsById } from '../frame/workbenchProps';
import type { WorkbenchServices } from './services';

type ServicesOf<K extends ModuleId> = K extends keyof WorkbenchServices
  ? { readonly services: WorkbenchServices[K] }
  : { readonly services?: undefined };

export type WorkbenchDescriptor<K extends ModuleId> = {
  readonly id: K;
  /** The workbench's page, fetched on its first mount. */
  load(): Promise<ComponentType<WorkbenchPropsById[K]>>;
} & ServicesOf<K>;

export type AnyWorkbenchDescriptor = { [K in ModuleId]: WorkbenchDescriptor<K> }[ModuleId];

/** The workbenches of the program, one descriptor per module id. */
export type WorkbenchList = readonly AnyWorkbenchDescriptor[];

export type WorkbenchLoaders = { readonly [K in ModuleId]: () => Promise<ComponentType<WorkbenchPropsById[K]>> };

/** Each module's page loader; every module id must be registered exactly once. */
export function workbenchLoaders(list: WorkbenchList): WorkbenchLoaders {
  const loaders: Partial<Record<ModuleId, () => Promise<unknown>>> = {};
  for (const descriptor of list) {
    if (loaders[descriptor.id]) throw new Error(`workbench "${descriptor.id}" is registered twice`);
    loaders[descriptor.id] = () => descriptor.load();
  }
  for (const id of MODULE_IDS) if (!loaders[id]) throw new Error(`workbench "${id}" is not registered`);
  return loaders as WorkbenchLoaders;
}
