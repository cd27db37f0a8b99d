// The empty-state block of the pulse pages: a small decorative trace, a heading, one line of detail
// and the page's action.
import type { ReactNode } from 'react';

export interface PulseEmptyStateProps {
  title: string;
  detail: ReactNode;
  action?: ReactNode;
}

export function PulseEmptyState({ title, detail, action }: PulseEmptyStateProps) {
  return (
    <section className="product-empty-state pulse-card">
      <div className="product-empty-state__trace" aria-hidden="true">
        <i />
        <i />
        <i />
        <i />
      </div>
      <h2>{title}</h2>
      <p>{detail}</p>
      {action}
    </section>
  );
}
