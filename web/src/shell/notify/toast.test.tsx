import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Toast } from './Toast';
import {
  INITIAL_TOAST_STATE,
  dismissToast,
  notifyToast,
  toastAutoDismissMs,
  type ToastRecord,
} from './toastModel';

describe('notify and dismiss', () => {
  it('numbers toasts from 2 and keeps only the newest', () => {
    const a = notifyToast(INITIAL_TOAST_STATE, 'first');
    const b = notifyToast(a, 'second', 'warn');
    expect(a.current).toMatchObject({ id: 2, text: 'first', tone: 'info' });
    expect(b.current).toMatchObject({ id: 3, text: 'second', tone: 'warn' });
  });

  it('a stale dismiss leaves the successor alone; a current or id-less one closes it', () => {
    const a = notifyToast(INITIAL_TOAST_STATE, 'first');
    const b = notifyToast(a, 'second');
    expect(dismissToast(b, 2)).toBe(b);
    expect(dismissToast(b, 3).current).toBeNull();
    expect(dismissToast(b).current).toBeNull();
  });
});

describe('how long a toast stays', () => {
  const action = { actionLabel: '撤销覆盖', onAction: () => {} };
  it.each<[string, Partial<ToastRecord>, number | null]>([
    ['info', { tone: 'info' }, 4200],
    ['ok', { tone: 'ok' }, 4200],
    ['warn without action', { tone: 'warn' }, 7000],
    ['warn with action', { tone: 'warn', ...action }, 6200],
    ['info with action', { tone: 'info', ...action }, 6200],
    ['a label without a handler is no action', { tone: 'info', actionLabel: 'x' }, 4200],
    ['explicit duration', { tone: 'warn', durationMs: 1500 }, 1500],
    ['a non-positive duration falls back', { tone: 'ok', durationMs: 0 }, 4200],
    ['err stays', { tone: 'err' }, null],
    ['err stays even with a duration', { tone: 'err', durationMs: 1000 }, null],
  ])('%s', (_n, fields, expected) => {
    expect(toastAutoDismissMs({ id: 2, text: 't', tone: 'info', ...fields })).toBe(expected);
  });
});

describe('Toast view', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const rec = (fields: Partial<ToastRecord> = {}): ToastRecord => ({ id: 2, text: '已保存', tone: 'ok', ...fields });

  it('dismisses itself with its own id after its time', () => {
    const onDismiss = vi.fn();
    render(<Toast toast={rec({ tone: 'warn' })} onDismiss={onDismiss} />);
    act(() => vi.advanceTimersByTime(6999));
    expect(onDismiss).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onDismiss).toHaveBeenCalledWith(2);
  });

  it('an error toast never closes by itself', () => {
    const onDismiss = vi.fn();
    render(<Toast toast={rec({ tone: 'err' })} onDismiss={onDismiss} />);
    act(() => vi.advanceTimersByTime(3_600_000));
    expect(onDismiss).not.toHaveBeenCalled();
    expect(screen.getByRole('status').className).toContain('is-err');
  });

  it('hovering stops the timer; leaving starts the full time again', () => {
    const onDismiss = vi.fn();
    render(<Toast toast={rec()} onDismiss={onDismiss} />);
    act(() => vi.advanceTimersByTime(4000));
    fireEvent.mouseEnter(screen.getByRole('status'));
    act(() => vi.advanceTimersByTime(60_000));
    expect(onDismiss).not.toHaveBeenCalled();
    fireEvent.mouseLeave(screen.getByRole('status'));
    act(() => vi.advanceTimersByTime(4199));
    expect(onDismiss).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onDismiss).toHaveBeenCalledWith(2);
  });

  it('a replacing toast gets its own full time', () => {
    const onDismiss = vi.fn();
    const { rerender } = render(<Toast toast={rec()} onDismiss={onDismiss} />);
    act(() => vi.advanceTimersByTime(4000));
    rerender(<Toast toast={rec({ id: 3, text: '第二条' })} onDismiss={onDismiss} />);
    act(() => vi.advanceTimersByTime(4199));
    expect(onDismiss).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onDismiss).toHaveBeenCalledExactlyOnceWith(3);
  });

  it('the action closes the toast before it runs', () => {
    const order: string[] = [];
    render(
      <Toast
        toast={rec({ actionLabel: '撤销覆盖', onAction: () => order.push('action') })}
        onDismiss={(id) => order.push(`dismiss ${id}`)}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: '撤销覆盖' }));
    expect(order).toEqual(['dismiss 2', 'action']);
  });

  it('the close button dismisses it', () => {
    const onDismiss = vi.fn();
    render(<Toast toast={rec()} onDismiss={onDismiss} />);
    fireEvent.click(screen.getByRole('button', { name: '关闭消息' }));
    expect(onDismiss).toHaveBeenCalledWith(2);
  });

  it('stays drawn for 160 ms after it is cleared, inert; a new toast replaces it at once', () => {
    const { rerender, container } = render(<Toast toast={rec()} onDismiss={() => {}} />);
    rerender(<Toast toast={null} onDismiss={() => {}} />);
    expect(screen.getByRole('status').className).toContain('is-exit');
    act(() => vi.advanceTimersByTime(100));
    rerender(<Toast toast={rec({ id: 3, text: '新消息', tone: 'info' })} onDismiss={() => {}} />);
    expect(screen.getByRole('status').textContent).toContain('新消息');
    expect(screen.getByRole('status').className).not.toContain('is-exit');
    rerender(<Toast toast={null} onDismiss={() => {}} />);
    act(() => vi.advanceTimersByTime(159));
    expect(container.querySelector('.vqx-toast')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(container.querySelector('.vqx-toast')).toBeNull();
  });

  it('with reduced motion it is removed at once', () => {
    vi.stubGlobal('matchMedia', (q: string) => ({
      matches: q === '(prefers-reduced-motion: reduce)',
      addEventListener() {},
      removeEventListener() {},
    }));
    try {
      const { rerender, container } = render(<Toast toast={rec()} onDismiss={() => {}} />);
      rerender(<Toast toast={null} onDismiss={() => {}} />);
      expect(container.querySelector('.vqx-toast')).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
