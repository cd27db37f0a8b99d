// Stands in a workbench's slot while its code is being fetched.
export function ModuleSkeleton() {
  return (
    <div className="vqx-skeleton-wrap" aria-busy="true">
      <div className="vqx-skeleton-bar" />
      <div className="vqx-skeleton-grid">
        <div className="vqx-skeleton-card" />
        <div className="vqx-skeleton-card vqx-skeleton-card--tall" />
      </div>
    </div>
  );
}
