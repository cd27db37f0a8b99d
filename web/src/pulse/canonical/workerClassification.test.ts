// @vitest-environment node
// Recognition worked out in the normalisation worker and taken over by the page: the page must
// see exactly what classifying the rebuilt rows itself would give, for every real file, and must
// not take over facts that are malformed or belong to other metadata.
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { readHostileFixture } from '../../formats/hostileFixtures';
import { readRealFixture, REAL_FIXTURES } from '../../formats/realFixtures';
import { classificationFacts, classifyPulseDataset, describeUnrecognizedProtocol } from '../science/classification';
import { answerNormalizeRequest, handleNormalizeWire, replyFromWire, type NormalizeWireReply } from './normalizeRequests';
import { packedClassificationFacts } from './packedRecognition';
import { BIG_KEYS, KEYS, NUMBER_KEYS, packedRowViews, packRows, TEXT_KEYS, unpackRowsNow } from './rowTransfer';
import type { CanonicalPulseDataset, CanonicalRow } from './types';
import { buildDcirDemoDataset, buildGittDemoDataset, GITT_DEMOS } from '../demo/demoDatasets';

function filesUnder(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    return statSync(full).isDirectory() ? filesUnder(full) : [path.relative(REAL_FIXTURES, full)];
  });
}

const REAL = filesUnder(REAL_FIXTURES).filter((f) => !f.endsWith('.tsv') && !f.endsWith('.md') && !f.endsWith('.txt'));
const OVERRIDES = ['auto', 'gitt', 'dcr', 'hppc'] as const;
const MEMBERS = ['rowId', ...TEXT_KEYS, ...BIG_KEYS, ...NUMBER_KEYS];

/** The same dataset with a row list of its own: nothing taken over applies to it. */
const unadopted = (d: CanonicalPulseDataset): CanonicalPulseDataset => ({ ...d, rows: d.rows.slice() });

const recognition = (d: CanonicalPulseDataset) => ({
  ...Object.fromEntries(OVERRIDES.map((o) => [o, classifyPulseDataset(d, { protocolOverride: o })])),
  unrecognized: describeUnrecognizedProtocol(d),
});

async function pageReply(bytes: Uint8Array, name: string) {
  const { message, transfer } = answerNormalizeRequest({ requestId: name, fileName: name, bytes });
  const sent = structuredClone(message, { transfer }) as NormalizeWireReply;
  return { sent, reply: await replyFromWire(sent) };
}

describe('recognition from the normalisation worker', () => {
  it.each([...REAL.map((f) => ['real', f]), ...['ndax_negative_elapsed.ndax', 'time_goes_backwards.csv'].map((f) => ['hostile', f])])(
    '%s %s: the page classifies as it would from the rows',
    async (kind, file) => {
      const bytes = kind === 'real' ? readRealFixture(file) : readHostileFixture(file);
      const { sent, reply } = await pageReply(bytes, path.basename(file));
      if (reply.canonical === null || reply.canonical.rows.length === 0) return;
      expect(sent.classification, 'the worker sent what it found').toBeDefined();
      expect(recognition(reply.canonical)).toEqual(recognition(unadopted(reply.canonical)));
    },
    60_000,
  );

  it.each([
    ['GITT', () => buildGittDemoDataset(GITT_DEMOS[0]).canonical],
    ['DCIR', () => buildDcirDemoDataset().canonical],
  ])('reads a %s test whose rows are out of time order through views in canonical order as the sorted rows read', (_, build) => {
    const dataset = build();
    // Every rest row first, then every other: read in this order the file would be one rest and
    // one long step, no pulse test at all.
    const isRest = (r: CanonicalRow) => r.canonicalStepType === 'rest';
    const moved = [...dataset.rows.filter(isRest), ...dataset.rows.filter((r) => !isRest(r))];
    // Members in a reader's order, as the worker packs them.
    // ... and nothing but the rows to tell the test by: no telling file name, remark or program.
    const rows = moved.map(
      (r) => Object.fromEntries(KEYS.map((k) => [k, k === 'sourceFileId' ? 'cell-7.ndax' : (r as unknown as Record<string, unknown>)[k]])) as unknown as CanonicalRow,
    );
    const shuffled = { ...dataset, metadata: { ...dataset.metadata, remark: null, programSteps: [] }, rows };
    const facts = classificationFacts(shuffled);
    expect(facts.auto.analysisKind).not.toBe('unknown');
    expect(packedClassificationFacts(shuffled, packRows(rows)!)).toEqual(facts);
  });

  it('takes over only well-formed facts, and only for the metadata they were found with', async () => {
    const file = REAL.find((f) => /\.ndax$/i.test(f))!;
    const { message } = handleNormalizeWire({ requestId: 'x', fileName: 'x.ndax', bytes: readRealFixture(file) });
    const truth = classificationFacts({ ...message.canonical!, rows: unpackRowsNow(message.packed!) });
    const other = truth.auto.analysisKind === 'gitt' ? 'dcr' : 'gitt';
    const forged = { auto: { vendorProfileId: 'forged', analysisKind: other, dcrProtocolKind: other === 'dcr' ? 'single_pulse' : null }, unrecognized: null };
    const sent = structuredClone({ ...message, classification: forged }) as NormalizeWireReply;
    const reply = await replyFromWire(sent);
    // Taken over as sent (the page does not classify again) ...
    expect(classifyPulseDataset(reply.canonical!).vendorProfileId).toBe('forged');
    // ... but not for a dataset whose metadata was replaced since.
    const changed = { ...reply.canonical!, metadata: { ...reply.canonical!.metadata } };
    expect(classifyPulseDataset(changed).analysisKind).toBe(truth.auto.analysisKind);
    for (const bad of [{ auto: { ...forged.auto, analysisKind: 'pulse' }, unrecognized: null }, { auto: forged.auto, unrecognized: 'text' }, { auto: null }, 'gitt']) {
      const again = await replyFromWire({ ...structuredClone(message), classification: bad } as unknown as NormalizeWireReply);
      expect(classifyPulseDataset(again.canonical!).vendorProfileId, JSON.stringify(bad)).toBe(truth.auto.vendorProfileId);
    }
  });
});

describe('row views over a packing', () => {
  it('read every member as the rebuilt rows hold it, in packed or in a given order', () => {
    let checked = 0;
    for (const file of REAL.filter((f) => /\.nd(ax|c)$/i.test(f))) {
      const { message } = handleNormalizeWire({ requestId: 'x', fileName: path.basename(file), bytes: readRealFixture(file) });
      if (!message.packed) continue;
      const rows = unpackRowsNow(message.packed);
      const order = Int32Array.from(rows.keys()).reverse();
      for (const [views, at] of [
        [packedRowViews(message.packed), (i: number) => i],
        [packedRowViews(message.packed, order), (i: number) => order[i]],
      ] as const) {
        const problems: string[] = [];
        for (let i = 0; i < rows.length && problems.length < 5; i++) {
          const row = rows[at(i)] as unknown as Record<string, unknown>;
          const view = views[i] as unknown as Record<string, unknown>;
          for (const key of MEMBERS) if (!Object.is(row[key], view[key])) problems.push(`${file} row ${i} ${key}`);
        }
        expect(problems).toEqual([]);
      }
      checked++;
    }
    expect(checked).toBeGreaterThan(0);
  });
});
