// The imports a workbench has started and not finished, so that a save can wait for them (or say
// which ones it left out). A workbench registers each run of its own import buttons; the run ends
// however it ends (done, failed, overtaken by an open).
import { createContext, useContext } from 'react';

export interface TrackedImport {
  /** What the import reads, as the save's notice names it ("脉冲数据 gitt.csv"). */
  readonly label: string;
  /** The session (project epoch) the import was started in. */
  readonly epoch: number;
  /** Its latest progress text, or empty. */
  readonly progress: string;
}

export interface ImportHandle {
  setProgress(text: string): void;
  end(): void;
}

export interface ImportRegistry {
  begin(label: string): ImportHandle;
}

export class ImportTracker implements ImportRegistry {
  private readonly running = new Map<number, TrackedImport>();
  private readonly listeners = new Set<() => void>();
  private seq = 0;

  constructor(private readonly epochNow: () => number) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private emit(): void {
    for (const l of [...this.listeners]) l();
  }

  begin = (label: string): ImportHandle => {
    const id = ++this.seq;
    this.running.set(id, { label, epoch: this.epochNow(), progress: '' });
    this.emit();
    return {
      setProgress: (text) => {
        const entry = this.running.get(id);
        if (!entry || entry.progress === text) return;
        this.running.set(id, { ...entry, progress: text });
        this.emit();
      },
      end: () => {
        if (this.running.delete(id)) this.emit();
      },
    };
  };

  /** The imports of the given session still running. */
  runningIn(epoch: number): TrackedImport[] {
    return [...this.running.values()].filter((i) => i.epoch === epoch);
  }
}

const NO_TRACKING: ImportRegistry = { begin: () => ({ setProgress: () => {}, end: () => {} }) };

/** Where the workbenches register their imports (the hub's tracker; none outside a hub). */
export const ImportTrackerContext = createContext<ImportRegistry>(NO_TRACKING);

export function useImportTracker(): ImportRegistry {
  return useContext(ImportTrackerContext);
}
