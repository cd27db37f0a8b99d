// The left navigation rail: brand and collapse, the five workbenches with their counts, the
// appearance and plot-surface switches, undo/redo, project open and save, and About.
import {
  Activity,
  BatteryCharging,
  ChartSpline,
  FolderOpen,
  GitCompareArrows,
  Info,
  Layers,
  Moon,
  PanelLeftClose,
  PanelLeftOpen,
  PinOff,
  Redo2,
  Save,
  ScanLine,
  Sun,
  SunMoon,
  Undo2,
  Zap,
} from 'lucide-react';
import { useRef, type ReactNode } from 'react';
import type { PlotSurface, ThemeMode } from '../theme/theme';
import { MODULES, type ModuleId } from './modules';
import { APP_VERSION, SlidingPill, useSlidingIndicator } from './platform';

export interface NavRailProps {
  activeModule: ModuleId;
  isRailCollapsed: boolean;
  themeMode: ThemeMode;
  plotSurface: PlotSurface;
  plotSurfacePinned: boolean;
  eisCount: number;
  pulseCount: number;
  ccCount: number;
  kineticsCount?: number;
  readyModalCount: number;
  isSavingProject: boolean;
  hasAnyWorkbenchData: boolean;
  canUndoTuning?: boolean;
  canRedoTuning?: boolean;
  onUndoTuning: () => void;
  onRedoTuning: () => void;
  onSwitchModule: (id: ModuleId) => void;
  onToggleRailCollapsed: () => void;
  onSelectThemeMode: (mode: ThemeMode, unpin?: boolean) => void;
  onCycleThemeMode: () => void;
  onTogglePlotSurface: () => void;
  onUnpinPlotSurface: () => void;
  onOpenProject: () => void;
  onSaveProject: () => void;
  hasAvailableUpdate?: boolean;
  onOpenAbout: () => void;
}

const MODULE_ICONS: Record<ModuleId, typeof Activity> = {
  eis: Activity,
  pulse: Zap,
  cc: BatteryCharging,
  kinetics: ChartSpline,
  cross: GitCompareArrows,
};

const THEME_MODE_NAMES: Record<ThemeMode, string> = { system: '跟随系统', light: '浅色', dark: '深色' };

const APPEARANCE_BUTTONS: ReadonlyArray<{ mode: ThemeMode; text: string; title: string; icon: typeof Sun }> = [
  { mode: 'system', text: ' 自动', title: '外观与图谱底色跟随系统', icon: SunMoon },
  { mode: 'light', text: ' 浅色', title: '切换浅色实验纸面外观', icon: Sun },
  { mode: 'dark', text: ' 深色', title: '切换深色仪器外观', icon: Moon },
];

function RailItem(props: {
  id: ModuleId;
  active: boolean;
  count: number;
  badgeTitle?: string;
  onSwitch: (id: ModuleId) => void;
}): ReactNode {
  const info = MODULES[props.id];
  const Icon = MODULE_ICONS[props.id];
  return (
    <button
      type="button"
      className={`vqx-rail__item${props.active ? ' is-active' : ''}`}
      data-tab-key={props.id}
      aria-label={info.label}
      aria-current={props.active ? 'page' : undefined}
      title={info.tooltip}
      onClick={() => props.onSwitch(props.id)}
    >
      <span className="vqx-rail__item-icon" aria-hidden="true">
        <Icon size={18} strokeWidth={1.8} />
      </span>
      <span className="vqx-rail__item-label">{info.label}</span>
      {props.count > 0 && (
        <span className="vqx-rail__badge" title={props.badgeTitle} aria-hidden="true">
          {props.count}
        </span>
      )}
    </button>
  );
}

