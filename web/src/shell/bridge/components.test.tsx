import { act, cleanup, fireEvent, render, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PhysSymbol, SciValue, SvgMathText, SvgTickLabel } from './MathText';
import { CONFIRM_ARMED_TITLE, ConfirmButton, usePresence } from './viewState';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('typeset components', () => {
  it('render labels as HTML and SVG runs', () => {
    const { container } = render(
      <div>
        <PhysSymbol text="R_{ct} / Ω·cm^2" className="x" />
        <svg>
          <SvgMathText x={5} y={6} text="χ^2_ν" />
          <SvgTickLabel x={0} y={0} value={-1e-4} />
        </svg>
      </div>,
    );
    const sym = container.querySelector('span.vqx-phys-sym.x')!;
    expect(sym.innerHTML).toBe('<var class="vqx-math-var">R</var><sub>ct</sub> / Ω·cm<sup>2</sup>');
    const [label, tick] = Array.from(container.querySelectorAll('text'));
    const spans = Array.from(label.querySelectorAll('tspan')).map((t) => [t.textContent, t.getAttribute('dy'), t.getAttribute('font-size'), t.getAttribute('font-style')]);
    expect(spans).toEqual([
      ['χ', null, null, 'italic'],
      ['2', '-0.38em', '0.72em', 'normal'],
      ['ν', '0.62em', '0.72em', 'normal'],
    ]);
    expect(label.getAttribute('style')).toContain('--vqx-font-plot');
    expect(tick.textContent).toBe('−10−4');
    expect(tick.querySelector('tspan')?.getAttribute('dy')).toBe('-0.38em');
  });

  it('SciValue switches to the scientific form by the rounded value and places its unit', () => {
    const html = (props: Parameters<typeof SciValue>[0]) => render(<SciValue {...props} />).container.firstElementChild!.innerHTML;
    expect(html({ value: 99999.6 })).toBe('1.000 × 10<sup>5</sup>');
    expect(html({ value: 12.5, unit: 'Ω·cm^2' })).toBe('12.5 <span class="vqx-sci-unit">Ω·cm<sup>2</sup></span>');
    expect(html({ value: 42, unit: '%' })).toBe('42<span class="vqx-sci-unit">%</span>');
    expect(html({ value: -0.0002, trimTrailingZeros: true })).toBe('−2 × 10<sup>−4</sup>');
    expect(html({ value: 1000, forceSci: true, compactUnitMantissa: true })).toBe('10<sup>3</sup>');
    expect(html({ value: Number.NaN, unit: 'V' })).toBe('—');
    expect(html({ value: -0 })).toBe('0');
  });
});

describe('view-state helpers', () => {
  it('ConfirmButton runs its action only on the second click and disarms itself', () => {
    vi.useFakeTimers();
    const onConfirm = vi.fn();
    const { getByRole, rerender } = render(<ConfirmButton label="清空" confirmLabel="确认清空" onConfirm={onConfirm} title="清空队列" />);
    const button = getByRole('button');
    const arm = () => fireEvent.click(button);

    arm();
    expect(button.textContent).toBe('确认清空');
    expect(button.className).toBe('vqx-btn vqx-btn--ghost is-confirming-danger');
    expect(button.title).toBe(CONFIRM_ARMED_TITLE);
    fireEvent.click(button);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(button.textContent).toBe('清空');

    const disarmers: [string, () => void][] = [
      ['timeout', () => act(() => void vi.advanceTimersByTime(3500))],
      ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
      ['press outside', () => fireEvent.mouseDown(document.body)],
      ['disabled', () => rerender(<ConfirmButton label="清空" confirmLabel="确认清空" onConfirm={onConfirm} disabled />)],
    ];
    for (const [how, disarm] of disarmers) {
      rerender(<ConfirmButton label="清空" confirmLabel="确认清空" onConfirm={onConfirm} />);
      arm();
      expect({ how, armed: button.textContent }).toEqual({ how, armed: '确认清空' });
      disarm();
      expect({ how, armed: button.textContent }).toEqual({ how, armed: '清空' });
    }
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });

  it('usePresence keeps a closing element for its exit time and a reopened one for good', () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ open }) => usePresence(open, 160), { initialProps: { open: false } });
    expect(result.current).toEqual({ mounted: false, phase: 'exit' });
    rerender({ open: true });
    expect(result.current).toEqual({ mounted: true, phase: 'enter' });
    rerender({ open: false });
    expect(result.current).toEqual({ mounted: true, phase: 'exit' });
    act(() => void vi.advanceTimersByTime(100));
    rerender({ open: true });
    act(() => void vi.advanceTimersByTime(500));
    expect(result.current).toEqual({ mounted: true, phase: 'enter' });
    rerender({ open: false });
    act(() => void vi.advanceTimersByTime(160));
    expect(result.current).toEqual({ mounted: false, phase: 'exit' });

    const instant = renderHook(({ open }) => usePresence(open, 0), { initialProps: { open: true } });
    instant.rerender({ open: false });
    expect(instant.result.current.mounted).toBe(false);
  });
});
