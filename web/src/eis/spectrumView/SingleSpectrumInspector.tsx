// The inspector of the single-spectrum view: the model choice and fit panel, the fit results and
// diagnostics, and the circuit builder dialog while it is open.
import { CircuitBuilderDialog } from '../circuitBuilder/CircuitBuilderDialog';
import { fileNameOf, spectrumKey } from '../state/fitSettings';
import type { LinKkResult } from '../types';
import { FitPanel } from './FitPanel';
import { FitResultsPanel } from './FitResultsPanel';
import { useSingleViewController, type SingleViewContext } from './SingleSpectrumCanvas';
import './spectrumView.css';

export function SingleSpectrumInspector({ ctx }: { ctx: SingleViewContext }) {
  const { selected, settings, selectedKey } = ctx;
  const { single, view } = useSingleViewController(ctx);
  const live = ctx.host.read();
  const busy = ctx.busyText !== null;
  const builder = view.builder;
  const linKk: LinKkResult | null = selectedKey ? (live.linKkByKey[selectedKey] ?? null) : null;
  const targetQueued = builder ? ctx.spectra.some((s) => spectrumKey(s) === builder.key) : false;

  return (
    <div className="vqx-sv-inspector" data-testid="single-inspector">
      {selected && settings && selectedKey && (
        <>
          <FitPanel
            spectrum={selected}
            spectrumKey={selectedKey}
            settings={settings}
            fit={ctx.fit}
            status={ctx.status}
            inspection={ctx.inspection}
            projectEpoch={ctx.projectEpoch}
            busy={busy}
            outliersOpen={view.outliersOpen}
            onOutliersOpen={single.setOutliersOpen}
            selectedPointIdx={ctx.selectedPointIdx}
            onSelectPoint={ctx.onSelectPoint}
            onEdit={(edit) => single.updateSpectrumSettings(selectedKey, edit)}
            onToggleExcluded={(i) => single.toggleExcludedPoint(selectedKey, i)}
            onClearExcluded={() => single.clearExcluded(selectedKey)}
            onRunFit={() => void ctx.actions.runSingleFit(selectedKey)}
            onOpenBuilder={() => single.openBuilder(selectedKey)}
          />
          <FitResultsPanel
            fit={ctx.fit}
            settings={settings}
            needsRefit={ctx.status.needsRefit}
            inspection={ctx.inspection}
            linKk={linKk}
            busy={busy}
            copied={view.copied}
            exportFormat={ctx.exportFormat}
            secondaryOpen={view.secondaryOpen}
            onSecondaryOpen={single.setSecondaryOpen}
            onExportFormat={ctx.onSetExportFormat}
            onCopy={() => ctx.fit && void single.copyCoreParams(selectedKey, ctx.fit)}
            onExport={() => void single.exportSelected(selectedKey)}
            onRunLinKk={() => void single.runLinKk(selectedKey)}
          />
        </>
      )}
      {builder && (
        <CircuitBuilderDialog
          key={`${builder.key}|${builder.epoch}|${builder.initialExpression}`}
          initialExpression={builder.initialExpression}
          sourceModel={builder.sourceModel}
          effectiveModel={builder.effectiveModel}
          targetLabel={builder.label}
          fixedParams={builder.fixedParams}
          initialGuesses={builder.initialGuesses}
          fitParams={builder.fitParams}
          targetQueued={targetQueued}
          otherSelectedName={selectedKey === builder.key ? null : selectedKey ? fileNameOf(selectedKey) : ''}
          onApply={(decision) => single.applyBuilder(decision)}
          onClose={single.closeBuilder}
        />
      )}
    </div>
  );
}
