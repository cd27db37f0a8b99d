// Where the autosaved-draft banner goes in the stage: shown while a draft from an earlier run can
// be restored.
import type { RecoverableDraft } from '../draft/autoDraft';
import { DraftRestoreBanner } from '../draft/DraftRestoreBanner';
import type { SessionHub } from './useSessionHub';

export function DraftBannerSlot({ hub }: { hub: SessionHub }) {
  return (
    <DraftRestoreBanner
      draft={hub.recoverableDraft as RecoverableDraft | null}
      busy={hub.isRestoringDraft}
      onRestore={hub.restoreRecoverableDraft}
      onDismiss={hub.dismissRecoverableDraft}
    />
  );
}
