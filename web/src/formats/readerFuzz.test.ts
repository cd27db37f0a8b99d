// @vitest-environment node
// Mutation fuzzing of the front-end file readers over the real instrument files: each case damages
// a file a little (bit flips, odd bytes, cut, repeated or removed pieces, inserted hostile tokens)
// and hands it to every reader. A reader must answer with a result or its own refusal (a reader
// code, a Chinese refusal text or a kinetics refusal) within 5 s; an engine error (TypeError,
// RangeError, …) or an English text that no reader writes is a fault. Seeded, so a failure names
// the case that reproduces it; bounded by a case count and by a time budget for the whole run.
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { REAL_FIXTURES, readRealFixture } from './realFixtures';
import { normalizeCyclerFile } from '../pulse/canonical/normalize';
import { buildCyclingDatasetSync } from '../kinetics/cycling/dataset';
import { parseCvFileBytes } from '../kinetics/parsers/cv';
import { parsePittDataset } from '../kinetics/parsers/pitt';
import { parsePolarizationFileBytes } from '../kinetics/parsers/polarization';
import { parseCaTransientBytes } from '../kinetics/parsers/chronoamperometry';
import { KineticsParseError } from '../kinetics/parsers/text';
import { parseEisBytesInBrowser } from '../eis/reader/plainWebReader';
import { parseCcPayloadsInBrowser } from '../cc/browserReader';

const SEED = 0x5eed_2026;
const CASES_PER_FILE = Number(process.env.NEROVIX_FUZZ_CASES ?? 24);
const BUDGET_MS = Number(process.env.NEROVIX_FUZZ_BUDGET_MS ?? 45_000);
const SLOW_MS = 5_000;

const READERS: [string, (name: string, bytes: Uint8Array) => unknown][] = [
  ['pulse', (n, b) => normalizeCyclerFile(b, n)],
  ['cycling', (n, b) => buildCyclingDatasetSync(n, b)],
  ['cv', (n, b) => parseCvFileBytes(n, b)],
  ['pitt', (n, b) => parsePittDataset(n, b)],
  ['polarization', (n, b) => parsePolarizationFileBytes(n, b)],
  ['chronoamperometry', (n, b) => parseCaTransientBytes(b, { fileName: n })],
  ['impedance', (n, b) => parseEisBytesInBrowser(n, b)],
  ['constant current', (n, b) => parseCcPayloadsInBrowser([{ name: n, bytes: b }])],
];

const ENGINE_ERRORS = [TypeError, RangeError, ReferenceError, SyntaxError, EvalError, URIError];

/** A reader's own refusal: a kinetics refusal, or a plain error with a reader code or a Chinese text. */
function isRefusal(err: unknown): boolean {
  if (err instanceof KineticsParseError) return true;
  if (!(err instanceof Error) || ENGINE_ERRORS.some((type) => err instanceof type)) return false;
  return /^[a-z][a-z0-9]*(?:_[a-z0-9]+)+/.test(err.message) || /[\u4e00-\u9fff]/.test(err.message);
}

function fixtureFiles(dir = REAL_FIXTURES): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir).sort()) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) out.push(...fixtureFiles(full));
    else if (!/licen[cs]e|provenance|readme/i.test(name)) out.push(path.relative(REAL_FIXTURES, full));
  }
  return out;
}

function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    // mulberry32
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
}

const ascii = (s: string) => Array.from(s, (c) => c.charCodeAt(0) & 0xff);
const ODD_BYTES = [0x00, 0xff, 0x80, 0x0a, 0x0d, 0x09, 0x2c, 0x3b, 0x2e, 0x2d, 0x65, 0x22, 0x39, 0x20, 0xb5, 0x3a];
const TOKENS: number[][] = [
  ascii('1e309'),
  ascii('-1e309'),
  ascii('NaN'),
  ascii('inf'),
  ascii('"'),
  ascii('\r'),
  ascii('9'.repeat(100_000) + 'x'), // a number cell that backtracking patterns take seconds over
  ascii('['.repeat(100_000)),
  ascii('\t'.repeat(500)),
  ascii('Nb header lines : 99999\n'),
  ascii('0'.repeat(70_000)), // a line beyond the line cap when it lands in one
  [0xca, 0xb1, 0xbc, 0xe4], // 时间 in GB18030
  [0xef, 0xbb, 0xbf],
];

