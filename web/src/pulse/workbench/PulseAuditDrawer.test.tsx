import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { getDemoScenario } from '../demo/demoScenarios';
import { planAnalysisEntries, type PulseAnalysisEntry } from '../science/analysisQueue';
import { analyzePulseDataset } from '../science/analysis';
import { createDefaultPulseAnalysisSettings } from '../science/analysisSettings';
import type { PulseDatasetEntry } from '../project/projectTypes';
import { resolveAuditFocus } from './auditFocus';
import { PulseAuditDrawer, type PulseAuditDrawerProps } from './PulseAuditDrawer';
import { buildDcrBatchModel, type DcrPoint } from './viewModel';

afterEach(cleanup);

const demo = getDemoScenario('coin_single_pulse_dcir')!;
const [planned] = planAnalysisEntries([demo.dataset], createDefaultPulseAnalysisSettings(), demo.recommendedRecipe);
const analysis = analyzePulseDataset(demo.dataset.canonical, planned.resolvedSettings!);
const analysed: PulseAnalysisEntry = { ...planned, analysis, pending: false, error: null };
const events = buildDcrBatchModel([{ entry: demo.dataset as PulseDatasetEntry, analysis }]).events;

function drawer(entry: PulseAnalysisEntry, over: Partial<PulseAuditDrawerProps> = {}) {
  const props: PulseAuditDrawerProps = {
    open: true,
    entry,
    ...resolveAuditFocus(null, entry, events),
    showAuditCandidates: false,
    busy: false,
    onClose: vi.fn(),
    onRetry: vi.fn(),
    onToggleShowAuditCandidates: vi.fn(),
    onExportCsv: vi.fn(),
    onExportXlsx: vi.fn(),
    onExportManifest: vi.fn(),
    ...over,
  };
  render(<PulseAuditDrawer {...props} />);
  return props;
}

