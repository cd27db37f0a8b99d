// The cycle-evolution view: the tracked couple drives the key figures and table, a new target
// curve drops the choice, and the charts save as publication figures with their notices.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { analyzeCvCycleEvolution } from '../analysis';
import { defaultCvConfig } from '../analysis/cvConfig';
import { setFigureBlobSaver, downloadFigureBlob } from '../../shell/figureExport';
import { syntheticCvCurve } from '../testing/cvFixtures';
import type { CvCurve, CvCycle } from '../types';
import { CvEvolutionView } from './CvEvolutionView';

afterEach(() => {
  cleanup();
  setFigureBlobSaver(downloadFigureBlob);
});

/** Two couples (0.30 V and 0.70 V) over three cycles; the upper couple's peaks fall to 80 %. */
function twoCouples(id: string, fileName: string): CvCurve {
  const scales = [1, 0.9, 0.8];
  const cycles: CvCycle[] = scales.map((s, k) => {
    const c = syntheticCvCurve({
      rateMvPerS: 10,
      anodic: [[0.33, 1e-3, 0.025], [0.73, 1e-3 * s, 0.025]],
      cathodic: [[0.27, 1e-3, 0.025], [0.67, 1e-3 * s, 0.025]],
    }).cycles[0];
    return { ...c, cycleNumber: k + 1 };
  });
  return { ...syntheticCvCurve({ rateMvPerS: 10, anodic: [], cathodic: [], id, fileName }), cycles };
}

const figure = (label: string) => screen.getAllByText(label)[0].closest('.kin-figure')!.querySelector('.kin-figure__value')!.textContent;

describe('CV cycle evolution view', () => {
  it('the couple selector switches the tracked couple; a new target curve drops the choice', () => {
    const a = twoCouples('cv-a', 'two_couples_a.txt');
    const b = twoCouples('cv-b', 'two_couples_b.txt');
    const props = { curves: [a, b], config: defaultCvConfig, overrides: {}, onTarget: vi.fn(), onExportCsv: vi.fn() };
    const view = render(<CvEvolutionView {...props} targetId="cv-a" />);
    const select = screen.getByRole('combobox', { name: '选择追踪氧化还原电对' }) as HTMLSelectElement;
    const options = Array.from(select.options).map((o) => o.textContent ?? '');
    expect(options).toHaveLength(2);
    const upper = Array.from(select.options).find((o) => (o.textContent ?? '').includes('0.70 V'))!;
    const lower = Array.from(select.options).find((o) => (o.textContent ?? '').includes('0.30 V'))!;
    fireEvent.change(select, { target: { value: upper.value } });
    expect(figure('末完整圈峰值保持率')).toBe('80.0%');
    fireEvent.change(select, { target: { value: lower.value } });
    expect(figure('末完整圈峰值保持率')).toBe('100.0%');
    // The table follows the tracked couple: the lower couple's anodic peak sits at 0.33 V.
    const firstRow = screen.getAllByRole('row')[1];
    expect(Number(firstRow.querySelectorAll('td')[2].textContent)).toBeCloseTo(0.33, 2);
    // Choose the couple that is not the analysis' own primary one, switch curves and come back.
    const primary = analyzeCvCycleEvolution({ curve: a, config: defaultCvConfig }).primaryCoupleId!;
    const other = [upper.value, lower.value].find((v) => v !== primary)!;
    fireEvent.change(select, { target: { value: other } });
    expect(select.value).toBe(other);
    const reference = () => screen.getByRole('combobox', { name: '选择保持率基准圈' }) as HTMLSelectElement;
    const ownReference = reference().value;
    fireEvent.change(reference(), { target: { value: '3' } });
    expect(reference().value).toBe('3');
    view.rerender(<CvEvolutionView {...props} targetId="cv-b" />);
    view.rerender(<CvEvolutionView {...props} targetId="cv-a" />);
    expect((screen.getByRole('combobox', { name: '选择追踪氧化还原电对' }) as HTMLSelectElement).value).toBe(primary);
    expect(reference().value).toBe(ownReference);
  });

  it('saves the overlay as a light-theme SVG under its publication name and reports the path', async () => {
    const saved: string[] = [];
    setFigureBlobSaver(async (name) => {
      saved.push(name);
      return `/out/${name}`;
    });
    const onNotify = vi.fn();
    render(<CvEvolutionView curves={[twoCouples('cv-a', 'LMFP run 3.mpt')]} config={defaultCvConfig} overrides={{}} targetId={null} onTarget={vi.fn()} onExportCsv={vi.fn()} onNotify={onNotify} />);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: '逐圈伏安叠图 SVG' }));
    });
    expect(saved).toEqual(['cv_multicycle_overlay_LMFP run 3_pub.svg']);
    expect(onNotify).toHaveBeenCalledWith('已导出多圈演化图 (SVG): /out/cv_multicycle_overlay_LMFP run 3_pub.svg', 'ok');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: '积分电量' }));
    });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: '逐圈特征演化 SVG' }));
    });
    expect(saved[1]).toBe('cv_multicycle_charge_capacitance_LMFP run 3_pub.svg');
  });
});
