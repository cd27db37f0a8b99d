import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { WindowFileDropEvent } from './platform';

// The native window's drag-and-drop channel, driven by the tests.
const drop = vi.hoisted(() => ({ handler: null as ((e: WindowFileDropEvent) => void) | null }));
vi.mock('./platform', async (importOriginal) => {
  const real = await importOriginal<typeof import('./platform')>();
  return {
    ...real,
    subscribeWindowFileDrop: (h: (e: WindowFileDropEvent) => void) => {
      drop.handler = h;
      return () => {
        if (drop.handler === h) drop.handler = null;
      };
    },
  };
});

const { AppShell } = await import('./AppShell');
const { preloadWorkbenches } = await import('./ModuleHost');
const { WORKBENCHES } = await import('../../workbenches');

// The workbenches' code is fetched before any test, however long that takes on a busy machine, so
// no render below races the loading of a bundle; the waits below are for conditions, with a bound
// far above any normal run.
beforeAll(() => preloadWorkbenches(WORKBENCHES), 300_000);
const WAIT = { timeout: 60_000 };
vi.setConfig({ testTimeout: 120_000 });

const rail = () => screen.getByRole('navigation', { name: '电化学工作台主导航' });
const slot = (id: string) => document.querySelector<HTMLElement>(`[data-module="${id}"]`);
const status = () => screen.queryByRole('status')?.textContent ?? '';

async function renderShell() {
  const view = render(<AppShell workbenches={WORKBENCHES} />);
  await screen.findAllByRole('heading', { level: 1 }, WAIT); // the first workbench's code has arrived
  return view;
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
});
afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe('switching workbenches', () => {
  it('opens on the stored module alone; a switch mounts the next and keeps the hidden one in place', async () => {
    localStorage.setItem('vqx.lastModule', 'pulse');
    await renderShell();
    expect(slot('pulse')?.className).toBe('vqx-view-panel');
    expect(slot('eis')).toBeNull();
    const pulseNode = slot('pulse')!.firstElementChild;

    fireEvent.click(within(rail()).getByRole('button', { name: '交流阻抗 EIS / DRT' }));
    await screen.findByRole('heading', { name: '交流阻抗 EIS / DRT' }, WAIT);
    expect(slot('eis')?.style.display).toBe('contents');
    expect(slot('pulse')?.style.display).toBe('none');
    expect(slot('pulse')!.firstElementChild).toBe(pulseNode);
    expect(localStorage.getItem('vqx.lastModule')).toBe('eis');
    expect(within(rail()).getByRole('button', { name: '交流阻抗 EIS / DRT' }).getAttribute('aria-current')).toBe('page');
  });

  it.each([
    ['settings', 'eis'],
    ['', 'eis'],
    ['cross', 'cross'],
  ])('a stored module %j opens %s', async (stored, expected) => {
    localStorage.setItem('vqx.lastModule', stored);
    await renderShell();
    expect(document.querySelectorAll('[data-module]')).toHaveLength(1);
    expect(slot(expected)).not.toBeNull();
  });

  it('Ctrl+digit switches; inside a text field it does not, but Ctrl+S still saves', async () => {
    await renderShell();
    fireEvent.keyDown(window, { key: '3', ctrlKey: true });
    await screen.findByRole('heading', { name: '恒流充放电拼接 CC' }, WAIT);
    expect(slot('cc')?.style.display).toBe('contents');

    const field = document.createElement('input');
    document.body.append(field);
    field.focus();
    fireEvent.keyDown(field, { key: '1', ctrlKey: true });
    expect(slot('cc')?.style.display).toBe('contents');
    fireEvent.keyDown(field, { key: 's', ctrlKey: true });
    expect(status()).toContain('当前尚无 EIS、GITT/DCR、CC 或动力学实验数据可保存');
    field.remove();
  });

  it('keys typed during input-method composition are ignored', async () => {
    await renderShell();
    fireEvent.keyDown(window, { key: '2', ctrlKey: true, isComposing: true });
    fireEvent.keyDown(window, { key: '2', ctrlKey: true, keyCode: 229 });
    expect(slot('pulse')).toBeNull();
  });
});

