import { describe, expect, it } from 'vitest';
import { createCaDemoTransient } from '../demo/transferenceDemo';
import {
  createEmptyKineticsState,
  hasAnyKineticsData,
  normalizeKineticsPersistedState,
  parseKineticsStateText,
  pruneCvOverrides,
  readKineticsPersistedState,
} from './kineticsState';
import { pickedFileIdentity } from './intake';
import { sha256Hex } from '../../shell/hash';

const cyc = (id: string, sig: string) => ({ schemaVersion: 'cycling-dataset-v1', datasetId: id, fileName: `${id}.csv`, sourcePath: '', contentSignature: sig, branches: [] });

describe('normalizeKineticsPersistedState', () => {
  it.each([
    ['not an object', 42, 'cycling'],
    ['unknown tab', { activeSubTab: 'ecsa' }, 'cycling'],
    ['known tab', { activeSubTab: 'pitt' }, 'pitt'],
  ])('%s opens on the right tab', (_l, value, tab) => {
    const s = normalizeKineticsPersistedState(value);
    expect(s.activeSubTab).toBe(tab);
    expect(s.schemaVersion).toBe('nerovix_kinetics_v1');
  });

  it('drops malformed entries and stale settings; selection falls back to the first dataset', () => {
    const s = normalizeKineticsPersistedState({
      cyclingDatasets: [cyc('a', 'sa'), { datasetId: 7, branches: [] }, cyc('b', 'sb')],
      cyclingSettingsById: { a: { datasetId: 'a', contentSignature: 'OLD', config: { activeMassMg: 3 } }, b: { datasetId: 'b', contentSignature: 'sb', config: { activeMassMg: 5 } } },
      selectedCyclingId: 'gone',
      cvCurves: [{ curveId: 'c1', cycles: [], contentSignature: 'x' }, { curveId: 'c2' }],
      cvScanRateOverrides: { c1: { contentSignature: 'x', scanRateMvPerS: '5' }, c9: { contentSignature: 'x' }, c1b: 3 },
    });
    expect(s.cyclingDatasets.map((d) => d.datasetId)).toEqual(['a', 'b']);
    expect(Object.keys(s.cyclingSettingsById)).toEqual(['b']);
    expect(s.cyclingSettingsById.b.config.activeMassMg).toBe(5);
    expect(s.selectedCyclingId).toBe('a');
    expect(s.cvCurves).toHaveLength(1);
    expect(Object.keys(s.cvScanRateOverrides)).toEqual(['c1']);
  });

  it.each([
    ['legacy null area', { electrodeAreaCm2: null }, { overrideHeaderArea: false, disableHeaderlessAreaFallback: true, electrodeAreaCm2: null }],
    ['legacy zero area', { electrodeAreaCm2: 0 }, { overrideHeaderArea: false, disableHeaderlessAreaFallback: true, electrodeAreaCm2: null }],
    ['area without flag', { electrodeAreaCm2: 0.5 }, { overrideHeaderArea: true, disableHeaderlessAreaFallback: false, electrodeAreaCm2: 0.5 }],
    ['flag false', { overrideHeaderArea: false, electrodeAreaCm2: 0.5 }, { overrideHeaderArea: false, electrodeAreaCm2: 0.196 }],
    ['symmetric default', { reaction: 'symmetric_cell' }, { electrodeAreaCm2: 1.131, activeMassMg: null }],
    ['bad reaction', { reaction: 'XYZ' }, { reaction: 'OER', activeMassMg: 0.1 }],
    ['legacy null mass', { activeMassMg: null }, { overrideHeaderMass: false, disableHeaderlessMassFallback: true, activeMassMg: null }],
  ])('polarization config: %s', (_l, stored, expected) => {
    expect(normalizeKineticsPersistedState({ polarizationConfig: stored }).polarizationConfig).toMatchObject(expected);
  });

  it('a typed bias on a file without a detected bias survives only when confirmed', () => {
    const d = { ...createCaDemoTransient(), detectedDeltaVMv: null };
    const settings = (confirmed: boolean) =>
      normalizeKineticsPersistedState({
        caDatasets: [d],
        caSettingsById: { [d.datasetId]: { datasetId: d.datasetId, contentSignature: d.contentSignature, config: { deltaVMv: 12 }, deltaVConfirmed: confirmed } },
      }).caSettingsById[d.datasetId];
    expect(settings(true)).toMatchObject({ deltaVConfirmed: true, config: { deltaVMv: 12 } });
    expect(settings(false)).toMatchObject({ deltaVConfirmed: false, config: { deltaVMv: null } });
  });

  it('counts only data, not configurations', () => {
    const s = createEmptyKineticsState();
    s.cvConfig = { ...s.cvConfig, electronCount: 2 };
    expect(hasAnyKineticsData(s)).toBe(false);
    expect(hasAnyKineticsData({ ...s, polarizationCurves: [{} as never] })).toBe(true);
  });
});

