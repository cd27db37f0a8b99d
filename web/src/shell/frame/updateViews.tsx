// The update banner and the About dialog as the frame places them. Stand-ins until the update
// client's own views are available: the dialog shows the version and closes; the banner names an
// available update.
import { useEffect, useRef } from 'react';
import { APP_VERSION } from './platform';
import type { UpdateState } from './updateState';

export function UpdateBanner(props: {
  updateState: UpdateState;
  visible: boolean;
  onInstall: () => void;
  onOpenAbout: () => void;
  onDismissSession: () => void;
  onSkipVersion: (version: string) => void;
}) {
  const st = props.updateState;
  if (!props.visible || st.status !== 'available') return null;
  return (
    <section className="vqx-update-banner" aria-label="软件版本更新提醒">
      <span>{`发现新版本 v${st.update.version}（当前 v${st.update.currentVersion}）`}</span>
      <button type="button" className="vqx-btn vqx-btn--primary" onClick={props.onInstall}>
        立即更新
      </button>
      <button type="button" className="vqx-btn" onClick={props.onOpenAbout}>
        更新详情
      </button>
      <button type="button" className="vqx-btn" onClick={() => props.onSkipVersion(st.update.version)}>
        忽略此版本
      </button>
      <button type="button" className="vqx-btn vqx-btn--ghost" aria-label="本次稍后提醒" title="本次稍后提醒" onClick={props.onDismissSession}>
        ×
      </button>
    </section>
  );
}

export function AboutDialog(props: {
  onClose: () => void;
  updateState?: UpdateState;
  onCheckUpdate?: () => void;
  onInstallUpdate?: () => void;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const dialog = ref.current;
    const previous = document.activeElement as HTMLElement | null;
    if (dialog && !dialog.open && typeof dialog.showModal === 'function') dialog.showModal();
    return () => {
      if (dialog?.open) dialog.close();
      previous?.focus?.();
    };
  }, []);
  return (
    <dialog
      ref={ref}
      className="vqx-about-dialog"
      aria-labelledby="vqx-about-title"
      onCancel={(e) => {
        e.preventDefault();
        props.onClose();
      }}
    >
      <h2 id="vqx-about-title">Nerovix</h2>
      <p>{`v${APP_VERSION}`}</p>
      <button type="button" className="vqx-btn" aria-label="关闭关于本软件" title="关闭 (Esc)" onClick={props.onClose}>
        ×
      </button>
    </dialog>
  );
}
