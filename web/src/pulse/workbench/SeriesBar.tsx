// The series bar: one chip per analysed file that shows or hides its curves on the charts and, in
// selected-curves mode, in the exports. Click toggles, Alt-click or double-click shows one alone.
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
  visibleIds: readonly string[];
  onToggle: (id: string, options: { solo: boolean }) => void;
  onSelectAll: () => void;
  onInvert?: () => void;
  hint?: string;
}

const HELP = '点击显示/隐藏（并同步导出选择）；按住 Alt 点击或双击可单独查看此曲线';

export function SeriesBar({ label = '显示与导出曲线', items, visibleIds, onToggle, onSelectAll, onInvert, hint }: SeriesBarProps) {
  if (items.length === 0) return null;
  const visible = new Set(visibleIds);
  const k = items.filter((i) => visible.has(i.id)).length;
  return (
    <div className="pulse-series-bar" role="group" aria-label={label}>
      <div className="pulse-series-bar__head">
        <strong>{label}</strong>
        <span className={k === 0 ? 'pulse-series-bar__count is-zero' : 'pulse-series-bar__count'}>
          已选 {k} / {items.length}
        </span>
        {hint && <span className="pulse-series-bar__hint">{hint}</span>}
        <span className="pulse-series-bar__actions">
          <button type="button" disabled={k === items.length} onClick={onSelectAll}>
            全选
          </button>
          {onInvert && items.length >= 2 && (
            <button type="button" onClick={onInvert}>
              反选
            </button>
          )}
        </span>
      </div>
      <div className="pulse-series-bar__chips">
        {items.map((item) => {
          const on = visible.has(item.id);
          return (
            <button
              key={item.id}
              type="button"
              aria-pressed={on}
              className={on ? 'pulse-series-chip is-on' : 'pulse-series-chip'}
              title={item.fullTitle ? `${item.fullTitle} · ${HELP}` : HELP}
              onClick={(ev) => {
                if (ev.detail === 2) return;
                onToggle(item.id, { solo: ev.altKey });
              }}
              onDoubleClick={() => onToggle(item.id, { solo: true })}
            >
              <span className="pulse-series-chip__dot" style={{ background: item.color }} aria-hidden="true" />
              <span className="pulse-series-chip__mark" aria-hidden="true">{on ? '✓' : '⊘'}</span>
              <span className="pulse-series-chip__label">{item.label}</span>
              {item.meta && <span className="pulse-series-chip__meta">{item.meta}</span>}
            </button>
          );
        })}
      </div>
    </div>
  );
}