describe('audit drawer', () => {
  it('shows the spinner text and no export buttons while the file is analysed', () => {
    drawer({ ...planned, analysis: null, pending: true, error: null });
    expect(screen.getByText('正在生成该文件的科学结果…')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'CSV' })).toBeNull();
  });

  it('offers a retry with the cache key after a failed analysis', () => {
    const p = drawer({ ...planned, analysis: null, pending: false, error: 'worker crashed' });
    fireEvent.click(screen.getByRole('button', { name: '重试计算' }));
    expect(p.onRetry).toHaveBeenCalledWith([planned.cacheKey]);
  });

  it('heads a reported point with its resistance only, and a rejected one with its audit candidate', () => {
    const focus = resolveAuditFocus({ eventKey: events[0].eventKey, metricKey: '10s' }, analysed, events);
    drawer(analysed, focus);
    const head = screen.getByRole('region', { name: '所选 DCR 点' }).querySelector('h3')!.textContent!;
    expect(head.startsWith('10 s · ')).toBe(true);
    expect(head).not.toContain('审计候选');
    cleanup();
    const rejected: DcrPoint = { ...focus.focusedDcrPoint!.point, state: 'missing', qcStatus: 'rejected', reportedResistanceOhm: null, auditCandidateResistanceOhm: 0.0315 };
    drawer(analysed, { ...focus, focusedDcrPoint: { event: events[0], point: rejected } });
    const head2 = screen.getByRole('region', { name: '所选 DCR 点' }).querySelector('h3')!.textContent!;
    expect(head2).toBe('10 s · —（未纳入正式值，审计候选 31.5 mΩ）');
  });

  it('runs the three exports and closes on Escape', () => {
    const p = drawer(analysed);
    for (const [name, fn] of [['CSV', p.onExportCsv], ['XLSX', p.onExportXlsx], ['Manifest', p.onExportManifest]] as const) {
      fireEvent.click(screen.getByRole('button', { name }));
      expect(fn).toHaveBeenCalledTimes(1);
    }
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(p.onClose).toHaveBeenCalled();
  });

  it('stays 170 ms in its exit phase after closing, inert and letting clicks through, then leaves', () => {
    vi.useFakeTimers();
    try {
      const p = drawer(analysed);
      const props = { ...p, open: false };
      cleanup();
      const view = render(<PulseAuditDrawer {...p} />);
      view.rerender(<PulseAuditDrawer {...props} />);
      const panel = view.container.querySelector('.pulse-drawer__panel')!;
      expect(panel.className).toContain('is-exit');
      expect(panel.hasAttribute('inert')).toBe(true);
      expect(panel.getAttribute('aria-hidden')).toBe('true');
      const backdrop = view.container.querySelector<HTMLElement>('.pulse-drawer__backdrop')!;
      expect(backdrop.style.pointerEvents).toBe('none');
      act(() => vi.advanceTimersByTime(169));
      expect(view.container.querySelector('.pulse-drawer__panel')).not.toBeNull();
      act(() => vi.advanceTimersByTime(1));
      expect(view.container.querySelector('.pulse-drawer__panel')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  describe('focused GITT pulse', () => {
    const gittDemo = getDemoScenario('ncm811_half_cell_gitt')!;
    const [gittPlanned] = planAnalysisEntries([gittDemo.dataset], createDefaultPulseAnalysisSettings(), gittDemo.recommendedRecipe);
    const gittAnalysis = analyzePulseDataset(gittDemo.dataset.canonical, gittPlanned.resolvedSettings!);
    const gittEntry: PulseAnalysisEntry = { ...gittPlanned, analysis: gittAnalysis, pending: false, error: null };
    const result = gittAnalysis.gittResults.find((r) => typeof r.metricValueCm2PerS === 'number')!;
    const focus = resolveAuditFocus({ pulseId: result.pulseId }, gittEntry, []);
    const pairs = () =>
      Object.fromEntries(
        [...screen.getByRole('region', { name: '所选 GITT 脉冲' }).querySelectorAll('dl > div')].map((d) => [d.querySelector('dt')!.textContent, d.querySelector('dd')!.textContent]),
      );

    it('resolves the clicked pulse to its result and sequence pulse, and none for an unknown id', () => {
      expect(focus.focusedGittResult).toBe(result);
      expect(focus.focusedGittUniversalEvent?.pulseProfile?.pulseId).toBe(result.pulseId);
      expect(resolveAuditFocus({ pulseId: 'no-such-pulse' }, gittEntry, []).focusedGittResult).toBeNull();
      expect(resolveAuditFocus({ pulseId: result.pulseId }, { ...gittEntry, analysis: null }, []).focusedGittResult).toBeNull();
    });

    it('shows the Fo screening only when the result states it, and the early-slope label typeset with its window', () => {
      const { sphericalFoBoundaryExceeded: _omit, ...withoutFo } = result;
      drawer(gittEntry, { ...focus, focusedGittResult: { ...withoutFo, activeAuxiliarySlopeWindowId: null } });
      expect(pairs()).not.toHaveProperty('球形短时 Fo 筛查');
      expect(pairs()).toHaveProperty('CFx10s QC');
      expect(pairs()['WH 手算法结果']).toMatch(/cm²·s⁻¹$/);
      cleanup();
      drawer(gittEntry, { ...focus, focusedGittResult: { ...result, sphericalFoBoundaryExceeded: true, activeAuxiliarySlopeWindowId: 'adaptive_early' } });
      expect(pairs()['球形短时 Fo 筛查']).toBe('超出边界 (Fo > 0.05，中位数已剔除)');
      const slopeKey = Object.keys(pairs()).find((k) => k.includes('辅助斜率 QC'))!;
      expect(slopeKey).toMatch(/\(adaptive_early\)$/);
      const dt = [...document.querySelectorAll('dt')].find((d) => d.textContent === slopeKey)!;
      expect(dt.querySelector('sup')?.textContent).toBe('1/2');
    });

    it('lists the DCR and the GITT result tables of a file that has both kinds', () => {
      drawer({ ...analysed, analysis: { ...analysis, gittResults: gittAnalysis.gittResults } });
      expect(screen.getByRole('region', { name: /^DCR 结果表/ }).querySelectorAll('tbody tr')).toHaveLength(analysis.dcrResults.length);
      expect(screen.getByRole('region', { name: /^GITT 结果表/ }).querySelectorAll('tbody tr')).toHaveLength(gittAnalysis.gittResults.length);
    });

    it('lists both reason lists as indented JSON only when there are reasons', () => {
      const endpoint = [{ code: 'endpoint_drift', value: 0.004, threshold: 0.002 }];
      const slope = [{ code: 'early_slope_nonlinear', value: 0.91, threshold: 0.98 }];
      drawer(gittEntry, { ...focus, focusedGittResult: { ...result, primaryEndpointQcReasons: [], auxiliarySlopeQcReasons: [], cfx10SlopeQcReasons: [] } });
      expect(screen.queryByText('查看 QC 原因、值和阈值')).toBeNull();
      cleanup();
      drawer(gittEntry, { ...focus, focusedGittResult: { ...result, primaryEndpointQcReasons: endpoint as never, auxiliarySlopeQcReasons: slope as never } });
      const details = screen.getByText('查看 QC 原因、值和阈值').closest('details')!;
      expect(JSON.parse(details.querySelector('pre')!.textContent!)).toEqual([...endpoint, ...slope]);
      expect(details.querySelector('pre')!.textContent).toBe(JSON.stringify([...endpoint, ...slope], null, 2));
    });
  });
});
