import { cleanup, fireEvent, render, screen } from '@testing-library/react';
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
});
