// The layer shown while files are dragged over the window.
import { FileUp } from 'lucide-react';
import { PhysSymbol, usePresence } from './platform';

export const DROP_OVERLAY_EXIT_MS = 130;

const FORMATS_BEFORE =
  '支持 EIS (.bin / .txt / .csv)、GITT / DCR (.ndax / .ndc / .cex / .mpt / .csv / .txt / .tsv / .xlsx)、长循环与倍率 / 多扫速 CV / 恒压极化 CA (';
const FORMATS_AFTER = ') / 平面 PITT、CC 分段及 .qzproject / .daruzure / .gittdcr 工程';

export function DropOverlay({ active }: { active: boolean }) {
  const presence = usePresence(active, DROP_OVERLAY_EXIT_MS);
  if (!presence.mounted) return null;
  return (
    <div className={`vqx-drop-overlay${presence.phase === 'exit' ? ' is-exit' : ''}`} aria-hidden="true">
      <div className="vqx-drop-overlay__card">
        <FileUp className="vqx-drop-overlay__icon" size={36} strokeWidth={1.6} />
        <h2 className="vqx-drop-overlay__title">松开导入实验数据或工程归档</h2>
        <p className="vqx-drop-overlay__formats">
          {FORMATS_BEFORE}
          <PhysSymbol text="t_+" />
          {FORMATS_AFTER}
        </p>
      </div>
    </div>
  );
}
