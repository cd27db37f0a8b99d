import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DraftRestoreBanner, formatDraftTime } from './DraftRestoreBanner';

afterEach(cleanup);

describe('the draft recovery banner', () => {
  const draft = { savedAtIso: '2026-03-01T08:05:00.000Z', summaryText: 'EIS 2 · CC 1', byteLength: 10 };

  it('names the draft and hands the choices on; both are locked while restoring', () => {
    const onRestore = vi.fn();
    const onDismiss = vi.fn();
    const { rerender } = render(<DraftRestoreBanner draft={draft} busy={false} onRestore={onRestore} onDismiss={onDismiss} />);
    const region = screen.getByRole('region', { name: '未保存会话自动草稿恢复提示' });
    expect(region.textContent).toContain(`检测到上次未保存的工作台自动草稿（${formatDraftTime(draft.savedAtIso)} · EIS 2 · CC 1）`);
    fireEvent.click(screen.getByRole('button', { name: '恢复未保存草稿' }));
    fireEvent.click(screen.getByRole('button', { name: '忽略并清空' }));
    expect(onRestore).toHaveBeenCalledOnce();
    expect(onDismiss).toHaveBeenCalledOnce();
    rerender(<DraftRestoreBanner draft={draft} busy onRestore={onRestore} onDismiss={onDismiss} />);
    expect(screen.getByRole('button', { name: '恢复中…' }).hasAttribute('disabled')).toBe(true);
    expect(screen.getByRole('button', { name: '忽略并清空' }).hasAttribute('disabled')).toBe(true);
  });

  it('shows nothing without a draft and the raw text of a time it cannot read', () => {
    const { container } = render(<DraftRestoreBanner draft={null} busy={false} onRestore={() => {}} onDismiss={() => {}} />);
    expect(container.innerHTML).toBe('');
    expect(formatDraftTime('not a time')).toBe('not a time');
  });
});
