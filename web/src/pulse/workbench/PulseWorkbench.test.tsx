import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PulseWorkbench } from './PulseWorkbench';

afterEach(cleanup);

type UndoOptions = { actionLabel: string; durationMs: number; onAction: () => void };

async function loadDemo(title: RegExp) {
  fireEvent.click(screen.getByRole('button', { name: '内置示例' }));
  fireEvent.click(await screen.findByRole('menuitem', { name: title }, { timeout: 30_000 }));
}
const navButton = (label: string) =>
  screen.getAllByRole('button').find((b) => b.closest('nav[aria-label="主导航"]') && (b.textContent ?? '').startsWith(label))!;
const badge = (label: string) => navButton(label).querySelector('.pulse-wb__badge')?.textContent ?? null;

describe('demonstration datasets in the workbench', () => {
  it('offers undo only over a loaded project; undo restores files and page, and is refused after an archive was opened', async () => {
    const onNotify = vi.fn();
    render(<PulseWorkbench onNotify={onNotify} />);

    await loadDemo(/扣电多电位单脉冲 DCIR/);
    // Into an empty project: no undo action.
    expect(onNotify.mock.lastCall).toEqual(['已加载内置示例「扣电多电位单脉冲 DCIR」(DCR / HPPC)', 'ok', undefined]);
    fireEvent.click(navButton('DCR 内阻'));
    expect(navButton('DCR 内阻').getAttribute('aria-current')).toBe('page');

    await loadDemo(/NCM811/);
    const undo = onNotify.mock.lastCall![2] as UndoOptions;
    expect([undo.actionLabel, undo.durationMs]).toEqual(['撤销', 6500]);
    expect(navButton('项目数据').getAttribute('aria-current')).toBe('page');
    // The GITT page counts results (none before the analysis); the file list holds the NCM811 demonstration.
    const ncmListed = () => screen.queryAllByTitle(/^Demo-NCM811/).length > 0;
    expect([badge('DCR 内阻'), ncmListed()]).toEqual([null, true]);

    act(() => undo.onAction());
    expect(navButton('DCR 内阻').getAttribute('aria-current')).toBe('page');
    expect([badge('DCR 内阻'), badge('GITT 扩散'), ncmListed()]).toEqual(['1', null, false]);

    await loadDemo(/NCM811/);
    const late = onNotify.mock.lastCall![2] as UndoOptions;
    // Opening an archive (even one that fails) starts a new project state: the older undo no longer applies.
    fireEvent.change(screen.getByTestId('pulse-archive-input'), { target: { files: [new File(['x'], 'other.daruzure')] } });
    await waitFor(() => expect(onNotify.mock.lastCall?.slice(0, 2)).toEqual([expect.stringMatching(/^项目打开失败：/), 'err']), { timeout: 30_000 });
    act(() => late.onAction());
    expect([badge('DCR 内阻'), ncmListed()]).toEqual([null, true]);
  }, 120_000);
});
