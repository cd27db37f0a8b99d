// The frame of the kinetics pages. The dataset pages (cycling, transference, PITT) share a split
// layout: a queue of datasets with its import, demonstration and clear buttons; the main column;
// the inspector. Before a dataset is chosen, the main column is a hero and the inspector a
// placeholder. The CV and polarization pages use the same hero.
import type { ReactNode } from 'react';
import { shortenFileName } from '../../shell/bridge/numberFormat';
import { ConfirmButton } from '../../shell/bridge/viewState';
import type { SettingsDataset } from '../state/datasetSettings';
import { removeDataset, type DatasetPageFields } from './datasetPage';
import type { usePageImport } from './pageImport';

type PageIo = Pick<ReturnType<typeof usePageImport>, 'dropHandlers' | 'input' | 'dragOver'>;

export interface HeroAction {
  label: string;
  onClick: () => void;
  primary?: boolean;
}

/**
 * The empty page's invitation: heading, what the page computes, and its import and demonstration
 * buttons (disabled while an import runs). `beside` places it between queue and inspector.
 */
export function PageHero(props: {
  title: string;
  detail: ReactNode;
  actions: readonly HeroAction[];
  busy?: boolean;
  dragOver?: boolean;
  beside?: boolean;
}) {
  return (
    <div className={`kin-hero${props.beside ? ' kin-hero--beside' : ''}${props.dragOver ? ' is-drag' : ''}`}>
      <h2>{props.title}</h2>
      <p>{props.detail}</p>
      <div className="kin-toolbar">
        {props.actions.map((a) => (
          <button key={a.label} type="button" className={a.primary ? 'vqx-btn vqx-btn--primary' : 'vqx-btn'} disabled={props.busy} onClick={a.onClick}>
            {a.label}
          </button>
        ))}
      </div>
    </div>
  );
}

/** What a dataset page shows before a dataset is chosen: the hero, and the inspector's heading and hint. */
export interface EmptyPage {
  title: string;
  detail: ReactNode;
  actions: readonly HeroAction[];
  inspectorTitle: string;
  inspectorHint: string;
}

/**
 * A dataset page's section: drops go to the page's import; the file input and the queue come
 * first, then the page's columns (`children`), or, for `empty`, the hero and the placeholder.
 */
export function SplitPage(props: { testId: string; io: PageIo; queue: ReactNode; busy: boolean; empty?: EmptyPage; children?: ReactNode }) {
  const { empty } = props;
  return (
    <section className="kin-page kin-page--split" {...props.io.dropHandlers} data-testid={props.testId}>
      {props.io.input}
      {props.queue}
      {empty ? (
        <>
          <PageHero beside busy={props.busy} dragOver={props.io.dragOver} title={empty.title} detail={empty.detail} actions={empty.actions} />
          <aside className="kin-inspector">
            <h3>{empty.inspectorTitle}</h3>
            <p className="kin-empty">{empty.inspectorHint}</p>
          </aside>
        </>
      ) : (
        props.children
      )}
    </section>
  );
}

/** The queue's buttons: import, the page's demonstration, and clearing (armed, shown while it holds data). */
export interface QueueActions {
  importLabel: string;
  onImport: () => void;
  onDemo: () => void;
  clearLabel: string;
  onClear: () => void;
}

/**
 * The page's datasets: each by its shortened file name (full path on hover) with its `detail`,
 * the selected one marked; a click selects, × removes it with its settings.
 */
export function DatasetQueue<D extends SettingsDataset, S>(props: {
  title: string;
  count: string;
  emptyText: string;
  page: DatasetPageFields<D, S>;
  selected: D | null;
  detail: (d: D) => ReactNode;
  /** Selection beyond the page's own (default: select the dataset). */
  onSelect?: (id: string) => void;
  busy: boolean;
  actions: QueueActions;
}) {
  const { page, actions: a } = props;
  const selectedId = props.selected?.datasetId ?? null;
  const onSelect = props.onSelect ?? page.setSelectedId;
  return (
    <aside className="kin-queue">
      <div className="kin-queue__head">
        <strong>{props.title}</strong>
        <span className="kin-muted">{props.count}</span>
      </div>
      <div className="kin-queue__actions">
        <button type="button" className="vqx-btn" disabled={props.busy} onClick={a.onImport}>{a.importLabel}</button>
        <button type="button" className="vqx-btn" disabled={props.busy} onClick={a.onDemo}>加载演示</button>
        {page.datasets.length > 0 && <ConfirmButton label={a.clearLabel} confirmLabel={`确认清空 ${page.datasets.length} 组数据？`} onConfirm={a.onClear} />}
      </div>
      {page.datasets.length === 0 ? (
        <p className="kin-empty">{props.emptyText}</p>
      ) : (
        <ul className="kin-queue__list">
          {page.datasets.map((d) => (
            <li key={d.datasetId} className={d.datasetId === selectedId ? 'is-selected' : undefined}>
              <button type="button" className="kin-queue__item" title={d.sourcePath || d.fileName} onClick={() => onSelect(d.datasetId)}>
                <span className="kin-queue__name">{shortenFileName(d.fileName, 24)}</span>
                <span className="kin-muted">{props.detail(d)}</span>
              </button>
              <button
                type="button"
                className="kin-queue__remove"
                aria-label={`移除 ${d.fileName}`}
                onClick={() => removeDataset<D, S>(d.datasetId, page.selectedId, page.setDatasets, page.setSettings, page.setSelectedId, page.datasets)}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
    </aside>
  );
}
