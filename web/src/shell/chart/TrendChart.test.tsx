// The trend chart as drawn: a log axis labelled at whole decades, markers coloured and named by
// state, the y title above the plot, legend toggles that report their pressed state.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TrendChart, type TrendSeries } from './TrendChart';

afterEach(cleanup);

const series: TrendSeries[] = [
  {
    id: 'a',
    label: 'NCM_S01_GITT_dis.cex',
    color: '#43b5c5',
    points: [
      { id: 'p1', x: 3.6, y: 6e-12, state: 'valid', label: '#1' },
      { id: 'p2', x: 3.8, y: 1.1e-11, state: 'review', label: '#2' },
      { id: 'p3', x: 4.0, y: 2e-11, state: 'neutral', label: '#3' },
    ],
  },
  { id: 'b', label: 'second', color: '#d5a755', points: [{ id: 'q1', x: 3.7, y: 8e-12, state: 'rejected' }] },
];

function draw(extra: Partial<Parameters<typeof TrendChart>[0]> = {}) {
  return render(
    <TrendChart title="t" series={series} xLabel="E / V" yLabel="D_{Li}⁺ / cm²·s⁻¹" yLog emptyText="none" onPointClick={vi.fn()} keyboardPoints {...extra} />,
  );
}

describe('trend chart', () => {
  it('labels a log axis at whole decades only, around values that span parts of two decades', () => {
    const { container } = draw();
    const labels = [...container.querySelectorAll('[data-axis="y"][data-axis-scale="log"] text')].map((t) => t.textContent);
    // 6×10⁻¹² … 2×10⁻¹¹: the axis runs from 10⁻¹² to 10⁻¹⁰ and labels only those decades.
    expect(labels).toEqual(['10−10', '10−11', '10−12']); // drawn top to bottom
  });

  it('colours markers by state (review in the caution colour) and names them with the Chinese state word', () => {
    draw();
    const review = screen.getByRole('button', { name: /^选择 #2: .*\(需复核\)$/ });
    expect(review.querySelector('circle:last-child')?.getAttribute('fill')).toBe('#d5a755');
    expect(screen.getByRole('button', { name: /^选择 #3: .*\(常规\)$/ })).toBeTruthy();
    expect(screen.getByRole('button', { name: /\(已拒绝\)$/ }).querySelector('circle')?.getAttribute('fill')).toBe('#dc7373');
  });

  it('places the typeset y title above the plot and keeps file names verbatim in the legend', () => {
    const { container } = draw();
    const plot = container.querySelector('.vqx-chart__plot')!;
    const title = [...container.querySelectorAll('text.vqx-axis-title')].find((t) => t.textContent?.startsWith('DLi'))!;
    expect(Number(title.getAttribute('y'))).toBeLessThan(Number(plot.getAttribute('y')));
    expect(title.querySelector('tspan[font-style="italic"]')?.textContent).toBe('D');
    expect(container.querySelector('[data-verbatim]')?.textContent).toBe('NCM_S01_GITT_dis.cex');
  });

  it('legend toggles say whether their series is shown and pass the Alt key', () => {
    const onToggle = vi.fn();
    draw({ onToggleSeries: onToggle, hiddenSeriesIds: new Set(['b']) });
    const toggles = screen.getAllByRole('button', { pressed: undefined }).filter((b) => b.classList.contains('vqx-legend__item'));
    expect(toggles.map((b) => b.getAttribute('aria-pressed'))).toEqual(['true', 'false']);
    fireEvent.click(toggles[1], { altKey: true });
    expect(onToggle).toHaveBeenCalledWith('b', { altKey: true });
  });
});
