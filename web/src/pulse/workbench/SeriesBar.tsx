// The bar of curve chips above the pulse charts: which files are drawn (and exported), with
// select-all, invert, a click to toggle and Alt-click or double-click to show one curve alone.
import { Check, EyeOff } from 'lucide-react';

export interface SeriesBarItem {
  id: string;
  label: string;
  fullTitle?: string;
  color: string;
  meta?: string;
}

export interface SeriesBarProps {
  label?: string;
  items: readonly SeriesBarItem[];
  visibleIds: ReadonlySet<string>;
  onToggle: (id: string, options: { solo: boolean }) => void;
  onSelectAll: () => void;
  onInvert?: () => void;
  hint?: string;
}

const HELP = '点击显示/隐藏（并同步导出选择）；按住 Alt 点击或双击可单独查看此曲线';

export function SeriesBar({ label = '显示与导出曲线', items, visibleIds, onToggle, onSelectAll, onInvert, hint }: SeriesBarProps) {
  if (items.length === 0) return null;
  const shown = items.filter((i) => visibleIds.has(i.id)).length;
  return (
    <div className="pulse-series-bar" role="group" aria-label={label}>
      <div className="pulse-series-bar__head">
        <strong>{label}</strong>
        <span className={shown === 0 ? 'pulse-series-bar__count is-empty' : 'pulse-series-bar__count'}>{`已选 ${shown} / ${items.length}`}</span>
        {hint && <span className="pulse-muted">{hint}</span>}
        <span className="pulse-series-bar__actions">
          <button type="button" disabled={shown === items.length} onClick={onSelectAll}>全选</button>
          {onInvert && items.length >= 2 && <button type="button" onClick={onInvert}>反选</button>}
        </span>
      </div>
      <div className="pulse-series-bar__chips">
        {items.map((i) => {
          const on = visibleIds.has(i.id);
          return (
            <button
              key={i.id}
              type="button"
              aria-pressed={on}
              className={on ? 'pulse-chip is-on' : 'pulse-chip'}
              title={i.fullTitle ? `${i.fullTitle} · ${HELP}` : HELP}
              onClick={(ev) => onToggle(i.id, { solo: ev.altKey })}
              onDoubleClick={() => onToggle(i.id, { solo: true })}
            >
              <span className="pulse-chip__dot" style={{ background: i.color }} />
              {on ? <Check size={12} aria-hidden /> : <EyeOff size={12} aria-hidden />}
              <span className="pulse-chip__label">{i.label}</span>
              {i.meta && <span className="pulse-chip__meta">{i.meta}</span>}
            </button>
          );
        })}
      </div>
    </div>
  );
}
