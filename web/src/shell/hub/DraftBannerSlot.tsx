// Where the autosaved-draft banner goes in the stage. The draft controller draws it; until that is
// available there is never a recoverable draft and the slot stays empty.
import type { SessionHub } from './useSessionHub';

export function DraftBannerSlot({ hub }: { hub: SessionHub }) {
  void hub;
  return null;
}
