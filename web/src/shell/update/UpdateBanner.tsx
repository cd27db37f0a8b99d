// The update banner above the workbench: a newer release, its download, its install, or an install
// that failed. Nothing is shown for a state without an update (a failed check stays silent here).
import { CircleAlert, Download, X } from 'lucide-react';
import { availableLine, downloadLine, installingLine, type UpdateState } from './updateClient';
import './update.css';

export interface UpdateBannerProps {
  updateState: UpdateState;
  visible: boolean;
  onInstall: () => void;
  onOpenAbout: () => void;
  onDismissSession: () => void;
  onSkipVersion: (version: string) => void;
}

export function UpdateBanner({ updateState: state, visible, onInstall, onOpenAbout, onDismissSession, onSkipVersion }: UpdateBannerProps) {
  if (!visible || !('update' in state) || !state.update) return null;
  const update = state.update;
  const isError = state.status === 'error';
  let title: string;
  switch (state.status) {
    case 'available':
      title = availableLine(update);
      break;
    case 'downloading':
      title = downloadLine(update.version, state.progress);
      break;
    case 'installing':
      title = installingLine(update.version);
      break;
    default:
      title = state.message;
  }
  const percent = state.status === 'downloading' ? (state.progress.percent ?? 0) : 0;
  return (
    <section role="region" aria-label="软件版本更新提醒" className={isError ? 'vqx-update-banner is-error' : 'vqx-update-banner'}>
      <span className="vqx-update-banner__icon" aria-hidden="true">
        {isError ? <CircleAlert size={18} /> : <Download size={18} />}
      </span>
      <div className="vqx-update-banner__body">
        <p className="vqx-update-banner__title">{title}</p>
        {state.status === 'available' && update.notes ? (
          <p className="vqx-update-banner__notes" title={update.notes}>
            {update.notes}
          </p>
        ) : null}
        {state.status === 'downloading' ? (
          <div
            className="vqx-update-banner__progress"
            role="progressbar"
            aria-label="更新包下载进度"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent}
          >
            <span className="vqx-update-banner__fill" style={{ width: `${percent}%` }} />
          </div>
        ) : null}
      </div>
      {state.status === 'available' ? (
        <div className="vqx-update-banner__actions">
          <button type="button" className="vqx-btn vqx-btn--primary" onClick={onInstall}>
            立即更新
          </button>
          <button type="button" className="vqx-btn" onClick={onOpenAbout}>
            更新详情
          </button>
          <button type="button" className="vqx-btn vqx-btn--ghost" onClick={() => onSkipVersion(update.version)}>
            忽略此版本
          </button>
          <button type="button" className="vqx-btn vqx-btn--ghost vqx-icon-box" aria-label="本次稍后提醒" title="本次稍后提醒" onClick={onDismissSession}>
            <X size={16} aria-hidden="true" />
          </button>
        </div>
      ) : null}
      {isError ? (
        <div className="vqx-update-banner__actions">
          <button type="button" className="vqx-btn vqx-btn--primary" onClick={onInstall}>
            重试更新
          </button>
          <button type="button" className="vqx-btn vqx-btn--ghost vqx-icon-box" aria-label="关闭更新提示" title="关闭" onClick={onDismissSession}>
            <X size={16} aria-hidden="true" />
          </button>
        </div>
      ) : null}
    </section>
  );
}
