import { execFileSync } from 'node:child_process';
import { Worker as NodeWorker } from 'node:worker_threads';
import { strToU8, zipSync } from 'fflate';
import { afterAll, describe, expect, it } from 'vitest';
import { readRealFixture } from '../../formats/realFixtures';
import { flatExport, nestedExport, threeCcCvCycles } from '../../formats/testing/newareExports';
import { canonicalJsonStringify } from '../../shell/canonicalJson';
import { sha256Hex } from '../../shell/hash';
import { computeCanonicalDatasetHash } from '../../shell/reproHashes';
import { bundleModules, removeTempFiles, writeTemp, nodeWorkerScript } from '../../shell/testSupport/bundle';
import { classifyPulseDataset } from '../science/classification';
import { alignDecimalToTicks, normalizeCyclerFile } from './normalize';
import {
  handleNormalizeRequest,
  normalizeFilesInPool,
  replyFromWire,
  workerPoolLimit,
  type NormalizeRequest,
  type NormalizeWireReply,
} from './normalizeRequests';

afterAll(removeTempFiles);

const enc = (s: string) => new TextEncoder().encode(s);

function mpt(columns: string[], rows: (string | number)[][]): Uint8Array {
  const lines = ['EC-Lab ASCII FILE', 'Nb header lines : 4', '', columns.join('\t'), ...rows.map((r) => r.join('\t'))];
  return enc(lines.join('\n') + '\n');
}
const csv = (lines: string[]) => enc(lines.join('\n') + '\n');

describe('format recognition', () => {
  it.each([
    ['EC-Lab text named run.txt is BioLogic', mpt(['time/s', 'Ewe/V', 'I/mA'], [[0, 3, 1]]), 'run.txt', 'biologic:mpt:ascii'],
    [
      'a .csv that is a ZIP with xl/workbook.xml is a table',
      zipSync({
        'xl/workbook.xml': strToU8('<workbook><sheets><sheet name="Data" r:id="rId1"/></sheets></workbook>'),
        'xl/_rels/workbook.xml.rels': strToU8('<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>'),
        'xl/worksheets/sheet1.xml': strToU8(
          '<worksheet><sheetData><row><c t="inlineStr"><is><t>Time(s)</t></is></c><c t="inlineStr"><is><t>Voltage(V)</t></is></c>' +
            '<c t="inlineStr"><is><t>Current(mA)</t></is></c></row><row><c><v>0</v></c><c><v>3</v></c><c><v>1</v></c></row></sheetData></worksheet>',
        ),
      }),
      'export.csv',
      'tabular:xlsx',
    ],
    ['a plain table', csv(['Time(s),Voltage(V),Current(mA)', '0,3,1']), 'a.TSV', 'tabular:tsv'],
  ])('%s', (_label, bytes, name, stream) => {
    const d = normalizeCyclerFile(bytes, name);
    expect(d.rows[0].sourceStream).toBe(stream);
  });

  it.each([
    ['LAND magic whatever the name', new Uint8Array([0x10, 0x11, 0x09, 0x88, 0, 0]), 'x.csv', /^land_cex_/],
    ['a ZIP without a workbook goes to the Neware reader', zipSync({ 'a.txt': strToU8('x') }), 'x.csv', /^neware_/],
    [
      '.ndax that is not a ZIP',
      enc('not a zip'),
      'cell.ndax',
      /^neware_ndax_invalid_zip_header: cell\.ndax 不是有效的 \.ndax ZIP 归档文件。$/,
    ],
    ['unknown extension (not an archive)', enc('hello'), 'x.bin', /^zip_invalid_archive/],
    ['a table without a header', csv(['a,b,c', '1,2,3']), 'x.csv', /^cycler_tabular_header_not_found$/],
  ])('%s is refused by its reader', (_label, bytes, name, error) => {
    expect(() => normalizeCyclerFile(bytes, name)).toThrow(error);
  });
});

