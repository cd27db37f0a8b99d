// The kinetics import gate: the newest routing call that finds kinetics files owns kinetics.
// Claiming aborts an older call's parse; an older call that finished parsing waits while a newer
// call still holds its order reserved; a new project epoch fails every pending import.
export interface KineticsImportGate {
  reserveCallOrder(): number;
  claimKinetics(order: number): void;
  releaseOrder(order: number): void;
  invalidateAll(): void;
  beginParse(order: number): AbortSignal | null;
  canCommit(order: number, signal: AbortSignal): boolean;
  canCommitImmediately(order: number, signal: AbortSignal): boolean;
  waitNextGateChange(signal: AbortSignal): Promise<void>;
}

export function createKineticsImportGate(): KineticsImportGate {
  let lastOrder = 0;
  let owner = 0;
  const reserved = new Set<number>();
  let running: AbortController | null = null;
  let waiters: Array<() => void> = [];

  const wake = () => {
    const list = waiters;
    waiters = [];
    for (const w of list) w();
  };
  const abortRunning = () => {
    running?.abort();
    running = null;
  };

  const gate: KineticsImportGate = {
    reserveCallOrder() {
      lastOrder += 1;
      reserved.add(lastOrder);
      return lastOrder;
    },
    claimKinetics(order) {
      if (order <= 0) return;
      reserved.delete(order);
      if (order > owner) {
        owner = order;
        abortRunning();
      }
      wake();
    },
    releaseOrder(order) {
      if (order > 0 && reserved.delete(order)) wake();
    },
    invalidateAll() {
      lastOrder += 1;
      owner = lastOrder;
      reserved.clear();
      abortRunning();
      wake();
    },
    beginParse(order) {
      if (order < owner) {
        gate.releaseOrder(order);
        return null;
      }
      gate.claimKinetics(order);
      running?.abort();
      running = new AbortController();
      return running.signal;
    },
    canCommit(order, signal) {
      return !signal.aborted && order >= owner && !(running?.signal.aborted ?? false);
    },
    canCommitImmediately(order, signal) {
      if (!gate.canCommit(order, signal)) return false;
      for (const r of reserved) if (r > order) return false;
      return true;
    },
    waitNextGateChange(signal) {
      return new Promise<void>((resolve) => {
        if (signal.aborted) {
          resolve();
          return;
        }
        const done = () => {
          signal.removeEventListener('abort', done);
          resolve();
        };
        waiters.push(done);
        signal.addEventListener('abort', done);
      });
    },
  };
  return gate;
}
