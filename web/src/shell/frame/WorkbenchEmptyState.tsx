// The empty state a workbench slot shows until the workbench itself is available.
import type { ReactNode } from 'react';

export function WorkbenchEmptyState({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <section className="vqx-workbench-empty" aria-label={title}>
      <h1 className="vqx-workbench-empty__title">{title}</h1>
      <p className="vqx-workbench-empty__hint">尚无数据：将实验文件拖入窗口，或点击「打开工程」。</p>
      {children}
    </section>
  );
}
