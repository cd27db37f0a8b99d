// SVG and PNG buttons that save a chart as a publication figure (light theme) through the
// shell's figure export.
import { useState } from 'react';
import { exportFigure, type FigureFormat } from '../../shell/figureExport';
import { failureText } from '../../shell/bridge/runtime';
import type { NotifyFn } from '../../shell/notify/toastModel';

export interface FigureButtonsProps {
  /** The chart's SVG element at the time of the click. */
  svg: () => SVGSVGElement | null;
  baseName: string;
  onNotify?: NotifyFn;
  /** Notice of a saved figure, given the format's name and the path. */
  savedText: (format: 'SVG' | 'PNG', path: string) => string;
  failedText?: (message: string) => string;
  /** Accessible-name prefix of the two buttons, e.g. the chart's title. */
  label?: string;
}

export function FigureButtons(props: FigureButtonsProps) {
  const [busy, setBusy] = useState(false);
  const run = async (format: FigureFormat) => {
    setBusy(true);
    try {
      const path = await exportFigure(props.svg(), props.baseName, { theme: 'light', format });
      if (path) props.onNotify?.(props.savedText(format === 'svg' ? 'SVG' : 'PNG', path), 'ok');
    } catch (err) {
      props.onNotify?.((props.failedText ?? ((m) => `导出图像失败: ${m}`))(failureText(err)), 'err');
    } finally {
      setBusy(false);
    }
  };
  return (
    <span className="kin-fig-btns">
      {(['svg', 'png'] as const).map((f) => (
        <button
          key={f}
          type="button"
          className="kin-mini-btn"
          disabled={busy}
          aria-label={props.label ? `${props.label} ${f.toUpperCase()}` : undefined}
          title={f === 'svg' ? '导出矢量图 (.svg)' : '导出 300 DPI 位图 (.png)'}
          onClick={() => void run(f)}
        >
          {f.toUpperCase()}
        </button>
      ))}
    </span>
  );
}
