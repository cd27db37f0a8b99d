import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { curveExportSelection, type CurveVisibility } from './curveVisibility';
import { ReportPage, type ReportPageProps } from './ReportPage';

afterEach(cleanup);

const vis = (available: string[], visible: string[]): CurveVisibility => ({ available, visible, visibleSet: new Set(visible), act: () => visible });
const item = (id: string) => ({ id, label: id, color: '#44B6C6' });

function page(over: Partial<ReportPageProps> & { desktop: boolean }) {
  const dcr = vis(['d1', 'd2', 'd3', 'd4', 'd5'], ['d2', 'd4']);
  const gitt = vis([], []);
  const props: ReportPageProps = {
    entries: [{ analysis: { resultHash: 'r' }, loaded: { id: 'd1', fileName: 'a.ndax', canonical: { canonicalDatasetHash: 'h' } } } as never],
    selectionMode: 'selected_curves',
    onSelectionMode: vi.fn(),
    selection: curveExportSelection('selected_curves', dcr, gitt, []),
    dcrItems: dcr.available.map(item),
    gittItems: [],
    dcrVisibility: dcr,
    gittVisibility: gitt,
    onDcrVisibility: vi.fn(),
    onGittVisibility: vi.fn(),
    dcrEventCount: 12,
    gittPulseCount: 0,
    busyAction: null,
    pendingCount: 0,
    settingsPending: false,
    originStyle: 'classic_heavy',
    onOriginStyle: vi.fn(),
    onExportWorkbook: vi.fn(),
    onExportOrigin: vi.fn(),
    ...over,
  };
  render(<ReportPage {...props} />);
}

describe('report page', () => {
  it('counts two of five selected DCR curves on the export buttons', () => {
    page({ desktop: true });
    expect(screen.getByRole('button', { name: '单独导出 DCR (2/5)' })).toBeTruthy();
    expect((screen.getByRole('button', { name: 'DCR Origin (.opju) (2/5)' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('disables the OriginPro exports outside the desktop program, not the workbooks', () => {
    page({ desktop: false });
    expect((screen.getByRole('button', { name: 'DCR Origin (.opju) (2/5)' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: '全部 Origin (.opju) (2/5)' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: '单独导出 DCR (2/5)' }) as HTMLButtonElement).disabled).toBe(false);
  });
});
