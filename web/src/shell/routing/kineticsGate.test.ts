import { describe, expect, it } from 'vitest';
import { createKineticsImportGate } from './kineticsGate';

describe('the kinetics import gate', () => {
  it('a newer claim aborts the older parse and forbids its commit', () => {
    const gate = createKineticsImportGate();
    const older = gate.reserveCallOrder();
    const newer = gate.reserveCallOrder();
    const signal = gate.beginParse(older)!;
    gate.claimKinetics(newer);
    expect(signal.aborted).toBe(true);
    expect(gate.canCommit(older, signal)).toBe(false);
    expect(gate.beginParse(older)).toBeNull();
  });

  it('a finished older parse waits for a newer call that is still classifying, then commits when it releases', async () => {
    const gate = createKineticsImportGate();
    const older = gate.reserveCallOrder();
    const signal = gate.beginParse(older)!;
    const newer = gate.reserveCallOrder();
    expect(gate.canCommit(older, signal)).toBe(true);
    expect(gate.canCommitImmediately(older, signal)).toBe(false);
    const woke = gate.waitNextGateChange(signal);
    gate.releaseOrder(newer);
    await woke;
    expect(gate.canCommitImmediately(older, signal)).toBe(true);
  });

  it('a new project epoch fails every pending import and wakes its waiters', async () => {
    const gate = createKineticsImportGate();
    const a = gate.reserveCallOrder();
    const signal = gate.beginParse(a)!;
    gate.reserveCallOrder();
    const woke = gate.waitNextGateChange(signal);
    gate.invalidateAll();
    await woke;
    expect(signal.aborted).toBe(true);
    expect(gate.canCommit(a, signal)).toBe(false);
  });
});