describe('reading a stored state', () => {
  it('refuses an unknown schema version with a recovery hint', () => {
    const r = readKineticsPersistedState({ schemaVersion: 'nerovix_kinetics_v9', cvCurves: [{ curveId: 'c', cycles: [] }] });
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.error).toMatch(/nerovix_kinetics_v9.*重新导入/);
    expect(r.state.cvCurves).toEqual([]);
  });
  it('reads the current or a missing version; empty text is the empty state; bad JSON reports', () => {
    expect(readKineticsPersistedState({ schemaVersion: 'nerovix_kinetics_v1', activeSubTab: 'cv' }).state.activeSubTab).toBe('cv');
    expect(readKineticsPersistedState({ activeSubTab: 'cv' }).ok).toBe(true);
    expect(parseKineticsStateText('  ')).toMatchObject({ ok: true });
    expect(parseKineticsStateText('{oops').ok).toBe(false);
  });
});

describe('pruneCvOverrides', () => {
  it('keeps the same map when nothing goes and drops changed signatures', () => {
    const o = { a: { contentSignature: 's1' } };
    expect(pruneCvOverrides(o, [{ curveId: 'a', contentSignature: 's1' }])).toBe(o);
    expect(pruneCvOverrides(o, [{ curveId: 'a', contentSignature: 's2' }])).toEqual({});
  });
});

describe('pickedFileIdentity', () => {
  const bytes = new TextEncoder().encode('E,I\n1,2\n');
  const h = sha256Hex(bytes);
  it('gives a second copy in one batch the -2 suffix', () => {
    const used = new Set<string>();
    expect(pickedFileIdentity({ name: 'cv.csv' }, bytes, [], used)).toBe(`picker-${h.slice(0, 8)}/cv.csv`);
    expect(pickedFileIdentity({ name: 'cv.csv' }, bytes, [], used)).toBe(`picker-${h.slice(0, 8)}-2/cv.csv`);
  });
  it('reuses the identity of the one existing item with the same content and name', () => {
    const existing = [{ contentSignature: sha256Hex(`${h}#curve-0`), fileName: 'cv.csv', sourcePath: `picker-${h.slice(0, 8)}/cv.csv` }];
    expect(pickedFileIdentity({ name: 'cv.csv' }, bytes, existing, new Set())).toBe(`picker-${h.slice(0, 8)}/cv.csv`);
  });
  it('takes a browser path as it is', () => {
    expect(pickedFileIdentity({ name: 'cv.csv', path: ' /data/cv.csv ' }, bytes, [], new Set())).toBe('/data/cv.csv');
  });
});

describe('polarization settings saved unchanged read back the same', () => {
  it.each([
    ['a fresh session', () => createEmptyKineticsState().polarizationConfig],
    ['a state stored without polarization settings', () => normalizeKineticsPersistedState({}).polarizationConfig],
    ['symmetric-cell settings', () => normalizeKineticsPersistedState({ polarizationConfig: { reaction: 'symmetric_cell' } }).polarizationConfig],
    ['a mass typed by the user', () => normalizeKineticsPersistedState({ polarizationConfig: { activeMassMg: 0.25 } }).polarizationConfig],
  ])('%s', (_name, config) => {
    const first = config();
    const reopened = normalizeKineticsPersistedState(JSON.parse(JSON.stringify({ polarizationConfig: first }))).polarizationConfig;
    expect(reopened).toEqual(first);
    // And once more: reading is a fixed point.
    expect(normalizeKineticsPersistedState(JSON.parse(JSON.stringify({ polarizationConfig: reopened }))).polarizationConfig).toEqual(reopened);
  });
});