describe('alignDecimalToTicks', () => {
  it.each([
    ['1.5', 1_000_000n, 's', false, 1500n],
    ['-0.002', 1_000_000n, 's', true, -2n],
    ['2', 60_000_000_000n, 'min', false, 2n],
    ['1.5e-3', 1_000n, 's', false, 1500n],
  ] as const)('%s at %s ns (%s) = %s ticks', (text, tick, unit, neg, ticks) => {
    expect(alignDecimalToTicks(text, tick, unit, neg)).toBe(ticks);
  });
  it('refuses off-tick, negative and zero-tick inputs', () => {
    expect(() => alignDecimalToTicks('1.5', 1_000_000_000n, 's', false)).toThrow('Time value 1.5 s is not aligned to a 1000000000 ns tick');
    expect(() => alignDecimalToTicks('1e-10', 1n, 's', false)).toThrow('is not aligned to a 1 ns tick');
    expect(() => alignDecimalToTicks('-1', 1n, 's', false)).toThrow('Elapsed time cannot be negative');
    expect(() => alignDecimalToTicks('1', 0n, 's', false)).toThrow('timeResolutionNs must be greater than zero');
    expect(() => alignDecimalToTicks('abc', 1n, 's', false)).toThrow('Invalid decimal time value: abc');
  });
});

describe('BioLogic rows', () => {
  it('times 0, 1.5, 3 s choose a 1 ms tick', () => {
    const d = normalizeCyclerFile(mpt(['time/s', 'Ewe/V', 'I/mA'], [[0, 3, 1], [1.5, 3, 1], ['3,0', 3, 1]]), 'a.mpt');
    expect(d.rows.map((r) => r.elapsedTimeTicks)).toEqual([0n, 1500n, 3000n]);
    expect(d.metadata.sourceTimeResolutionNs).toBe(1_000_000n);
    expect(d.rows.map((r) => r.elapsedTimeS)).toEqual([0, 1.5, 3]);
  });

  it('sub-nanosecond times fall back to rounded 1 ns ticks with a warning', () => {
    const d = normalizeCyclerFile(mpt(['time/s', 'Ewe/V', 'I/mA'], [['0.0000000001', 3, 1], ['0.0000000025', 3, 1]]), 'a.mpt');
    expect(d.rows[0].timeResolutionNs).toBe(1n);
    expect(d.rows.map((r) => r.elapsedTimeTicks)).toEqual([0n, 3n]); // 0 ns and 2.5 ns → 3 ns, from origin 0
    expect(d.warnings).toContain('BioLogic time/s values contained sub-nanosecond digits and were rounded to 1 ns ticks.');
  });

  it('cuts steps by Ns, polarity and step-time resets, with known or unknown step starts', () => {
    const d = normalizeCyclerFile(
      mpt(
        ['mode', 'Ns', 'time/s', 'Ewe/V', 'I/mA'],
        [
          [3, 0, 10, 3.0, 0], // first record, no step time: step starts here
          [3, 0, 11, 3.0, 0.0000001], // |I| <= 1e-9 A: still rest
          [1, 1, 12, 3.1, -1], // new Ns and polarity, no step time, later than previous: start unknown
          [1, 1, 13, 3.1, -1],
          [1, 1, 14, 3.2, 1], // polarity change
        ],
      ),
      'a.mpt',
    );
    expect(d.rows.map((r) => r.analysisStepId)).toEqual([
      'biologic-step-0',
      'biologic-step-0',
      'biologic-step-1',
      'biologic-step-1',
      'biologic-step-2',
    ]);
    expect(d.rows.map((r) => r.stepElapsedTimeTicks)).toEqual([0n, 1n, null, null, null]);
    expect(d.rows.map((r) => [r.vendorStepId, r.vendorStepType, r.canonicalStepType, r.currentA])).toEqual([
      ['0', 'Rest', 'rest', 0],
      ['0', 'Rest', 'rest', 0],
      ['1', 'CC_DChg', 'discharge', -0.001],
      ['1', 'CC_DChg', 'discharge', -0.001],
      ['1', 'CC_Chg', 'charge', 0.001],
    ]);
  });

  it('a step time gives the step start; a falling step time opens a step', () => {
    const d = normalizeCyclerFile(
      mpt(['time/s', 'step time/s', 'Ewe/V', 'I/mA'], [[100, 40, 3, 1], [101, 41, 3, 1], [102, 0.5, 3, 1]]),
      'a.mpt',
    );
    expect(d.rows.map((r) => r.stepElapsedTimeTicks)).toEqual([40_000n, 41_000n, 500n]);
    expect(d.rows.map((r) => r.analysisStepId)).toEqual(['biologic-step-0', 'biologic-step-0', 'biologic-step-1']);
  });

  it('accumulates charge and discharge from (Q-Qo) alone', () => {
    const d = normalizeCyclerFile(mpt(['time/s', 'Ewe/V', 'I/mA', '(Q-Qo)/mA.h'], [[0, 3, 1, 0], [1, 3, 1, 1], [2, 3, -1, 0.5], [3, 3, 1, '']]), 'a.mpt');
    expect(d.rows.map((r) => [r.chargeCapacityAh, r.dischargeCapacityAh, r.netCapacityAh])).toEqual([
      [0, 0, 0],
      [0.001, 0, 0.001],
      [0.001, 0.0005, 0.0005],
      [null, null, null],
    ]);
  });
});

