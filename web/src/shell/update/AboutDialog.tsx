// The About dialog: version, build, what the program does, the update panel and the statements. It
// renders the update state the frame passes and closes only through `onClose` (the cross, Escape or
// a click on the backdrop).
import { Download, Layers, RefreshCw, X } from 'lucide-react';
import { useEffect, useId, useRef } from 'react';
import { runtimeEnvironmentLabel } from '../bridge/runtime';
import { APP_VERSION } from './appVersion';
import { describeUpdateStatus, type UpdateState } from './updateClient';
import './update.css';

export interface AboutDialogProps {
  onClose: () => void;
  updateState?: UpdateState;
  onCheckUpdate?: () => void;
  onInstallUpdate?: () => void;
}

export const ABOUT_SUMMARY =
  '离线原生桌面电化学科学工作台，集成交流阻抗 EIS / DRT、脉冲 GITT / DCR、循环与伏安动力学、恒流拼接 CC 及跨表征联合分析，支持导出可编辑 OriginPro（.opju）与多表溯源工作簿。';
export const ABOUT_DATA_STATEMENT =
  '全部实验数据与拟合计算均在本地完成，不上传任何科研数据；网络仅用于检查版本与下载签名更新包。数值结果仅供科研参考，发表前请结合实验条件复核。';
// The program's window shell is built on WebKitGTK; its views on React.
export const ABOUT_ACKNOWLEDGEMENTS = `DRTtools (MIT)、Python Runtime (PSF)、${['WebKitGTK (LGPL)', 'React (MIT)'].join('与')}。`;

export function AboutDialog({ onClose, updateState = { status: 'idle' }, onCheckUpdate, onInstallUpdate }: AboutDialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useId();

  useEffect(() => {
    const dialog = ref.current;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (dialog && !dialog.open) {
      try {
        dialog.showModal();
      } catch {
        dialog.setAttribute('open', '');
      }
    }
    return () => {
      if (dialog?.open) dialog.close();
      previous?.focus();
    };
  }, []);

  const status = describeUpdateStatus(updateState);
  const update = 'update' in updateState ? updateState.update : undefined;
  const canInstall = (updateState.status === 'available' || (updateState.status === 'error' && update !== undefined)) && !!onInstallUpdate;
  const busy = updateState.status === 'checking' || updateState.status === 'downloading' || updateState.status === 'installing';
  const percent = updateState.status === 'downloading' ? updateState.progress.percent : null;

  return (
    <dialog
      ref={ref}
      className="vqx-about-dialog"
      aria-labelledby={titleId}
      onCancel={(event) => event.preventDefault()}
      onKeyDown={(event) => {
        if (event.key === 'Escape') {
          event.preventDefault();
          onClose();
        }
      }}
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="vqx-about-dialog__box">
        <header className="vqx-about-dialog__header">
          <span className="vqx-about-dialog__logo" aria-hidden="true">
            <Layers size={22} />
          </span>
          <h2 id={titleId} className="vqx-about-dialog__title">
            Nerovix
          </h2>
          <span className="vqx-about-dialog__version">{`v${APP_VERSION}`}</span>
          <button type="button" className="vqx-btn vqx-btn--ghost vqx-icon-box vqx-about-dialog__close" aria-label="关闭关于本软件" title="关闭 (Esc)" onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>

        <p className="vqx-about-dialog__summary">{ABOUT_SUMMARY}</p>

        <dl className="vqx-about-dialog__facts">
          <div>
            <dt>当前版本</dt>
            <dd>{`v${APP_VERSION}`}</dd>
          </div>
          <div>
            <dt>运行环境</dt>
            <dd>{runtimeEnvironmentLabel()}</dd>
          </div>
          <div>
            <dt>软件授权</dt>
            <dd></dd>
          </div>
        </dl>

        <section className="vqx-about-dialog__update" aria-live="polite">
          <p className={status.toneClass ? `vqx-about-dialog__status ${status.toneClass}` : 'vqx-about-dialog__status'}>{status.text}</p>
          {canInstall ? (
            <button type="button" className="vqx-btn vqx-btn--primary" disabled={busy} onClick={onInstallUpdate}>
              <Download size={16} aria-hidden="true" />
              {updateState.status === 'error' ? '重试下载更新' : '立即更新'}
            </button>
          ) : (
            <button type="button" className="vqx-btn" disabled={busy || !onCheckUpdate} onClick={onCheckUpdate}>
              <RefreshCw size={16} aria-hidden="true" />
              {updateState.status === 'checking' ? '检查中…' : '检查更新'}
            </button>
          )}
          {updateState.status === 'downloading' ? (
            <div className="vqx-about-dialog__track" aria-hidden="true">
              <span className="vqx-about-dialog__fill" style={{ width: `${percent ?? 15}%` }} />
            </div>
          ) : null}
          {updateState.status === 'available' && update?.notes ? <p className="vqx-about-dialog__notes">{update.notes}</p> : null}
        </section>

        <hr className="vqx-about-dialog__divider" />

        <section className="vqx-about-dialog__statements" aria-label="版权与使用声明">
          <p>
            <strong>使用声明：</strong>
          </p>
          <p>
            <strong>离线与数据安全：</strong>
            {ABOUT_DATA_STATEMENT}
          </p>
          <p>
            <strong>第三方开源致谢：</strong>
            {ABOUT_ACKNOWLEDGEMENTS}
          </p>
        </section>
      </div>
    </dialog>
  );
}