describe('rail state and theme', () => {
  it('the collapse button and Ctrl+B toggle and persist the rail, whose theme button cycles the mode', async () => {
    await renderShell();
    fireEvent.click(screen.getByRole('button', { name: '收起主导航栏' }));
    expect(rail().className).toContain('is-collapsed');
    expect(localStorage.getItem('vqx.railCollapsed.v1')).toBe('true');
    const cycle = screen.getByRole('button', { name: '界面外观：跟随系统' });
    fireEvent.click(cycle);
    expect(cycle.getAttribute('aria-label')).toBe('界面外观：浅色');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    fireEvent.keyDown(window, { key: 'b', ctrlKey: true });
    expect(rail().className).not.toContain('is-collapsed');
    expect(screen.getByRole('button', { name: '收起主导航栏' }).getAttribute('aria-expanded')).toBe('true');
  });

  it('a pinned surface survives a theme change; "自动" unpins it', async () => {
    await renderShell();
    const group = screen.getByRole('group', { name: '界面外观模式' });
    fireEvent.click(within(group).getByRole('button', { name: /深色/ }));
    expect(document.documentElement.getAttribute('data-plot-surface')).toBe('instrument');

    fireEvent.click(screen.getByRole('button', { name: '图谱底色：深色仪器' }));
    expect(document.documentElement.getAttribute('data-plot-surface')).toBe('paper');
    expect(screen.getByRole('button', { name: '图谱底色：白底论文' }).textContent).toBe('图谱：白底论文 (固定)');
    expect(localStorage.getItem('vqx.plotSurfacePinned.v1')).toBe('true');

    fireEvent.click(within(group).getByRole('button', { name: /浅色/ }));
    fireEvent.click(within(group).getByRole('button', { name: /深色/ }));
    expect(document.documentElement.getAttribute('data-plot-surface')).toBe('paper');

    fireEvent.click(screen.getByRole('button', { name: '恢复图谱随外观联动' }));
    expect(document.documentElement.getAttribute('data-plot-surface')).toBe('instrument');

    fireEvent.click(screen.getByRole('button', { name: '图谱底色：深色仪器' }));
    fireEvent.click(within(group).getByRole('button', { name: /自动/ }));
    expect(localStorage.getItem('vqx.plotSurfacePinned.v1')).toBe('false');
    expect(localStorage.getItem('vqx.themeMode.v1')).toBe('system');
  });

  it('the save button is disabled without data, with the hint as its tooltip', async () => {
    await renderShell();
    const save = screen.getByRole('button', { name: '保存工程' }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    expect(save.title).toBe('请先在任意工作台导入实验数据后再保存工程');
    expect(screen.getByRole('button', { name: '关于本软件' }).title).toBe('关于 Nerovix v0.6.5');
  });
});

describe('About and update', () => {
  it('About opens the dialog; a manual check in browser mode reports that updates need the desktop program', async () => {
    await renderShell();
    fireEvent.click(screen.getByRole('button', { name: '关于本软件' }));
    const dialog = await screen.findByRole('dialog', { hidden: true }, WAIT);
    fireEvent.click(within(dialog).getByRole('button', { name: /检查更新/, hidden: true }));
    await vi.waitFor(() => expect(dialog.textContent).toContain('当前为浏览器预览模式，仅桌面版支持应用内在线更新。'), WAIT);
    fireEvent.click(within(dialog).getByRole('button', { name: '关闭关于本软件', hidden: true }));
    expect(screen.queryByRole('dialog', { hidden: true })).toBeNull();
  });
});

describe('files arriving', () => {
  it('native window drops show the overlay and hand the paths to the hub', async () => {
    await renderShell();
    expect(drop.handler).not.toBeNull();
    act(() => drop.handler!({ type: 'enter', paths: [] }));
    expect(document.querySelector('.vqx-drop-overlay')).not.toBeNull();
    expect(document.querySelector('.vqx-drop-overlay')?.textContent).toContain('松开导入实验数据或工程归档');
    act(() => drop.handler!({ type: 'drop', paths: ['/data/cell 1/a.mpt', 'C:\\runs\\b.qzproject'] }));
    expect(document.querySelector('.vqx-drop-overlay')?.className).toContain('is-exit');
    // Without a back end the classification itself fails, which the routing reports.
    await vi.waitFor(() => expect(status()).toContain('文件导入失败'), WAIT);
  });

  it('a drop without paths only hides the overlay', async () => {
    await renderShell();
    act(() => drop.handler!({ type: 'over', paths: [] }));
    act(() => drop.handler!({ type: 'drop', paths: [] }));
    expect(status()).toBe('');
  });

  it('the project chooser hands its files on and is cleared for the next choice', async () => {
    await renderShell();
    const input = screen.getByTestId('vqx-project-input') as HTMLInputElement;
    expect(input.accept).toBe('.qzproject,.daruzure,.qzpack,.gittdcr,.json');
    const click = vi.spyOn(input, 'click').mockImplementation(() => {});
    fireEvent.click(screen.getByRole('button', { name: '打开工程' }));
    expect(click).toHaveBeenCalled();
    const file = new File(['PK'], 'cell.qzproject');
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    fireEvent.change(input);
    // Two bytes are no project: the routing tried to open it and reports why it could not.
    await vi.waitFor(() => expect(status()).toContain('恢复一体化工程失败'), WAIT);
    expect(input.value).toBe('');
  });
});
