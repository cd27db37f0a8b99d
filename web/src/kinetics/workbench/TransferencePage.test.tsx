// The transference charts' hover readouts and the status pill in the transient's title, on the
// demonstration transient whose current is known in closed form.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createCaDemoTransient } from '../demo/transferenceDemo';
import { makeTransferenceSettings } from '../state/kineticsState';
import { TransferencePage } from './TransferencePage';

afterEach(cleanup);

function show() {
  const d = createCaDemoTransient();
  const entry = makeTransferenceSettings(d, { manualR0Ohm: 40, manualRssOhm: 45 });
  render(
    <TransferencePage datasets={[d]} settings={{ [d.datasetId]: entry }} selectedId={d.datasetId} setDatasets={vi.fn()} setSettings={vi.fn()} setSelectedId={vi.fn()}
      eis={{}} projectEpoch={0} onNotify={vi.fn()} />,
  );
}

/** Moves the pointer to a fraction of the chart's drawing width (540 units wide, 290 high). */
function hover(testId: string, fraction: number) {
  const svg = screen.getByTestId(testId).querySelector('svg')!;
  svg.getBoundingClientRect = () => ({ left: 0, top: 0, width: 540, height: 290, right: 540, bottom: 290, x: 0, y: 0, toJSON: () => ({}) });
  fireEvent.mouseMove(svg, { clientX: fraction * 540, clientY: 100 });
  return screen.getByTestId(testId).querySelector('.kin-readout')?.textContent ?? '';
}

describe('transference charts', () => {
  it('the transient title carries the short status pill matching the page header', () => {
    show();
    const title = screen.getByTestId('ca-transient').querySelector('h3')!;
    const header = document.querySelector('.kin-toolbar .kin-pill')!.textContent;
    const short = { 质控通过: '通过', 需人工复核: '需复核', 物理质控拒判: '已拒判' }[header as string];
    expect(title.textContent).toBe(`恒电位极化瞬态曲线 (I-t) ${short}`);
  });

  it('hovering the transient reads the sample nearest in time: the last one at 3600 s', () => {
    show();
    const text = hover('ca-transient', 0.97);
    // I(3600 s) = 5.8e-5 + 1e-5·e^(−3600/28) + 3.2e-5·e^(−3600/260) + 3.5e-8·sin(0.073·3600 + 0.4) A.
    const i = 5.8e-5 + 1e-5 * Math.exp(-3600 / 28) + 3.2e-5 * Math.exp(-3600 / 260) + 3.5e-8 * Math.sin(0.073 * 3600 + 0.4);
    expect(text).toMatch(/^t = 3600\.00 s · I = (\d+\.\d\d) μA · 漂移 −?\d+\.\d\d%$/);
    expect(Number(/I = ([\d.]+)/.exec(text)![1])).toBeCloseTo(i * 1e6, 2);
  });

  it('hovering the log trace tells the fitted samples from the plateau', () => {
    show();
    expect(hover('ca-logdecay', 0.12)).toMatch(/^t − t0 = \d+\.\d\d s · ln\|I − Iss\| = −\d+\.\d{3} · 线性拟合段$/);
    expect(hover('ca-logdecay', 0.97)).toMatch(/· 平台逼近区$/);
  });
});