describe('table rows', () => {
  it('without step ids or step times a 1.5× current change opens a step', () => {
    const d = normalizeCyclerFile(
      csv(['Time(s),Voltage(V),Current(mA)', '0,3,-1', '1,3,-1', '2,3,-2', '3,3,-2', '4,3,0']),
      't.csv',
    );
    const small = normalizeCyclerFile(csv(['Time(s),Voltage(V),Current(mA)', '0,3,-1', '1,3,-1.4']), 't.csv');
    expect(small.rows.map((r) => r.analysisStepId)).toEqual(['tabular-step-0', 'tabular-step-0']);
    expect(d.rows.map((r) => r.analysisStepId.replace('tabular-step-', ''))).toEqual(['0', '0', '1', '1', '2']);
    expect(d.rows.map((r) => r.vendorStepType)).toEqual(['CC_DChg', 'CC_DChg', 'CC_DChg', 'CC_DChg', 'Rest']);
    expect(d.rows[0].stepElapsedTimeTicks).toBe(0n);
    expect(d.rows[2].stepElapsedTimeTicks).toBeNull();
  });

  it('a time beyond 2^53 ns late in the file keeps every tick exact', () => {
    const d = normalizeCyclerFile(csv(['Time(s),Voltage(V),Current(mA)', '1,3,1', '2.5,3,1', '10000000001,3,1']), 't.csv');
    expect(d.rows.map((r) => r.elapsedTimeTicks)).toEqual([0n, 1_500n, 10_000_000_000_000n]);
    expect(d.rows.map((r) => r.timeResolutionNs)).toEqual([1_000_000n, 1_000_000n, 1_000_000n]);
  });

  it('renaming keeps rowId and the dataset digest; the extension enters the stream', () => {
    const bytes = csv(['Time(s),Voltage(V),Current(mA),Step Type', '0,3,1,CC_Chg', '1,3.1,1,CC_Chg']);
    const a = normalizeCyclerFile(bytes, 'cell-A.csv');
    const b = normalizeCyclerFile(bytes, 'renamed.csv');
    const c = normalizeCyclerFile(bytes, 'renamed.txt');
    expect(b.rows[0].sourceFileId).toBe('renamed.csv');
    expect(b.rows.map((r) => r.rowId)).toEqual(a.rows.map((r) => r.rowId));
    expect(b.canonicalDatasetHash).toBe(a.canonicalDatasetHash);
    expect(b.normalizationReceiptHash).toBe(a.normalizationReceiptHash);
    expect(c.rows[0].rowId).not.toBe(a.rows[0].rowId);
    expect(a.sourceFileHash).toBe(sha256Hex(bytes));
    expect(a.canonicalDatasetHash).toBe(computeCanonicalDatasetHash(a.rows));
  });
});

