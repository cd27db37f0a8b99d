import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { bindWorkbenchProps, createBoundCallbacks } from '../shell/frame/workbenchProps';
import { defaultHubDeps, useSessionHub, type SessionHub } from '../shell/hub/useSessionHub';
import { WORKBENCHES } from '../workbenches';
import type { NotifyOptions, ToastTone } from '../shell/notify/toastModel';
import type { FitOutcome } from '../eis/types';
import { CrossModalWorkbench, type CrossModalWorkbenchProps } from './CrossModalWorkbench';
import { warburgSpectrum } from './testing';
import { createCyclingDemoDataset } from '../kinetics/demo/cyclingDemo';
import { analyzeCyclingDataset } from '../kinetics/cycling/analysis';

const HUB_DEPS = defaultHubDeps(WORKBENCHES);

type Note = { text: string; tone: ToastTone; options?: NotifyOptions };

function mount() {
  const notes: Note[] = [];
  const hubRef: { current: SessionHub | null } = { current: null };
  function Host() {
    const [frame] = useState(() => ({
      activeModule: 'cross' as const,
      ensureMounted: () => {},
      switchModule: () => {},
      notify: (text: string, tone: ToastTone = 'info', options?: NotifyOptions) => notes.push({ text, tone, options }),
      clearToast: () => {},
    }));
    const hub = useSessionHub(frame, HUB_DEPS);
    hubRef.current = hub;
    const [callbacks] = useState(() => createBoundCallbacks(hub.store, () => {}));
    // The page reads the hub's EIS records in their full shape, as its descriptor registers it.
    const props = bindWorkbenchProps('cross', hub, callbacks, frame.notify) as unknown as CrossModalWorkbenchProps;
    return <CrossModalWorkbench {...props} />;
  }
  render(<Host />);
  return { notes, hub: () => hubRef.current!, last: () => notes.at(-1) };
}

afterEach(cleanup);

const KEY = 'Cell_S01_3p8V.txt';
const voltageCell = () => screen.getAllByRole('row')[1].querySelectorAll('input')[0] as HTMLInputElement;

describe('cross-modal workbench', () => {
  it('a potential override moves the spectrum; clearing returns it to the file name; undo restores it unless edited again', () => {
    const t = mount();
    act(() => {
      t.hub().setEisSpectra([warburgSpectrum(KEY, 20) as never]);
      t.hub().setEisFitsByKey({ [KEY]: { model_key: 'randles', status: 'ok', parameters: { Rs: 5, Rct: 30 } } as unknown as FitOutcome } as never);
    });
    fireEvent.change(voltageCell(), { target: { value: '3.75' } });
    expect(t.hub().voltageOverrides).toEqual({ [KEY]: '3.75' });
    expect(screen.getByTestId('co-potential-chart').querySelectorAll('circle[fill="#DC2626"]')).toHaveLength(1);

    fireEvent.click(screen.getByRole('button', { name: '清空手动覆盖' }));
    const note = t.last()!;
    expect(note).toMatchObject({ text: '已清空电位与温度手动覆盖，恢复文件名自动解析', tone: 'info', options: { actionLabel: '撤销', durationMs: 6500 } });
    expect(voltageCell().value).toBe('3.8');
    act(() => note.options!.onAction!());
    expect(t.hub().voltageOverrides).toEqual({ [KEY]: '3.75' });

    // Cleared again, then typed: undo keeps what was typed afterwards.
    fireEvent.click(screen.getByRole('button', { name: '清空手动覆盖' }));
    const second = t.last()!;
    fireEvent.change(voltageCell(), { target: { value: '3.7' } });
    act(() => second.options!.onAction!());
    expect(t.hub().voltageOverrides).toEqual({ [KEY]: '3.7' });
  });

  it('with nothing loaded offers the demonstration and the other modules', () => {
    mount();
    for (const name of ['一键体验内置原位 EIS + CC 联合示例', '前往 EIS 模块', '前往 GITT / DCR 模块', '前往动力学模块 (PITT / CV)']) {
      expect(screen.getByRole('button', { name })).toBeTruthy();
    }
  });

  it('with cycling data only: counted, and its preview draws the ICA curve with the cycling page\'s peaks', () => {
    const t = mount();
    const dataset = createCyclingDemoDataset();
    act(() => t.hub().setKineticsState((k) => ({ ...k, cyclingDatasets: [dataset as never] })));
    expect(screen.getByText(/\| 循环 1 组$/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '预览当前单模态曲线' }));
    const chart = screen.getByTestId('co-potential-chart');
    // The axis title typesets its powers as superscripts (text "−1").
    expect(chart.textContent).toContain('|dQ/dV| (mAh·g−1·V−1)');
    expect(chart.textContent).not.toContain('无可见 GITT');
    const marked = [...chart.querySelectorAll('.vqx-cross-ica-peak')].map((g) => Number(g.getAttribute('data-potential-v')));
    expect(marked).toEqual(analyzeCyclingDataset(dataset).icaDvaCurves[0].peaks.map((p) => p.peakVoltageV));
  }, 30_000);
});
