import { afterEach, describe, expect, it } from 'vitest';
import { createFakeTransport } from '../shell/bridge/fakeTransport';
import { loopbackTransport, setBridgeTransport } from '../shell/bridge/runtime';
import { exportCcCurves, loadCcFolder, loadCcPayloads, pickAndLoadCcFiles } from './client';

afterEach(() => setBridgeTransport(loopbackTransport));

const curve = { sample_id: 'S01', mode: 'charge', total_time_s: [0, 1], voltage_v: [3, 3.1] };

describe('CC command client on the desktop', () => {
  it('folder and picked files go to their commands; a cancelled dialog sends nothing', async () => {
    const fake = createFakeTransport((c) => {
      if (c.name === 'plugin:dialog|open') return (c.args as { directory?: boolean }).directory ? 'D:/cc' : ['D:/cc/a.bin', 'D:/cc/b.bin'];
      return [curve];
    });
    setBridgeTransport(fake);
    expect(await loadCcFolder()).toEqual([curve]);
    expect(await pickAndLoadCcFiles()).toEqual([curve]);
    const sent = fake.calls.filter((c) => !c.name.startsWith('plugin:'));
    expect(sent).toEqual([
      { name: 'load_cc_folder_cmd', args: { dir: 'D:/cc' } },
      { name: 'load_cc_paths_cmd', args: { paths: ['D:/cc/a.bin', 'D:/cc/b.bin'] } },
    ]);
    const open = fake.calls.find((c) => c.name === 'plugin:dialog|open' && !(c.args as { directory?: boolean }).directory)!;
    expect((open.args as { filters: unknown }).filters).toEqual([{ name: 'CC 充放电分段 (.bin, .txt, .csv, .tsv)', extensions: ['bin', 'txt', 'csv', 'tsv'] }]);

    const cancelled = createFakeTransport(() => null);
    setBridgeTransport(cancelled);
    expect(await loadCcFolder()).toBeNull();
    expect(cancelled.calls.map((c) => c.name)).toEqual(['plugin:dialog|open']);
  });

  it('uploaded bytes travel as number lists; the export names the format and passes the current, mass and step', async () => {
    const fake = createFakeTransport((c) => {
      if (c.name === 'plugin:dialog|save') return 'D:/out/run.csv';
      if (c.name === 'export_cc_curves_cmd') return ['D:/out/run_curve.csv', 'D:/out/run_segments.csv'];
      return [curve];
    });
    setBridgeTransport(fake);
    await loadCcPayloads([{ name: 'a.bin', bytes: new Uint8Array([1, 2, 255]) }]);
    const written = await exportCcCurves([curve], 'csv', 'chi_cc_merged', () => true, { currentMa: null, activeMassMg: 2, dqdvStepV: 0.005 });
    expect(written).toBe('D:/out/run_curve.csv, D:/out/run_segments.csv');
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ['load_cc_payloads_cmd', { files: [{ name: 'a.bin', bytes: [1, 2, 255] }] }],
      ['plugin:dialog|save', { defaultPath: 'chi_cc_merged.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] }],
      ['export_cc_curves_cmd', { outputPath: 'D:/out/run.csv', curves: [curve], fmt: 'csv', currentMa: null, activeMassMg: 2, dqdvStepV: 0.005 }],
    ]);
  });

  it('an export no longer wanted after the dialog writes nothing', async () => {
    const fake = createFakeTransport((c) => (c.name === 'plugin:dialog|save' ? 'D:/out/x.xlsx' : null));
    setBridgeTransport(fake);
    expect(await exportCcCurves([curve], 'xlsx', 'cc_merged', () => false)).toBeNull();
    expect(fake.calls.map((c) => c.name)).toEqual(['plugin:dialog|save']);
  });
});
