// The offer to bring back the session that was not saved when the program last closed.
import { History } from 'lucide-react';
import type { RecoverableDraft } from './autoDraft';
import './draftBanner.css';

/** The draft's time in the zh-CN form with two-digit month, day, hour and minute; the raw text when it is no time. */
export function formatDraftTime(iso: string): string {
  const t = new Date(iso);
  if (Number.isNaN(t.getTime())) return iso;
  return t.toLocaleString('zh-CN', { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' });
}

export interface DraftRestoreBannerProps {
  draft: RecoverableDraft | null;
  busy: boolean;
  onRestore(): void;
  onDismiss(): void;
}

export function DraftRestoreBanner({ draft, busy, onRestore, onDismiss }: DraftRestoreBannerProps) {
  if (!draft) return null;
  return (
    <section className="vqx-draft-banner" role="region" aria-label="未保存会话自动草稿恢复提示">
      <span className="vqx-draft-banner__text">
        <History className="vqx-draft-banner__icon" size={16} aria-hidden="true" />
        <span>
          检测到上次未保存的工作台自动草稿（<strong>{formatDraftTime(draft.savedAtIso)}</strong> · {draft.summaryText}）
          {draft.moreCount ? `；另有 ${draft.moreCount} 份较早的未保存草稿，处理此份后依次提示` : ''}
        </span>
      </span>
      <span className="vqx-draft-banner__actions">
        <button type="button" className="vqx-btn vqx-btn--primary" disabled={busy} onClick={onRestore}>
          {busy ? '恢复中…' : '恢复未保存草稿'}
        </button>
        <button type="button" className="vqx-btn" disabled={busy} onClick={onDismiss}>
          忽略并清空
        </button>
      </span>
    </section>
  );
}
