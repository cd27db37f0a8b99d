import { describe, expect, it } from 'vitest';
import { isPackedCyclingReply, packCyclingReply, unpackCyclingReply } from './replyColumns';

const ramp = (n: number, f: (i: number) => number) => Array.from({ length: n }, (_, i) => f(i));

describe('worker reply columns', () => {
  it('hands long number lists over in one column and rebuilds the reply exactly', async () => {
    const special = ramp(300, (i) => (i === 7 ? NaN : i === 8 ? -0 : i === 9 ? Infinity : i === 10 ? 5e-324 : Math.sin(i) * 1e7));
    const reply = {
      requestId: 'cyc-parse-1',
      ok: true,
      dataset: {
        cycleNumbers: [1, 2, 3],
        branches: [
          { cycleNumber: 1, timeS: ramp(1000, (i) => i * 0.1), voltageV: special, tail: null, note: 'x' },
          { cycleNumber: 2, timeS: ramp(400, (i) => i), withNull: [...ramp(299, (i) => i), null], short: [1, 2] },
        ],
        metadata: JSON.parse('{"__proto__": "kept as a key", "remark": null}'),
        nested: [[...special], { deep: ramp(256, (i) => -i) }],
      },
    };
    const packed = packCyclingReply(reply);
    expect(isPackedCyclingReply(packed)).toBe(true);
    // 1000 + 300 + 400 + 300 + 256 numbers travel in the column; the list holding a null does not.
    expect(packed.columns.length).toBe(2256);
    const cloned = structuredClone(packed, { transfer: [packed.columns.buffer] });
    expect(packed.columns.length).toBe(0);
    const back = (await unpackCyclingReply(cloned)) as typeof reply;
    expect(back).toEqual(reply);
    expect(Object.is(back.dataset.branches[0].voltageV?.[8], -0)).toBe(true);
    expect(Object.getPrototypeOf(back.dataset.metadata)).toBe(Object.prototype);
    expect(Object.keys(back.dataset.metadata)).toEqual(['__proto__', 'remark']);
    expect(Array.isArray(back.dataset.branches[0].timeS)).toBe(true);
  });

  it('leaves an unpacked reply alone', () => {
    expect(isPackedCyclingReply({ requestId: 'a', ok: true, dataset: {}, analysis: {} })).toBe(false);
    expect(isPackedCyclingReply(null)).toBe(false);
  });
});
