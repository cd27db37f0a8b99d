// Clearing a dataset page with undo, and reading the picked files of an import, as every dataset
// page does them.
import { describe, expect, it, vi } from 'vitest';
import type { NotifyOptions } from '../../shell/notify/toastModel';
import type { PickedFile } from '../state/intake';
import { clearDatasetsWithUndo, type DatasetPageFields } from './datasetPage';
import { parsePickedFiles } from './pageImport';

type Item = { datasetId: string };

/** A page whose setters write into `state`, and the notices it gave. */
function page(initial: { datasets: Item[]; settings: Record<string, number>; selectedId: string | null }) {
  const state = { ...initial };
  const apply = <T>(next: T | ((prev: T) => T), prev: T): T => (typeof next === 'function' ? (next as (p: T) => T)(prev) : next);
  const fields: DatasetPageFields<Item, number> = {
    ...initial,
    setDatasets: (n) => (state.datasets = apply(n, state.datasets)),
    setSettings: (n) => (state.settings = apply(n, state.settings)),
    setSelectedId: (n) => (state.selectedId = apply(n, state.selectedId)),
  };
  const notices: { text: string; options?: NotifyOptions }[] = [];
  const onNotify = (text: string, _tone?: unknown, options?: NotifyOptions) => notices.push({ text, options });
  return { state, fields, notices, onNotify };
}

describe('clearing a dataset page', () => {
  const initial = { datasets: [{ datasetId: 'a' }, { datasetId: 'b' }], settings: { a: 1, b: 2 }, selectedId: 'b' };

  it('empties datasets, settings and selection, cancels the import, and the notice brings all back', () => {
    const p = page(initial);
    const runs = { cancel: vi.fn(), epoch: { current: 3 }, stillShown: (e: number) => e === 3 };
    clearDatasetsWithUndo(p.fields, runs, p.onNotify, (n) => `已清空 ${n} 组`);
    expect(runs.cancel).toHaveBeenCalledTimes(1);
    expect(p.state).toEqual({ datasets: [], settings: {}, selectedId: null });
    expect(p.notices.map((n) => [n.text, n.options?.actionLabel])).toEqual([['已清空 2 组', '撤销清空']]);
    p.notices[0].options!.onAction!();
    expect(p.state).toEqual(initial);
  });

  it('the undo does nothing once the project changed or the page was left', () => {
    const p = page(initial);
    const runs = { cancel: vi.fn(), epoch: { current: 3 }, stillShown: (e: number) => e === runs.epoch.current };
    clearDatasetsWithUndo(p.fields, runs, p.onNotify, (n) => `${n}`);
    runs.epoch.current = 4; // another project opened
    p.notices[0].options!.onAction!();
    expect(p.state).toEqual({ datasets: [], settings: {}, selectedId: null });
  });
});

describe('reading the picked files of an import', () => {
  const file = (displayName: string, text: string, readError?: string): PickedFile => ({
    name: `/data/${displayName}`,
    displayName,
    bytes: new TextEncoder().encode(text),
    readError,
  });
  const parse = (f: PickedFile) => {
    const text = new TextDecoder().decode(f.bytes);
    if (text === 'bad') throw new Error('未能识别表头');
    return text.split(',');
  };

  it('keeps every item in file order and names each file that failed with its reason', () => {
    const files = [file('a.csv', '1,2'), file('b.csv', '', '无法读取文件'), file('c.csv', 'bad'), file('d.csv', '3')];
    expect(parsePickedFiles(files, () => true, parse)).toEqual({
      fresh: ['1', '2', '3'],
      failures: ['b.csv: 无法读取文件', 'c.csv: 未能识别表头'],
    });
  });

  it('stops with nothing when the run is no longer current', () => {
    let current = true;
    const seen: string[] = [];
    const result = parsePickedFiles([file('a.csv', '1'), file('b.csv', '2')], () => current, (f) => {
      seen.push(f.displayName);
      current = false;
      return [f.displayName];
    });
    expect(result).toBeNull();
    expect(seen).toEqual(['a.csv']);
  });
});
