import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { batchKey, describeArchiveRefusal, nextHandoffStep, projectKey, type HandoffInput } from './handoffs';
import { PulseWorkbench } from './PulseWorkbench';

afterEach(cleanup);

const blob = (name: string) => new File(['x'], name);
const archiveA = blob('a.daruzure');
const archiveB = blob('b.daruzure');
const files = [blob('x.ndax')];
const input = (over: Partial<HandoffInput> = {}): HandoffInput => ({
  epoch: 2, busy: false, projectHandoffs: [], pulseBatches: [], externalPulseFiles: null, externalProjectFile: null,
  taken: new Set(), takenPulseFiles: null, takenProjectFile: null, ...over,
});

describe('next hand-off step', () => {
  it.each<[string, Partial<HandoffInput>, unknown]>([
    ['nothing while busy', { busy: true, pulseBatches: [{ id: 1, epoch: 2, files: [] }] }, { kind: 'none' }],
    [
      'stale archives are dropped and end the round',
      { projectHandoffs: [{ id: 1, epoch: 1, file: archiveA }, { id: 2, epoch: 2, file: archiveB }], pulseBatches: [{ id: 5, epoch: 2, files: [] }] },
      { kind: 'drop-projects', ids: [1] },
    ],
    [
      'of two current archives only the later opens',
      { projectHandoffs: [{ id: 3, epoch: 2, file: archiveA }, { id: 4, epoch: 2, file: archiveB }] },
      { kind: 'open-project', id: 4, file: archiveB, dropIds: [3], fromProject: false },
    ],
    [
      'archives come before batches',
      { projectHandoffs: [{ id: 4, epoch: 2, file: archiveB, fromProject: true }], pulseBatches: [{ id: 5, epoch: 2, files: [] }] },
      { kind: 'open-project', id: 4, file: archiveB, dropIds: [], fromProject: true },
    ],
    ['an archive already taken is not opened again', { projectHandoffs: [{ id: 4, epoch: 2, file: archiveB }], taken: new Set([projectKey(4)]) }, { kind: 'none' }],
    ['a stale batch is dropped', { pulseBatches: [{ id: 5, epoch: 1, files }, { id: 6, epoch: 2, files }] }, { kind: 'drop-batch', id: 5 }],
    ['only the first batch is imported', { pulseBatches: [{ id: 5, epoch: 2, files }, { id: 6, epoch: 2, files }] }, { kind: 'import-batch', id: 5, files }],
    ['a batch in progress is skipped', { pulseBatches: [{ id: 5, epoch: 2, files }, { id: 6, epoch: 2, files }], taken: new Set([batchKey(5)]) }, { kind: 'import-batch', id: 6, files }],
    ['hub batches before plain files', { pulseBatches: [{ id: 5, epoch: 2, files }], externalPulseFiles: files }, { kind: 'import-batch', id: 5, files }],
    ['plain files before a plain archive', { externalPulseFiles: files, externalProjectFile: archiveA }, { kind: 'import-files', files }],
    ['plain files already taken', { externalPulseFiles: files, takenPulseFiles: files, externalProjectFile: archiveA }, { kind: 'open-file', file: archiveA }],
    ['an empty file list is nothing', { externalPulseFiles: [] }, { kind: 'none' }],
    ['an archive already taken', { externalProjectFile: archiveA, takenProjectFile: archiveA }, { kind: 'none' }],
  ])('%s', (_name, over, step) => {
    expect(nextHandoffStep(input(over))).toEqual(step);
  });
});

describe('files given to the workbench as props', () => {
  it('imports plain files once and acknowledges them through the fallback callback', async () => {
    const onExternalConsumed = vi.fn();
    const list = [new File(['a'], 'readme.dat')];
    const { rerender } = render(<PulseWorkbench externalPulseFiles={list} onExternalConsumed={onExternalConsumed} />);
    // Without a notification sink the module shows its own notice: the unsupported file is named.
    await screen.findByText(/readme\.dat：目前仅支持/, undefined, { timeout: 30_000 });
    await waitFor(() => expect(onExternalConsumed).toHaveBeenCalledTimes(1), { timeout: 30_000 });
    rerender(<PulseWorkbench externalPulseFiles={list} onExternalConsumed={onExternalConsumed} />);
    await new Promise((r) => setTimeout(r, 20));
    expect(onExternalConsumed).toHaveBeenCalledTimes(1);
  }, 120_000);

  it('acknowledges an archive through its own callback when given', async () => {
    const onProjectFileConsumed = vi.fn();
    const onExternalConsumed = vi.fn();
    render(<PulseWorkbench externalProjectFile={new File(['not a project'], 'x.daruzure')} onProjectFileConsumed={onProjectFileConsumed} onExternalConsumed={onExternalConsumed} />);
    await screen.findByText(/^项目打开失败：/, undefined, { timeout: 30_000 });
    await waitFor(() => expect(onProjectFileConsumed).toHaveBeenCalledTimes(1), { timeout: 30_000 });
    expect(onExternalConsumed).not.toHaveBeenCalled();
  }, 120_000);
});

describe('the archive of a project the hub opened', () => {
  it('is opened without a notice of its own; the outcome goes back with the hand-off and the live region ends quiet', async () => {
    const onNotify = vi.fn();
    const onConsumeProjectHandoff = vi.fn();
    const handoff = { id: 9, epoch: 0, file: new File(['not a project'], 'restored-pulse.daruzure'), fromProject: true };
    const { container } = render(<PulseWorkbench onNotify={onNotify} externalProjectHandoffs={[handoff]} onConsumeProjectHandoff={onConsumeProjectHandoff} />);
    await waitFor(() => expect(onConsumeProjectHandoff).toHaveBeenCalledTimes(1), { timeout: 30_000 });
    const [id, outcome] = onConsumeProjectHandoff.mock.calls[0];
    expect(id).toBe(9);
    expect(outcome).toMatchObject({ loaded: false, reason: expect.stringMatching(/^归档无法读取（.+）$/) });
    expect(onNotify).not.toHaveBeenCalled();
    await waitFor(() => expect(container.querySelector('[aria-live="polite"]')!.textContent).toBe(''));
  }, 120_000);

  it.each([
    ['project_archive_manifest_invalid', '归档清单（manifest.json）不是本版本可读的格式，可能由更新的版本保存（project_archive_manifest_invalid）'],
    ['project_archive_entry_invalid:datasets/0/rows-0.json', '归档缺少必需的条目或条目已损坏（project_archive_entry_invalid）'],
    ['zip: data of manifest.json is damaged (unexpected EOF)', '归档的 ZIP 结构已损坏或不完整（zip: data of manifest.json is damaged (unexpected EOF)）'],
    ['unsupported_project_schema。恢复建议：请使用当前版本重新保存项目。', '项目内容未通过校验，请使用当前版本重新保存项目（unsupported_project_schema）'],
  ])('a refusal "%s" reads as a Chinese sentence', (message, sentence) => {
    expect(describeArchiveRefusal(message)).toBe(sentence);
  });
});
