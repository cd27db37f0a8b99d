// Test and benchmark support: the cycling worker module bundled and started in a Node worker
// thread, behind the small Worker surface the client uses.
import { Worker as NodeWorker } from 'node:worker_threads';
import { nodeWorkerScript } from '../../../shell/testSupport/bundle';
import type { CyclingWorkerFactory, CyclingWorkerLike } from '../client';

class NodeWorkerAdapter implements CyclingWorkerLike {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  onmessageerror: ((event: MessageEvent) => void) | null = null;
  terminated = false;
  constructor(private readonly worker: NodeWorker) {
    worker.on('message', (data) => this.onmessage?.({ data } as MessageEvent));
    worker.on('error', (err: Error) => this.onerror?.({ message: err.message, preventDefault() {} } as unknown as ErrorEvent));
  }
  postMessage(message: unknown, transfer: Transferable[]): void {
    this.worker.postMessage(message, transfer as unknown as ArrayBuffer[]);
  }
  terminate(): void {
    this.terminated = true;
    void this.worker.terminate();
  }
}

/** A factory of real cycling workers in Node worker threads; `made` lists what it started. */
export async function nodeCyclingWorkerFactory(): Promise<{ factory: CyclingWorkerFactory; made: NodeWorkerAdapter[] }> {
  const shim = await nodeWorkerScript('workers/cycling.worker.ts');
  const made: NodeWorkerAdapter[] = [];
  return {
    factory: () => {
      const w = new NodeWorkerAdapter(new NodeWorker(shim));
      made.push(w);
      return w;
    },
    made,
  };
}
