// @vitest-environment node
// The native DRT workbook built in the page (browser tabs without the save dialog) against the one
// the program writes for the same results, cell by cell, both read back with openpyxl.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { createXlsxWorkbook } from '../../shell/workbook';
import { spectrumOf } from '../testing/fixtures';
import type { NativeDrtResult, SpectrumData } from '../types';
import { interpLinear, nativeDrtWorkbookSheets, unionValidTauGrid } from './nativeDrtWorkbook';

const repo = path.resolve(__dirname, '../../../..');
const binary = process.env.NEROVIX_BIN || path.join(repo, 'build', 'app', 'nerovix');
vi.setConfig({ testTimeout: 60_000 });

describe('the common τ grid and the curve reading', () => {
  it('cuts the first grid to the union of the valid windows, and reads curves as the program does', () => {
    const grid = [-7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3];
    const r = (min: number | null, max: number | null) => ({ log10_tau: grid, valid_log10_tau_min: min, valid_log10_tau_max: max }) as unknown as NativeDrtResult;
    expect(unionValidTauGrid([r(-6, 1), r(-5, 2)])).toEqual([-6, -5, -4, -3, -2, -1, 0, 1, 2]);
    expect(unionValidTauGrid([r(0, 0), r(null, 1)])).toEqual(grid);
    expect(unionValidTauGrid([r(2.5, 2.6)])).toEqual(grid); // fewer than two points remain
    const xs = [0, 1, 2];
    const ys = [10, 20, 40];
    expect([-1e-10, 0.5, 1.5, 2 + 1e-10].map((x) => interpLinear(xs, ys, x))).toEqual([10, 15, 30, 40]);
    expect(interpLinear(xs, ys, 2.001)).toBeNaN();
  });
});

function dump(file: string): Record<string, unknown[][]> {
  const script = [
    'import json, sys, openpyxl',
    'wb = openpyxl.load_workbook(sys.argv[1], read_only=True)',
    'out = {}',
    'for ws in wb.worksheets:',
    '    rows = []',
    '    for row in ws.iter_rows(values_only=True):',
    '        cells = list(row)',
    '        while cells and cells[-1] is None: cells.pop()',
    '        rows.append(cells)',
    '    out[ws.title] = rows',
    'print(json.dumps(out))',
  ].join('\n');
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, file], { encoding: 'utf8', maxBuffer: 64 << 20 }));
}

/** R0 + R1‖Q1 + R2‖Q2: two relaxations a DRT resolves. */
function twoArcs(name: string, r1: number): SpectrumData {
  const f: number[] = [];
  for (let k = 0; k <= 60; k += 1) f.push(10 ** (5 - k / 8));
  const z = f.map((hz) => {
    const w = 2 * Math.PI * hz;
    const arc = (r: number, tau: number, n: number) => {
      const jw = { re: Math.cos((n * Math.PI) / 2) * (w * tau) ** n, im: Math.sin((n * Math.PI) / 2) * (w * tau) ** n };
      const d = (1 + jw.re) ** 2 + jw.im ** 2;
      return { re: (r * (1 + jw.re)) / d, im: (-r * jw.im) / d };
    };
    const a = arc(r1, 1e-4, 0.9);
    const b = arc(40, 1e-1, 0.85);
    return { re: 5 + a.re + b.re, im: a.im + b.im };
  });
  return spectrumOf(`/data/${name}`, f.map((hz, i) => [hz, z[i].re, z[i].im]));
}

describe.skipIf(!existsSync(binary))('against the program\'s own workbook', () => {
  let proc: ChildProcess;
  let base = '';
  let key = '';
  let dir = '';
  beforeAll(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'nerovix-drt-workbook-'));
    const web = path.join(dir, 'web');
    mkdirSync(web);
    writeFileSync(path.join(web, 'index.html'), '<!doctype html><title>drt</title>');
    const info = path.join(dir, 'ipc.json');
    proc = spawn(binary, ['--headless', '--port', '0', '--ipc-info', info, '--web-dir', web], { stdio: 'ignore' });
    await vi.waitFor(() => expect(existsSync(info) && statSync(info).size > 0).toBe(true), { timeout: 20_000, interval: 50 });
    const ipc = JSON.parse(readFileSync(info, 'utf8'));
    base = `http://127.0.0.1:${ipc.port}`;
    key = ipc.key;
  }, 30_000);
  afterAll(() => {
    if (proc.exitCode === null) proc.kill('SIGKILL');
    rmSync(dir, { recursive: true, force: true });
  });

  const call = async <T>(name: string, body: unknown): Promise<T> => {
    const res = await fetch(`${base}/ipc/${name}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-nerovix-key': key },
      body: JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(text);
    return JSON.parse(text) as T;
  };

  it('holds the same sheets and cells, λ scan included', async () => {
    const results = await call<NativeDrtResult[]>('compute_native_drt_cmd', {
      spectra: [twoArcs('cell_a.txt', 20), twoArcs('cell_b.txt', 30)],
      lambdaMode: 'gcv',
    });
    expect(results.some((r) => Array.isArray(r.lambda_scan) && r.lambda_scan.length > 0)).toBe(true);
    const programFile = path.join(dir, 'program.xlsx');
    await call('export_native_drt_cmd', { outputPath: programFile, results });
    const pageFile = path.join(dir, 'page.xlsx');
    writeFileSync(pageFile, new Uint8Array(await (await createXlsxWorkbook(nativeDrtWorkbookSheets(results))).arrayBuffer()));

    const expected = dump(programFile);
    const actual = dump(pageFile);
    expect(Object.keys(actual)).toEqual(['drt_curves', 'drt_peaks', 'drt_lambda_scan']);
    expect(Object.keys(actual)).toEqual(Object.keys(expected));
    for (const sheet of Object.keys(expected)) {
      expect(actual[sheet].length, sheet).toBe(expected[sheet].length);
      expected[sheet].forEach((row, i) => {
        expect(actual[sheet][i].length, `${sheet} row ${i}`).toBe(row.length);
        row.forEach((cell, j) => {
          const got = actual[sheet][i][j];
          if (typeof cell === 'number' && typeof got === 'number') expect(Math.abs(got - cell), `${sheet}[${i}][${j}]`).toBeLessThanOrEqual(1e-12 * Math.max(1, Math.abs(cell)));
          else expect(got, `${sheet}[${i}][${j}]`).toEqual(cell);
        });
      });
    }
  });
});
