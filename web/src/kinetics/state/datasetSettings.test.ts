import { describe, expect, it } from 'vitest';
import { mergeImportedDatasets, resolveDatasetSettings, type SettingsRules } from './datasetSettings';

const rules: SettingsRules = { variant: 'cycling', idOf: (n) => `cyc-${n.toLowerCase()}` };
const ds = (id: string, fileName: string, sourcePath: string, sig = 'S') => ({ datasetId: id, fileName, sourcePath, contentSignature: sig });
const entry = (id: string, sig = 'S', mass = 1) => ({ datasetId: id, contentSignature: sig, config: { mass } });
const defaults = (d: { datasetId: string; contentSignature: string }) => ({ datasetId: d.datasetId, contentSignature: d.contentSignature, config: { mass: 0 } });

describe('mergeImportedDatasets', () => {
  it('re-importing the same path replaces the dataset at the end and keeps its settings', () => {
    const a = ds('a', 'a.csv', '/x/a.csv');
    const b = ds('b', 'b.csv', '/x/b.csv');
    const r = mergeImportedDatasets([a, b], { a: entry('a', 'S', 7), b: entry('b') }, [ds('a', 'a.csv', '/X/a.csv')], rules, defaults);
    expect(r.datasets.map((d) => d.datasetId)).toEqual(['b', 'a']);
    expect(r.settings.a.config.mass).toBe(7);
    expect(r.selectedId).toBe('a');
  });
  it('a changed file loses its settings', () => {
    const r = mergeImportedDatasets([ds('a', 'a.csv', '/x/a.csv')], { a: entry('a', 'S', 7) }, [ds('a', 'a.csv', '/x/a.csv', 'NEW')], rules, defaults);
    expect(r.settings.a.config.mass).toBe(0);
  });
  it('a path-less legacy dataset is taken over by the one file with its name and content', () => {
    const legacy = ds('old', 'a.csv', '');
    const r = mergeImportedDatasets([legacy], { old: entry('old', 'S', 4) }, [ds('new', 'a.csv', '/x/a.csv')], rules, defaults);
    expect(r.datasets.map((d) => d.datasetId)).toEqual(['new']);
  });
  it('two paths for one legacy key mark the path-less dataset ambiguous', () => {
    const r = mergeImportedDatasets(
      [ds('old', 'a.csv', '')],
      {},
      [ds('n1', 'a.csv', '/x/a.csv'), ds('n2', 'a.csv', '/y/a.csv')],
      rules,
      defaults,
    );
    expect(r.datasets[0]).toMatchObject({ datasetId: 'old', ambiguousLegacy: true });
  });
});

describe('resolveDatasetSettings (legacy bare-name entries)', () => {
  const settings = { 'a.csv': entry('a.csv', 'S', 9) };
  it('moves an entry kept under the bare name when exactly one dataset matches', () => {
    const d = ds('id1', 'a.csv', '/x/a.csv');
    expect(resolveDatasetSettings([d], settings, d, rules)).toMatchObject({ datasetId: 'id1', config: { mass: 9 } });
  });
  it('does not use it for two files of the same name and content in different folders', () => {
    const d1 = ds('id1', 'a.csv', '/x/a.csv');
    const d2 = ds('id2', 'a.csv', '/y/a.csv');
    expect(resolveDatasetSettings([d1, d2], settings, d1, rules, [d1, d2])).toBeNull();
    expect(resolveDatasetSettings([d1, d2], settings, d2, { ...rules, variant: 'pitt' })).toBeNull();
  });
  it('transference looks only at the id of the file name', () => {
    const t: SettingsRules = { variant: 'transference', idOf: (n) => `ca-${n}` };
    const d = ds('id1', 'a.csv', '/x/a.csv');
    expect(resolveDatasetSettings([d], settings, d, t)).toBeNull();
    expect(resolveDatasetSettings([d], { 'ca-a.csv': entry('x', 'S', 3) }, d, t)).toMatchObject({ datasetId: 'id1' });
  });
});