describe('Neware table exports with step-level time', () => {
  // 15 steps of 5-minute records (see threeCcCvCycles): each step one analysis step on one axis,
  // whose records count from the step start.
  it.each([
    ['nested.csv', nestedExport(threeCcCvCycles())],
    ['flat.csv', flatExport(threeCcCvCycles(), 'step_only')],
  ])('%s gives 15 analysis steps on a continuous time axis', (name, text) => {
    const d = normalizeCyclerFile(new TextEncoder().encode(text), name);
    expect(d.rows).toHaveLength(120);
    expect(new Set(d.rows.map((r) => r.analysisStepId)).size).toBe(15);
    for (let i = 1; i < d.rows.length; i++) expect(d.rows[i].elapsedTimeTicks).toBeGreaterThanOrEqual(d.rows[i - 1].elapsedTimeTicks);
    expect(d.rows[d.rows.length - 1].elapsedTimeS).toBe(31_500);
    // Cycle 1's CV step starts at 3,600 s: its third record is 600 s into the step.
    const cv = d.rows.filter((r) => r.vendorStepId === '2');
    expect([cv[2].elapsedTimeS, Number(cv[2].stepElapsedTimeTicks) * Number(cv[2].timeResolutionNs) / 1e9]).toEqual([4200, 600]);
    // Charge–discharge cycles, not a pulse test (read on restarting times they looked like HPPC).
    expect(classifyPulseDataset(d, {}).analysisKind).toBe('unknown');
  });
});

describe('real exports as canonical datasets', () => {
  /** Independent reading of an EC-Lab export's columns (tab cells, decimal comma → point). */
  function ecLabColumns(bytes: Uint8Array) {
    const lines = new TextDecoder('windows-1252').decode(bytes).split('\n');
    const at = Number(/Nb header lines : (\d+)/.exec(lines[1])![1]) - 1;
    const names = lines[at].split('\t');
    const rows = lines.slice(at + 1).filter((l) => l.trim()).map((l) => l.split('\t').map((c) => Number(c.replace(',', '.'))));
    return (name: string) => rows.map((r) => r[names.indexOf(name)]);
  }

  it.each([
    ['yadg/gcpl.issue_149.mpt', '<I>/mA', 'Ewe/V'],
    ['yadg/cp.mpt', 'I/mA', '<Ewe>/V'],
    ['yadg/ca.issue_149.mpt', '<I>/mA', 'Ewe/V'],
  ])('%s: times, voltages and currents of every row', (file, iName, vName) => {
    const bytes = readRealFixture(file);
    const col = ecLabColumns(bytes);
    const d = normalizeCyclerFile(bytes, file.split('/')[1]);
    const time = col('time/s');
    const mode = col('mode');
    const amps = col(iName);
    expect(d.rows).toHaveLength(time.length);
    d.rows.forEach((r, i) => {
      expect(r.elapsedTimeS).toBeCloseTo(time[i] - time[0], 8); // on 1 ns ticks
      expect(r.voltageV).toBe(col(vName)[i]);
      const restRow = mode[i] === 3 || Math.abs(amps[i] * 0.001) <= 1e-9;
      if (restRow) expect(r.currentA).toBe(0);
      else expect(r.currentA).toBeCloseTo(amps[i] * 0.001, 15);
    });
  });

  it('the Neware vendor CSV export: 333 rows over 1800 s', () => {
    const bytes = readRealFixture('fastnda/interp-test.csv');
    const lines = new TextDecoder('windows-1252').decode(bytes).trim().split('\n').slice(1).map((l) => l.split(','));
    const d = normalizeCyclerFile(bytes, 'interp-test.csv');
    expect(d.rows).toHaveLength(lines.length);
    expect(lines.length).toBe(333);
    const hms = (t: string) => {
      const [h, m, s] = t.split(':').map(Number);
      return h * 3600 + m * 60 + s;
    };
    d.rows.forEach((r, i) => {
      expect(r.elapsedTimeS).toBeCloseTo(hms(lines[i][5]) - hms(lines[0][5]), 9);
      expect(r.voltageV).toBe(Number(lines[i][7]) * 0.001);
      expect(r.currentA).toBe(0);
    });
    expect(d.rows.at(-1)!.elapsedTimeS).toBe(1800);
  });
});

