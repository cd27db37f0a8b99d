import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AboutDialog } from './AboutDialog';
import { UpdateBanner } from './UpdateBanner';
import type { UpdateInfo, UpdateState } from './updateClient';

const update: UpdateInfo = { version: '0.7.0', currentVersion: '0.6.5', date: '2025-05-01', notes: '更快的拟合' };

afterEach(cleanup);

function banner(state: UpdateState, visible = true) {
  const handlers = { onInstall: vi.fn(), onOpenAbout: vi.fn(), onDismissSession: vi.fn(), onSkipVersion: vi.fn() };
  const view = render(<UpdateBanner updateState={state} visible={visible} {...handlers} />);
  return { ...view, handlers, region: view.container.querySelector('section') };
}

describe('UpdateBanner', () => {
  it('shows nothing without an update or when hidden', () => {
    for (const state of [{ status: 'error', message: 'x' }, { status: 'idle' }, { status: 'up_to_date', checkedAt: 1 }] as UpdateState[]) {
      expect(banner(state).region).toBeNull();
      cleanup();
    }
    expect(banner({ status: 'available', update }, false).region).toBeNull();
  });

  it('offers the release with its actions', () => {
    const { region, handlers, getByText, getByLabelText } = banner({ status: 'available', update });
    expect(region?.getAttribute('aria-label')).toBe('软件版本更新提醒');
    expect(region?.className).toBe('vqx-update-banner');
    expect(getByText('发现新版本 v0.7.0（当前 v0.6.5）')).toBeTruthy();
    expect(getByText('更快的拟合').getAttribute('title')).toBe('更快的拟合');
    fireEvent.click(getByText('立即更新'));
    fireEvent.click(getByText('更新详情'));
    fireEvent.click(getByText('忽略此版本'));
    fireEvent.click(getByLabelText('本次稍后提醒'));
    expect(handlers.onInstall).toHaveBeenCalledTimes(1);
    expect(handlers.onOpenAbout).toHaveBeenCalledTimes(1);
    expect(handlers.onSkipVersion).toHaveBeenCalledWith('0.7.0');
    expect(handlers.onDismissSession).toHaveBeenCalledTimes(1);
  });

  it('shows the download, the install and an install error', () => {
    let view = banner({ status: 'downloading', update, progress: { downloadedBytes: 1_048_576, totalBytes: null, percent: null } });
    const bar = view.getByRole('progressbar');
    expect(bar.getAttribute('aria-label')).toBe('更新包下载进度');
    expect(bar.getAttribute('aria-valuenow')).toBe('0');
    expect((bar.firstElementChild as HTMLElement).style.width).toBe('0%');
    expect(view.getByText('正在下载 v0.7.0（1.0 MB）')).toBeTruthy();
    expect(view.queryAllByRole('button')).toHaveLength(0);
    cleanup();

    view = banner({ status: 'installing', update });
    expect(view.getByText('v0.7.0 签名校验通过，正在启动安装并重启…')).toBeTruthy();
    expect(view.queryAllByRole('button')).toHaveLength(0);
    cleanup();

    view = banner({ status: 'error', message: '更新包签名校验未通过', update });
    expect(view.region?.className).toBe('vqx-update-banner is-error');
    fireEvent.click(view.getByText('重试更新'));
    const close = view.getByLabelText('关闭更新提示');
    expect(close.getAttribute('title')).toBe('关闭');
    fireEvent.click(close);
    expect(view.handlers.onInstall).toHaveBeenCalledTimes(1);
    expect(view.handlers.onDismissSession).toHaveBeenCalledTimes(1);
  });
});

describe('AboutDialog', () => {
  it('shows version, build facts and the idle update line', () => {
    const { container, getByText, getByLabelText } = render(<AboutDialog onClose={() => {}} />);
    const dialog = container.querySelector('dialog.vqx-about-dialog') as HTMLDialogElement;
    expect(dialog.open).toBe(true);
    expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)?.textContent).toBe('Nerovix');
    expect(Array.from(dialog.querySelectorAll('dt, dd')).map((e) => e.textContent)).toEqual([
      '当前版本',
      'v0.6.5',
      '运行环境',
      '浏览器预览模式', // no back end in this test
      '软件授权',
      '',
    ]);
    expect(getByText('在线更新就绪（当前 v0.6.5，离线不影响本地分析）').className).toBe('vqx-about-dialog__status');
    expect((getByText('检查更新').closest('button') as HTMLButtonElement).disabled).toBe(true);
    expect(getByLabelText('关闭关于本软件').getAttribute('title')).toBe('关闭 (Esc)');
    const statements = dialog.querySelector('[aria-label="版权与使用声明"]')!;
    expect(statements.textContent).toContain('第三方开源致谢：DRTtools (MIT)、Python Runtime (PSF)、');
    expect(statements.textContent).toMatch(/与.+。$/);
  });

  it('offers the right update action for each state', () => {
    const onCheckUpdate = vi.fn();
    const onInstallUpdate = vi.fn();
    const cases: [UpdateState, string, boolean, string | null][] = [
      [{ status: 'up_to_date', checkedAt: 1 }, '检查更新', false, 'is-ok'],
      [{ status: 'checking' }, '检查中…', true, null],
      [{ status: 'available', update }, '立即更新', false, 'is-available'],
      [{ status: 'error', message: 'e', update }, '重试下载更新', false, 'is-error'],
      [{ status: 'error', message: 'e' }, '检查更新', false, 'is-error'],
      [{ status: 'downloading', update, progress: { downloadedBytes: 5, totalBytes: null, percent: null } }, '检查更新', true, 'is-available'],
      [{ status: 'installing', update }, '检查更新', true, 'is-available'],
    ];
    for (const [state, label, disabled, tone] of cases) {
      const { container, getByText } = render(
        <AboutDialog onClose={() => {}} updateState={state} onCheckUpdate={onCheckUpdate} onInstallUpdate={onInstallUpdate} />,
      );
      const button = getByText(label).closest('button') as HTMLButtonElement;
      const status = container.querySelector('.vqx-about-dialog__status')!;
      expect({ state: state.status, label, disabled: button.disabled, tone: status.classList[1] ?? null }).toEqual({
        state: state.status,
        label,
        disabled,
        tone,
      });
      if (state.status === 'downloading') {
        expect((container.querySelector('.vqx-about-dialog__fill') as HTMLElement).style.width).toBe('15%');
      }
      if (!disabled) fireEvent.click(button);
      cleanup();
    }
    expect(onInstallUpdate).toHaveBeenCalledTimes(2);
    expect(onCheckUpdate).toHaveBeenCalledTimes(2);
  });

  it('closes on Escape and on the backdrop, and gives the focus back', () => {
    const opener = document.createElement('button');
    document.body.appendChild(opener);
    opener.focus();
    const onClose = vi.fn();
    const { container, unmount } = render(<AboutDialog onClose={onClose} updateState={{ status: 'available', update }} />);
    const dialog = container.querySelector('dialog')!;
    expect(container.textContent).toContain('更快的拟合');
    fireEvent.keyDown(dialog, { key: 'Escape' });
    fireEvent.click(dialog.querySelector('.vqx-about-dialog__summary')!);
    fireEvent.click(dialog);
    expect(onClose).toHaveBeenCalledTimes(2);
    unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
