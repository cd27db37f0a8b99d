// @vitest-environment node
// Registering the workbenches: the program's list wires every module, and a list that would leave
// a module without its page or services is refused at start, naming the workbench.
import { describe, expect, it } from 'vitest';
import { WORKBENCHES } from '../../workbenches';
import { MODULE_IDS } from '../frame/modules';
import { workbenchLoaders, type WorkbenchList } from './descriptor';
import { workbenchServices } from './services';

const without = (id: string): WorkbenchList => WORKBENCHES.filter((d) => d.id !== id);

describe('the workbench list', () => {
  it("the program's list registers the five modules in rail order, each page fetched on demand", () => {
    expect(WORKBENCHES.map((d) => d.id)).toEqual(MODULE_IDS);
    const services = workbenchServices(WORKBENCHES);
    expect(Object.keys(services).sort()).toEqual(['cc', 'eis', 'kinetics']);
    expect(Object.keys(workbenchLoaders(WORKBENCHES))).toEqual(MODULE_IDS);
  });

  it.each([
    ['a missing page', () => workbenchLoaders(without('cross')), 'workbench "cross" is not registered'],
    ['a page registered twice', () => workbenchLoaders([...WORKBENCHES, WORKBENCHES[1]]), 'workbench "pulse" is registered twice'],
    ['missing services', () => workbenchServices(without('kinetics')), 'workbench "kinetics" is not registered with its services'],
    [
      'services left out',
      () => workbenchServices(WORKBENCHES.map((d) => (d.id === 'cc' ? { id: 'cc' as const } : d))),
      'workbench "cc" is not registered with its services',
    ],
    ['services registered twice', () => workbenchServices([...WORKBENCHES, WORKBENCHES[0]]), 'workbench "eis" is registered twice'],
  ])('refuses %s', (_label, register, message) => {
    expect(register).toThrow(message);
  });
});