// ---- worker, pool and time zones --------------------------------------------------------------

const SAMPLE_FILES = ['yadg/gcpl.issue_149.mpt', 'fastnda/interp-test.csv'];

function sampleRequests(): NormalizeRequest[] {
  const calendar = csv(['Date,Voltage(V),Current(mA)', '2024-03-31 01:59:59,3,1', '2024-03-31 03:00:00.5,3,1', '2024-10-27 02:30:00,3,1']);
  return [
    ...SAMPLE_FILES.map((f, i) => ({ requestId: `${i}:${f}`, fileName: f.split('/')[1], bytes: readRealFixture(f) })),
    { requestId: 'cal', fileName: 'calendar.csv', bytes: calendar },
    { requestId: 'bad', fileName: 'bad.ndax', bytes: enc('x') },
  ];
}
const replyText = (reply: ReturnType<typeof handleNormalizeRequest>) =>
  reply.canonical ? canonicalJsonStringify(reply.canonical as unknown as Record<string, unknown>) : `error:${reply.error}`;

describe('worker and main thread', () => {
  it('the worker entry gives byte-identical canonical JSON and errors', async () => {
    const shim = await nodeWorkerScript('workers/normalize.worker.ts');
    const worker = new NodeWorker(shim);
    try {
      for (const request of sampleRequests()) {
        // The rows cross packed; the page rebuilds them.
        const reply = await replyFromWire(
          await new Promise<NormalizeWireReply>((resolve) => {
            worker.once('message', resolve);
            worker.postMessage(request);
          }),
        );
        const local = handleNormalizeRequest(request);
        expect(replyText(reply), request.requestId).toBe(replyText(local));
      }
    } finally {
      await worker.terminate();
    }
  }, 60_000);

  it('the pool answers in request order on min(L, files) workers sharing one cursor', async () => {
    let created = 0;
    let busyMax = 0;
    let busy = 0;
    class FakeWorker {
      onmessage: ((e: { data: unknown }) => void) | null = null;
      onerror: ((e: unknown) => void) | null = null;
      postMessage(request: NormalizeRequest) {
        busy += 1;
        busyMax = Math.max(busyMax, busy);
        const copy = structuredClone(request);
        setTimeout(() => {
          busy -= 1;
          this.onmessage?.({ data: handleNormalizeRequest(copy) });
        }, 0);
      }
      terminate() {}
    }
    const requests = sampleRequests();
    const replies = await normalizeFilesInPool(requests, {
      limit: 2,
      createWorker: () => {
        created += 1;
        return new FakeWorker() as unknown as Worker;
      },
    });
    expect(created).toBe(2);
    expect(busyMax).toBe(2);
    expect(replies.map((r) => r.requestId)).toEqual(requests.map((r) => r.requestId));
    expect(replies.map(replyText)).toEqual(sampleRequests().map((r) => replyText(handleNormalizeRequest(r))));
    expect(workerPoolLimit(16)).toBe(4);
    expect(workerPoolLimit(2)).toBe(2);
    expect(workerPoolLimit(6)).toBe(3);
  });

  it('a failing worker is replaced and the batch still completes', async () => {
    let created = 0;
    class FlakyWorker {
      onmessage: ((e: { data: unknown }) => void) | null = null;
      onerror: ((e: { message: string; preventDefault(): void }) => void) | null = null;
      onmessageerror: (() => void) | null = null;
      readonly id = ++created;
      postMessage(request: NormalizeRequest) {
        const copy = structuredClone(request);
        setTimeout(() => {
          if (this.id === 1) this.onerror?.({ message: 'worker crashed', preventDefault() {} });
          else this.onmessage?.({ data: handleNormalizeRequest(copy) });
        }, 0);
      }
      terminate() {}
    }
    const requests = sampleRequests();
    const replies = await normalizeFilesInPool(requests, { limit: 1, createWorker: () => new FlakyWorker() as unknown as Worker });
    expect(replies[0]).toEqual({ requestId: requests[0].requestId, canonical: null, error: 'worker crashed' });
    expect(replies.slice(1).map(replyText)).toEqual(sampleRequests().slice(1).map((r) => replyText(handleNormalizeRequest(r))));
    expect(created).toBe(2);
  });

  it('TZ=UTC and TZ=Europe/Berlin give the same datasets', async () => {
    const lib = writeTemp('lib.mjs', await bundleModules(['pulse/canonical/normalizeRequests.ts', 'shell/canonicalJson.ts']));
    const input = writeTemp(
      'requests.json',
      JSON.stringify(sampleRequests().map((r) => ({ ...r, bytes: Array.from(r.bytes) }))),
    );
    const script = writeTemp(
      'tz.mjs',
      `import * as m from ${JSON.stringify(lib)};
       import { readFileSync } from 'node:fs';
       const requests = JSON.parse(readFileSync(${JSON.stringify(input)}, 'utf8'));
       const out = requests.map((r) => {
         const reply = m.handleNormalizeRequest({ ...r, bytes: new Uint8Array(r.bytes) });
         return reply.canonical ? m.canonicalJsonStringify(reply.canonical) : 'error:' + reply.error;
       });
       console.log(JSON.stringify({ offset: new Date(2024, 6, 1).getTimezoneOffset(), out }));`,
    );
    const run = (tz: string) =>
      JSON.parse(execFileSync(process.execPath, [script], { env: { ...process.env, TZ: tz }, encoding: 'utf8', maxBuffer: 1 << 28 }));
    const utc = run('UTC');
    const berlin = run('Europe/Berlin');
    expect(berlin.offset).not.toBe(utc.offset);
    expect(berlin.out).toEqual(utc.out);
    expect(utc.out).toEqual(sampleRequests().map((r) => replyText(handleNormalizeRequest(r))));
  }, 60_000);
});

describe('derived seconds', () => {
  it('equal ticksToSeconds for large and negative tick counts', async () => {
    const { ticksToSeconds } = await import('../../shell/exactTime');
    const lines = ['Time(s),Voltage(V),Current(mA)', '5,3,1'];
    for (const t of ['4', '1234567.123456789', '9007199.254740993', '-3.000000001', '123456789012.5']) lines.push(`${t},3,1`);
    const d = normalizeCyclerFile(csv(lines), 's.csv');
    for (const r of d.rows) expect(r.elapsedTimeS).toBe(ticksToSeconds(r.elapsedTimeTicks, r.timeResolutionNs));
  });
});

describe('big integers of repeated step times', () => {
  it('bigintOf equals BigInt, also when two values share a table slot', async () => {
    const { bigintOf } = await import('./datasetAssembly');
    for (const n of [0, -0, 1, 65_536, 1, 65_537, 0x7fffffff, 2 ** 31, -5, 2 ** 53 - 1, 100, 65_636, 100]) {
      expect(bigintOf(n)).toBe(BigInt(n));
    }
    expect(() => bigintOf(1.5)).toThrow(RangeError);
    expect(() => bigintOf(NaN)).toThrow(RangeError);
  });
});