const CELL_ENDS = new Set(ascii('\t,; \r\n'));

interface Mutation {
  bytes: Uint8Array;
  steps: string[];
}

function mutate(source: Uint8Array, random: () => number): Mutation {
  let bytes = Array.from(source);
  const steps: string[] = [];
  const at = (extra = 0) => Math.floor(random() * (bytes.length + extra));
  const count = 1 + Math.floor(random() * 4);
  for (let k = 0; k < count; k++) {
    const kind = Math.floor(random() * 7);
    if (bytes.length === 0) break;
    if (kind === 0) {
      const i = at();
      const bit = Math.floor(random() * 8);
      bytes[i] ^= 1 << bit;
      steps.push(`flip ${i}.${bit}`);
    } else if (kind === 1) {
      const i = at();
      bytes[i] = ODD_BYTES[Math.floor(random() * ODD_BYTES.length)];
      steps.push(`set ${i}=${bytes[i]}`);
    } else if (kind === 2) {
      const i = at();
      const n = 1 + Math.floor(random() * Math.min(512, bytes.length / 4 + 1));
      bytes.splice(i, n);
      steps.push(`delete ${i}+${n}`);
    } else if (kind === 3) {
      const i = at();
      const n = 1 + Math.floor(random() * Math.min(4096, bytes.length - i));
      const j = at(1);
      bytes.splice(j, 0, ...bytes.slice(i, i + n));
      steps.push(`repeat ${i}+${n} at ${j}`);
    } else if (kind === 4) {
      const i = at();
      bytes = bytes.slice(0, i);
      steps.push(`cut at ${i}`);
    } else if (kind === 5) {
      const t = Math.floor(random() * TOKENS.length);
      const j = at(1);
      bytes.splice(j, 0, ...TOKENS[t]);
      steps.push(`insert token ${t} at ${j}`);
    } else {
      // The whole cell around a position (between separators or line ends) becomes a token.
      const t = Math.floor(random() * TOKENS.length);
      let from = at();
      let to = from;
      while (from > 0 && !CELL_ENDS.has(bytes[from - 1])) from--;
      while (to < bytes.length && !CELL_ENDS.has(bytes[to])) to++;
      bytes.splice(from, to - from, ...TOKENS[t]);
      steps.push(`cell ${from}..${to} = token ${t}`);
    }
  }
  return { bytes: Uint8Array.from(bytes), steps };
}

const files = fixtureFiles();
const started = Date.now();
let budgetSpent = false;

describe('mutated real files: every reader answers or refuses, in time', () => {
  it.each(files)('%s', (file) => {
    const source = readRealFixture(file);
    const name = path.basename(file);
    // One stream of cases per file, so a file's cases stay the same when other files change.
    let fileSeed = SEED;
    for (const c of file) fileSeed = Math.imul(fileSeed ^ c.charCodeAt(0), 0x01000193) >>> 0;
    const random = rng(fileSeed);
    const faults: string[] = [];
    for (let k = 0; k < CASES_PER_FILE; k++) {
      const { bytes, steps } = mutate(source, random);
      if (Date.now() - started > BUDGET_MS) {
        // The budget bounds CI time on a slow machine: the cases left out are reported, not failed.
        if (!budgetSpent) console.warn(`reader fuzz: the ${BUDGET_MS} ms budget is spent; later cases are left out`);
        budgetSpent = true;
        break;
      }
      for (const [reader, read] of READERS) {
        const t0 = performance.now();
        let error: unknown = null;
        try {
          read(name, bytes);
        } catch (err) {
          error = err;
        }
        const ms = performance.now() - t0;
        const where = `${reader} on ${file} case ${k} [${steps.join('; ')}]`;
        if (error !== null && !isRefusal(error)) faults.push(`${where}: ${String((error as Error)?.stack ?? error).slice(0, 400)}`);
        if (ms > SLOW_MS) faults.push(`${where}: ${Math.round(ms)} ms`);
      }
    }
    expect(faults).toEqual([]);
  }, 120_000);
});
