import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultDerivedState, type EisDerivedState } from '../physics/derived';
import type { SpectrumLike } from '../physics/types';
import { parseMathLabel } from '../../shell/bridge/mathLabel';
import { EisDerivedPanel } from './EisDerivedPanel';
import { randles } from './preview/demoData';

afterEach(cleanup);

function renderPanel(over: { state?: Partial<EisDerivedState>; busyText?: string | null; pull?: () => unknown } = {}) {
  const spectrum: SpectrumLike = randles;
  const state = { ...defaultDerivedState(spectrum), ...over.state };
  const onChangeState = vi.fn();
  const onNotify = vi.fn();
  render(
    <EisDerivedPanel
      spectrum={spectrum}
      fit={null}
      isFitDirty={false}
      excludedIndices={[]}
      state={state}
      onChangeState={onChangeState}
      selectedPointIdx={null}
      onSelectPoint={() => undefined}
      allSpectra={[spectrum]}
      fitsByKey={{}}
      settingsByKey={{}}
      dirtyByKey={{}}
      voltageOverrides={{}}
      projectEpoch={0}
      busyText={over.busyText ?? null}
      onNotify={onNotify}
      onPullOcvSlope={over.pull as never}
    />,
  );
  return { onChangeState, onNotify, state };
}

describe('derived view without a fit', () => {
  it('refuses the conductivity from the fit Rs and shows the branch hint', () => {
    renderPanel({ state: { subView: 'capacitance_conductivity' } });
    const card = screen.getByTestId('conductivity-card');
    expect(within(card).getByText('拒算')).toBeTruthy();
    expect(card.textContent).toContain('体相电阻 R_b 必须为正数，无法计算离子电导率。');
    expect(screen.getByTestId('branch-card').textContent).toContain('当前谱图尚未运行等效电路拟合，或可在右侧开启手动支路换算。');
  });

  it('still draws the Warburg and complex-capacitance charts', () => {
    renderPanel();
    expect(screen.getByRole('img', { name: 'Warburg 双线回归图' })).toBeTruthy();
    cleanup();
    renderPanel({ state: { subView: 'complex_capacitance' } });
    expect(screen.getByTestId('complex-capacitance-chart')).toBeTruthy();
  });
});

describe('Warburg settings', () => {
  it('shows the slope input instead of the concentration in thermodynamic mode', () => {
    renderPanel();
    expect(screen.queryByLabelText('活性浓度 c')).not.toBeNull();
    cleanup();
    renderPanel({ state: { warburgMode: 'thermodynamic_slope' } });
    expect(screen.queryByLabelText('活性浓度 c')).toBeNull();
    expect(screen.getByLabelText('热力学斜率 |dE_eq/dc|')).toBeTruthy();
  });

  it('fills |dE/dc| from a successful look-up only', async () => {
    const hit = renderPanel({
      state: { warburgMode: 'thermodynamic_slope', absDeDcUnit: 'V_cm3_mol' },
      pull: () => ({ absDeDcVm3PerMol: 0.0123456, sourceLabel: 'GITT 平衡电位 (a.mpt) @ 3.600 V' }),
    });
    fireEvent.click(screen.getByText('自动估算 |dE/dc|'));
    await vi.waitFor(() => expect(hit.onChangeState).toHaveBeenCalled());
    expect(hit.onChangeState.mock.calls[0][0]).toMatchObject({ absDeDcValue: '0.01235', absDeDcUnit: 'V_m3_mol' });
    expect(hit.onNotify).toHaveBeenCalledWith('已从 GITT 平衡电位 (a.mpt) @ 3.600 V 自动插值填入 |dE/dc| = 0.01235 V·m³·mol⁻¹', 'ok');
    cleanup();
    const miss = renderPanel({ state: { warburgMode: 'thermodynamic_slope' }, pull: () => null });
    fireEvent.click(screen.getByText('自动估算 |dE/dc|'));
    await new Promise((r) => setTimeout(r, 0));
    expect(miss.onChangeState).not.toHaveBeenCalled();
    expect(miss.onNotify).not.toHaveBeenCalled();
  });

  it('restores the lower-quartile window with "低频 25%"', () => {
    const r = renderPanel({ state: { warburgFMinHz: '0.1', warburgFMaxHz: '10' } });
    fireEvent.click(screen.getByText('低频 25%'));
    expect(r.onChangeState.mock.calls[0][0]).toMatchObject({ warburgFMinHz: '', warburgFMaxHz: defaultDerivedState(randles).warburgFMaxHz });
  });

  it('disables the export while the workbench is busy', () => {
    renderPanel({ busyText: '批量拟合中' });
    expect((screen.getByText('导出物理派生量工作簿 (.xlsx)') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('math labels of the derived views (the shell typesetter)', () => {
  // Italic and upright runs count as one kind here: the check is where scripts begin and end.
  const scripts = (label: string) => {
    const out: [string, string][] = [];
    for (const r of parseMathLabel(label)) {
      const kind = r.kind === 'italic' ? 'text' : r.kind;
      const last = out[out.length - 1];
      if (last && last[0] === kind) last[1] += r.text;
      else out.push([kind, r.text]);
    }
    return out;
  };
  it.each([
    ['ω^-1/2 (s^1/2)', [['text', 'ω'], ['sup', '−1/2'], ['text', ' (s'], ['sup', '1/2'], ['text', ')']]],
    ['1 M H_2SO_4 (400)', [['text', '1 M H'], ['sub', '2'], ['text', 'SO'], ['sub', '4'], ['text', ' (400)']]],
    ['R_{s,eff} (Ω)', [['text', 'R'], ['sub', 's,eff'], ['text', ' (Ω)']]],
    ['κ_eff (mS·cm^-1)', [['text', 'κ'], ['sub', 'eff'], ['text', ' (mS·cm'], ['sup', '−1'], ['text', ')']]],
  ])('%s', (label, runs) => {
    expect(scripts(label)).toEqual(runs);
  });
});
