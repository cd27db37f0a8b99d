import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeTransport } from '../../shell/bridge/fakeTransport';
import { loopbackTransport, setBridgeTransport } from '../../shell/bridge/runtime';
import { createPulseExportActions, NOTHING_SELECTED, type ExportSelection, type PulseExportHost } from './exportActions';
import { dcirEntry } from './testFixtures';

// Analysing the demonstration files and reading workbooks back with Python take seconds on a loaded machine.
vi.setConfig({ testTimeout: 60_000 });

afterEach(() => setBridgeTransport(loopbackTransport));

function host(over: Partial<PulseExportHost> = {}) {
  const log: { busy: (string | null)[]; status: string[]; notes: [string, string][]; saved: { name: string; bytes: Uint8Array }[] } = { busy: [], status: [], notes: [], saved: [] };
  let busy: string | null = null;
  const state = { epoch: 1, seq: 1 };
  const h: PulseExportHost = {
    isBusy: () => busy !== null,
    setBusy: (id) => {
      busy = id;
      log.busy.push(id);
    },
    setStatus: (t) => log.status.push(t),
    notify: (t, tone) => log.notes.push([t, tone]),
    projectEpoch: () => state.epoch,
    openProjectSeq: () => state.seq,
    nextFrame: async () => {},
    now: () => new Date('2026-03-04T05:06:07Z'),
    save: async (name, data) => {
      log.saved.push({ name, bytes: new Uint8Array(await new Blob([data as BlobPart]).arrayBuffer()) });
      return `/out/${name}`;
    },
    ...over,
  };
  return { h, log, state };
}

const selection = (over: Partial<ExportSelection> = {}): ExportSelection => ({ selectionMode: 'selected_curves', gittCount: 0, dcrCount: 1, total: 1, hasPendingGitt: false, ...over });

