import { unzipSync } from 'fflate';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeTransport } from '../shell/bridge/fakeTransport';
import { loopbackTransport, setBridgeTransport } from '../shell/bridge/runtime';
import { exportCcCurves, loadCcFolder, loadCcPayloads, pickAndLoadCcFiles } from './client';

afterEach(() => {
  setBridgeTransport(loopbackTransport);
  vi.restoreAllMocks();
});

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

  it('uploaded bytes travel as one raw body with names and sizes in headers; the export names the format and passes the current, mass and step', async () => {
    const fake = createFakeTransport((c) => {
      if (c.name === 'plugin:dialog|save') return 'D:/out/run.csv';
      if (c.name === 'export_cc_curves_cmd') return ['D:/out/run_curve.csv', 'D:/out/run_segments.csv'];
      return [curve];
    });
    setBridgeTransport(fake);
    await loadCcPayloads([
      { name: 'a.bin', bytes: new Uint8Array([1, 2, 255]) },
      { name: 'b 2.bin', bytes: new Uint8Array([9]) },
    ]);
    expect([fake.calls[0].body, fake.calls[0].headers]).toEqual([
      new Uint8Array([1, 2, 255, 9]),
      { 'x-file-names': encodeURIComponent('["a.bin","b 2.bin"]'), 'x-file-sizes': '3,1' },
    ]);
    const written = await exportCcCurves([curve], 'csv', 'chi_cc_merged', () => true, { currentMa: null, activeMassMg: 2, dqdvStepV: 0.005 });
    expect(written).toBe('D:/out/run_curve.csv, D:/out/run_segments.csv');
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ['load_cc_payloads_cmd', undefined],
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

describe('CC command client in a browser tab paired with the program (no native dialogs)', () => {
  it('leaves picking to the page, reads picked bytes in the back end, and downloads a workbook built in the page', async () => {
    const fake = createFakeTransport(() => [curve], { key: 'k', mode: 'browser', nativeDialogs: false });
    setBridgeTransport(fake);
    expect(await pickAndLoadCcFiles()).toBeNull();
    expect(await loadCcFolder()).toBeNull();
    expect(fake.calls).toEqual([]);
    await loadCcPayloads([{ name: 'a.bin', bytes: new Uint8Array([7]) }]);
    expect(fake.calls.map((c) => c.name)).toEqual(['load_cc_payloads_cmd']);

    const saved: Blob[] = [];
    const created = vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => (saved.push(b as Blob), 'blob:cc'));
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const written = await exportCcCurves([curve], 'xlsx', 'chi_cc_merged', () => true, { currentMa: 1, activeMassMg: null, dqdvStepV: 0.005 });
    expect(written).toBe('chi_cc_merged.xlsx');
    expect(created).toHaveBeenCalledTimes(1);
    expect(fake.calls.map((c) => c.name)).toEqual(['load_cc_payloads_cmd']);
    const book = unzipSync(new Uint8Array(await saved[0].arrayBuffer()));
    expect(new TextDecoder().decode(book['xl/workbook.xml'])).toContain('name="cc_curve"');
  });
});
