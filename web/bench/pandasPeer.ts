// The pandas peer for delimited tables, timed in the same run as the product: each reading runs
// in its own Python process and times itself (the interpreter's start and pandas' import are
// left out). Needs Debian's python3-pandas; without it the benches print their own times only.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const PYTHON = '/usr/bin/python3';

/** Whether pandas can be imported. */
export function pandasAvailable(): boolean {
  return spawnSync(PYTHON, ['-c', 'import pandas'], { stdio: 'ignore' }).status === 0;
}

/** The bytes written to a temporary file for the peer; `remove` deletes it. */
export function peerFile(name: string, bytes: Uint8Array): { file: string; remove: () => void } {
  const dir = mkdtempSync(path.join(tmpdir(), 'nerovix-peer-'));
  const file = path.join(dir, name);
  writeFileSync(file, bytes);
  return { file, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/**
 * Milliseconds that pandas takes for `statement` (Python, with `pd` and `path` defined), timed
 * inside the process.
 */
export function timePandas(file: string, statement: string): number {
  const script = [
    'import sys, time',
    'import pandas as pd',
    'path = sys.argv[1]',
    't = time.perf_counter()',
    statement,
    'print((time.perf_counter() - t) * 1000)',
  ].join('\n');
  const run = spawnSync(PYTHON, ['-c', script, file], { encoding: 'utf8', maxBuffer: 1 << 20 });
  if (run.status !== 0) throw new Error(`pandas failed: ${run.stderr}`);
  return Number(run.stdout.trim().split('\n').pop());
}

export const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

/** A timed reading, or one whose input `before` makes untimed (what the page has in hand already). */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Reading = (() => Promise<unknown> | unknown) | { before: () => any; run: (input: any) => Promise<unknown> | unknown };

/**
 * Alternating runs of the peer and of each product reading (peer first), `pairs` times; the
 * medians and each reading's ratio of medians to the peer's.
 */
export async function pairedAgainstPandas(
  pairs: number,
  peer: () => number,
  readings: Record<string, Reading>,
): Promise<{ peerMs: number; ms: Record<string, number>; ratio: Record<string, number> }> {
  const peerTimes: number[] = [];
  const times: Record<string, number[]> = Object.fromEntries(Object.keys(readings).map((k) => [k, []]));
  for (let i = 0; i < pairs; i++) {
    peerTimes.push(peer());
    for (const [name, reading] of Object.entries(readings)) {
      const { before, run } = typeof reading === 'function' ? { before: () => undefined, run: reading } : reading;
      const input = before();
      const t0 = performance.now();
      await run(input);
      times[name].push(performance.now() - t0);
    }
  }
  const peerMs = median(peerTimes);
  const ms = Object.fromEntries(Object.entries(times).map(([k, v]) => [k, median(v)]));
  const ratio = Object.fromEntries(Object.entries(ms).map(([k, v]) => [k, v / peerMs]));
  return { peerMs, ms, ratio };
}