describe('drawer exports', () => {
  it('save the audit CSV with a BOM and report its row count, and the manifest as indented JSON', async () => {
    const { entry } = dcirEntry();
    const { h, log } = host();
    const actions = createPulseExportActions(h);
    await actions.exportSelectedCsv(entry);
    await actions.exportManifest(entry);
    expect(log.saved.map((s) => s.name)).toEqual(['Demo-CoinCell-MultiPotential-SinglePulse-DCIR.ndax.audit.csv', 'Demo-CoinCell-MultiPotential-SinglePulse-DCIR.ndax.manifest.json']);
    expect([...log.saved[0].bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    const manifest = JSON.parse(new TextDecoder().decode(log.saved[1].bytes));
    expect(manifest.exportedAtIso).toBe('2026-03-04T05:06:07.000Z');
    expect(new TextDecoder().decode(log.saved[1].bytes)).toContain('\n  "manifestSchemaVersion"');
    expect(log.notes).toEqual([['已导出 40 行原始审计结果。', 'ok'], ['已导出所选文件的审计 Manifest。', 'ok']]);
    expect(log.status[0]).toBe('正在生成 CSV：Demo-CoinCell-MultiPotential-SinglePulse-DCIR.ndax');
    expect(log.busy).toEqual(['export-csv', null, 'export-manifest', null]);
  });

  it('write a big integer of the manifest as decimal text instead of failing', async () => {
    const { entry } = dcirEntry();
    const { h, log } = host();
    const big = 2n ** 70n;
    await createPulseExportActions(h).exportManifest({ ...entry, resolvedSettings: { ...entry.resolvedSettings!, sampleCount: big } as never });
    expect(log.notes).toEqual([['已导出所选文件的审计 Manifest。', 'ok']]);
    expect(JSON.parse(new TextDecoder().decode(log.saved[0].bytes)).settings.sampleCount).toBe('1180591620717411303424');
  });

  it('stop the single-file workbook without a file or message when another project is opened, unlike the CSV', async () => {
    const { entry } = dcirEntry();
    const made = host();
    made.h.loadWorkbookWriter = async () => {
      made.state.seq += 1;
      return async () => new Blob(['xlsx']);
    };
    const actions = createPulseExportActions(made.h);
    await actions.exportSelectedXlsx(entry);
    expect(made.log.saved).toEqual([]);
    expect(made.log.notes).toEqual([]);
    expect(made.log.busy).toEqual(['export-xlsx', null]);
    await actions.exportSelectedCsv(entry);
    expect(made.log.saved.map((f) => f.name)).toEqual(['Demo-CoinCell-MultiPotential-SinglePulse-DCIR.ndax.audit.csv']);
  });

  it('refuse a file without analysis and report a failed build with its stage', async () => {
    const { entry } = dcirEntry();
    const { h, log } = host({ loadWorkbookWriter: async () => async () => { throw new Error('disk full'); } });
    const actions = createPulseExportActions(h);
    await actions.exportSelectedCsv({ ...entry, analysis: null });
    expect(log.busy).toEqual([]);
    await actions.exportSelectedXlsx(entry);
    expect(log.notes).toEqual([['XLSX 导出失败（build_xlsx）：disk full', 'err']]);
  });
});

describe('project and scoped workbooks', () => {
  const prepare = () => {
    const { entry, events, loaded } = dcirEntry();
    return {
      overviewEntries: [entry],
      dcrFiles: [{ entry, source: { sourceId: loaded.id, fileName: loaded.fileName, canonicalRows: loaded.canonical.rows, events, electrodeAreaCm2: null, dcrMetricKey: null } }],
      gittSources: [],
      manifestEntries: [entry],
      dcrOptions: { trimInitialRest: true, xMode: 'auto', metricKey: null, yMode: 'ohm' as const },
      gittOptions: {},
    };
  };

  it('warn and write nothing when nothing is selected or a GITT curve awaits confirmation', async () => {
    const { h, log } = host();
    const actions = createPulseExportActions(h);
    await actions.exportWorkbook('project', selection({ total: 0, dcrCount: 0 }), false, prepare);
    await actions.exportWorkbook('gitt', selection({ gittCount: 0 }), false, prepare);
    await actions.exportWorkbook('gitt', selection({ gittCount: 2, hasPendingGitt: true }), false, prepare);
    expect(log.saved).toEqual([]);
    expect(log.notes).toEqual([
      [NOTHING_SELECTED, 'warn'],
      [NOTHING_SELECTED, 'warn'],
      ['所选导出 GITT 曲线尚有未确认或待重算参数，请确认后再导出。', 'warn'],
    ]);
  });

  it('save the DCR-only workbook under its dated name with its sheets, and nothing while analysis is pending', async () => {
    const { h, log } = host({ loadWorkbookWriter: async () => async (sheets) => new Blob([sheets.map((s) => s.name).join('\n')]) });
    const actions = createPulseExportActions(h);
    await actions.exportScopedWorkbook('dcr', selection(), true, prepare);
    expect(log.busy).toEqual([]);
    await actions.exportScopedWorkbook('dcr', selection(), false, prepare);
    expect(log.saved.map((s) => s.name)).toEqual(['daruzure-dcr-2026-03-04.xlsx']);
    expect(new TextDecoder().decode(log.saved[0].bytes).split('\n')).toEqual(['DCR Results', 'DCR 时间-电压', 'DCR 时间-DCR', 'Manifest']);
    expect(log.status).toEqual(['正在生成 DCR XLSX…']);
    expect(log.notes).toEqual([['已单独导出 DCR 结果和可直接作图数据。', 'ok']]);
    expect(log.busy).toEqual(['export-dcr', null]);
  });

  it('save the project workbook under its dated name', async () => {
    const { h, log } = host();
    await createPulseExportActions(h).exportWorkbook('project', selection(), false, prepare);
    expect(log.saved.map((s) => s.name)).toEqual(['daruzure-gitt-dcr-report-2026-03-04.xlsx']);
    expect(log.notes).toEqual([['已导出项目 XLSX：DCR、GITT 和各组可直接作图数据已分 Sheet 保存。', 'ok']]);
  });

  it('abort the atomic write without a message when another project is opened mid-save', async () => {
    let state: { epoch: number; seq: number } | null = null;
    const names: string[] = [];
    const fake = createFakeTransport((call) => {
      names.push(call.name);
      if (call.name === 'plugin:dialog|save') return '/data/report.xlsx';
      if (call.name === 'begin_atomic_file_write_cmd') return 'w-9';
      if (call.name === 'append_atomic_file_chunk_cmd') state!.seq += 1; // the user opens another project
      if (call.name === 'finish_atomic_file_write_cmd') return '/data/report.xlsx';
      return null;
    });
    setBridgeTransport(fake);
    const made = host({ save: undefined, saveChunkBytes: 4096 });
    delete made.h.save;
    state = made.state;
    await createPulseExportActions(made.h).exportWorkbook('project', selection(), false, prepare);
    expect(names[0]).toBe('plugin:dialog|save');
    expect(names).toContain('abort_atomic_file_write_cmd');
    expect(names).not.toContain('finish_atomic_file_write_cmd');
    expect(made.log.notes).toEqual([]);
    expect(made.log.busy).toEqual(['export-project', null]);
  });

  it('stop before saving when the project changed while the writer loaded', async () => {
    const made = host();
    made.h.loadWorkbookWriter = async () => {
      made.state.epoch += 1;
      return (await import('../../shell/workbook')).createXlsxWorkbook;
    };
    await createPulseExportActions(made.h).exportWorkbook('dcr', selection(), false, prepare);
    expect(made.log.saved).toEqual([]);
    expect(made.log.notes).toEqual([]);
  });
});

describe('OriginPro export', () => {
  it('refuses an empty payload with its scope label and passes a built payload with the dated name', async () => {
    const sent: [unknown, string][] = [];
    const { h, log } = host({ exportOrigin: async (payload, name) => (sent.push([payload, name!]), `C:/out/${name}.opju`) });
    const actions = createPulseExportActions(h);
    await actions.exportPulseOrigin('gitt', selection({ gittCount: 1 }), false, () => ({ stylePreset: 'acs_modern', gittSources: [], dcrSources: [] }));
    const { events, loaded } = dcirEntry();
    await actions.exportPulseOrigin('dcr', selection(), false, () => ({
      stylePreset: 'acs_modern', gittSources: [],
      dcrSources: [{ sourceId: loaded.id, fileName: loaded.fileName, canonicalRows: loaded.canonical.rows, events, electrodeAreaCm2: null, dcrMetricKey: null }],
    }));
    expect(log.notes).toEqual([
      ['GITT Origin (.opju) 导出失败：没有可导出的 GITT 数据集。', 'err'],
      ['已生成 DCR Origin 工程 (.opju)：C:/out/Nerovix_DCR_Origin_2026-03-04.opju', 'ok'],
    ]);
    expect(sent[0][1]).toBe('Nerovix_DCR_Origin_2026-03-04');
    expect((sent[0][0] as { dcr_samples: unknown[] }).dcr_samples).toHaveLength(1);
  });
});