export function NavRail(p: NavRailProps) {
  const collapsed = p.isRailCollapsed;
  const modulesRef = useRef<HTMLDivElement>(null);
  const appearanceRef = useRef<HTMLDivElement>(null);
  const kineticsCount = p.kineticsCount ?? 0;
  const canUndo = p.canUndoTuning ?? false;
  const canRedo = p.canRedoTuning ?? false;
  const hasUpdate = p.hasAvailableUpdate ?? false;
  const paper = p.plotSurface === 'paper';
  const surfaceName = paper ? '白底论文' : '深色仪器';
  const modeName = THEME_MODE_NAMES[p.themeMode];
  const crossCount = p.readyModalCount >= 2 ? p.readyModalCount : 0;
  const counts: Record<ModuleId, number> = {
    eis: p.eisCount,
    pulse: p.pulseCount,
    cc: p.ccCount,
    kinetics: kineticsCount,
    cross: crossCount,
  };
  const modulePill = useSlidingIndicator(modulesRef, p.activeModule, [collapsed, p.eisCount, p.pulseCount, p.ccCount, kineticsCount]);
  const appearancePill = useSlidingIndicator(appearanceRef, p.themeMode, [collapsed]);
  const item = (id: ModuleId) => (
    <RailItem
      key={id}
      id={id}
      active={p.activeModule === id}
      count={counts[id]}
      badgeTitle={id === 'cross' ? `已载入 ${crossCount} 类实验方法可同电位对标` : undefined}
      onSwitch={p.onSwitchModule}
    />
  );

  return (
    <nav className={`vqx-rail${collapsed ? ' is-collapsed' : ''}`} aria-label="电化学工作台主导航">
      <div className="vqx-rail__header">
        <button type="button" className="vqx-rail__brand" title="Nerovix (Ctrl+1)" onClick={() => p.onSwitchModule('eis')}>
          <span className="vqx-rail__logo" aria-hidden="true">
            <Layers size={18} strokeWidth={2} />
          </span>
          <span className="vqx-rail__brand-name">Nerovix</span>
        </button>
        <button
          type="button"
          className="vqx-rail__collapse"
          title={collapsed ? '展开左侧主导航栏 (Ctrl+B)' : '收起左侧主导航栏 (Ctrl+B)'}
          aria-label={collapsed ? '展开主导航栏' : '收起主导航栏'}
          aria-expanded={!collapsed}
          onClick={p.onToggleRailCollapsed}
        >
          {collapsed ? <PanelLeftOpen size={16} /> : <PanelLeftClose size={16} />}
        </button>
      </div>

      <div className="vqx-rail__modules" ref={modulesRef}>
        <SlidingPill metrics={modulePill} className="vqx-sliding-pill--rail" />
        <div className="vqx-rail__section">实验工作台</div>
        {(['eis', 'pulse', 'cc', 'kinetics'] as const).map(item)}
        <div className="vqx-rail__section">同电位联图</div>
        {item('cross')}
      </div>

      <div className="vqx-rail__footer">
        <div className="vqx-rail__appearance" role="group" aria-label="界面外观模式" ref={appearanceRef}>
          <SlidingPill metrics={appearancePill} />
          {APPEARANCE_BUTTONS.map((b) => {
            const Icon = b.icon;
            return (
              <button
                key={b.mode}
                type="button"
                data-tab-key={b.mode}
                className={`vqx-rail__appearance-btn${p.themeMode === b.mode ? ' is-active' : ''}`}
                title={b.title}
                aria-pressed={p.themeMode === b.mode}
                onClick={() => p.onSelectThemeMode(b.mode, b.mode === 'system')}
              >
                <Icon size={14} strokeWidth={2} aria-hidden="true" />
                <span className="vqx-rail__appearance-text">{b.text}</span>
              </button>
            );
          })}
        </div>

        {collapsed && (
          <button
            type="button"
            className="vqx-btn vqx-btn--ghost vqx-theme-cycle-btn"
            aria-label={`界面外观：${modeName}`}
            title={`外观模式：${modeName}（点击切换）`}
            onClick={p.onCycleThemeMode}
          >
            {p.themeMode === 'light' ? <Sun size={16} /> : p.themeMode === 'dark' ? <Moon size={16} /> : <SunMoon size={16} />}
          </button>
        )}

        <button
          type="button"
          className={`vqx-btn vqx-rail__surface-btn${paper ? ' is-paper' : ''}`}
          aria-pressed={paper}
          aria-label={`图谱底色：${surfaceName}`}
          title={
            paper
              ? '图谱底色：白底论文（点击切换深色仪器；点击外观「自动」恢复跟随）'
              : '图谱底色：深色仪器（点击切换白底论文预览；点击外观「自动」恢复跟随）'
          }
          onClick={p.onTogglePlotSurface}
        >
          <ScanLine size={15} strokeWidth={2} aria-hidden="true" />
          <span className="vqx-rail__btn-text">
            {`图谱：${surfaceName}`}
            {p.plotSurfacePinned ? ' (固定)' : ''}
          </span>
        </button>

        {p.plotSurfacePinned && !collapsed && (
          <button
            type="button"
            className="vqx-rail__chip"
            title="解除固定，恢复图谱底色自动跟随浅色/深色外观"
            onClick={p.onUnpinPlotSurface}
          >
            <PinOff size={12} strokeWidth={2} aria-hidden="true" />
            恢复图谱随外观联动
          </button>
        )}

        {!collapsed && (
          <div className="vqx-rail__undo-row">
            <button
              type="button"
              className="vqx-btn"
              aria-label="撤销上一步调参"
              title="撤销上一步参数修改 (Ctrl+Z)"
              disabled={!canUndo}
              onClick={p.onUndoTuning}
            >
              <Undo2 size={14} aria-hidden="true" />
              撤销
            </button>
            <button
              type="button"
              className="vqx-btn"
              aria-label="重做下一步调参"
              title="重做参数修改 (Ctrl+Y)"
              disabled={!canRedo}
              onClick={p.onRedoTuning}
            >
              <Redo2 size={14} aria-hidden="true" />
              重做
            </button>
          </div>
        )}

        <button
          type="button"
          className="vqx-btn vqx-rail__wide-btn"
          title="打开已保存的 .qzproject / .daruzure / .gittdcr 工程"
          aria-label="打开工程"
          onClick={p.onOpenProject}
        >
          <FolderOpen size={15} aria-hidden="true" />
          <span className="vqx-rail__btn-text">打开工程</span>
        </button>
        <button
          type="button"
          className="vqx-btn vqx-btn--primary vqx-rail__wide-btn"
          title={p.hasAnyWorkbenchData ? '保存全工作台工程为 .qzproject (Ctrl+S)' : '请先在任意工作台导入实验数据后再保存工程'}
          aria-label={p.isSavingProject ? '保存中…' : '保存工程'}
          disabled={p.isSavingProject || !p.hasAnyWorkbenchData}
          onClick={p.onSaveProject}
        >
          <Save size={15} aria-hidden="true" />
          <span className="vqx-rail__btn-text">{p.isSavingProject ? '保存中…' : '保存工程'}</span>
        </button>
        <button
          type="button"
          className={`vqx-btn vqx-btn--ghost vqx-rail__about-btn${hasUpdate ? ' has-update' : ''}`}
          title={hasUpdate ? `发现新版本可更新（当前 v${APP_VERSION}）` : `关于 Nerovix v${APP_VERSION}`}
          aria-label="关于本软件"
          onClick={p.onOpenAbout}
        >
          <Info size={15} aria-hidden="true" />
          <span className="vqx-rail__btn-text">关于本软件</span>
          {hasUpdate && <span className="vqx-rail__update-dot" aria-hidden="true" />}
          {!collapsed && <span className="vqx-rail__about-badge">{hasUpdate ? '有更新' : `v${APP_VERSION}`}</span>}
        </button>
        <p className="vqx-rail__tagline">离线本地计算 · 各模块独立导出</p>
      </div>
    </nav>
  );
}
