// Analysed DCIR demonstration entry and small hand-made GITT plot sources for the export tests.
import { buildDcirDemoDataset } from '../demo/demoDatasets';
import { analyzePulseDataset } from '../science/analysis';
import { createDefaultPulseAnalysisSettings } from '../science/analysisSettings';
import { classifyPulseDataset } from '../science/classification';
import { buildRecipePlan, createDefaultPulseRecipe } from '../science/recipe';
import type { GittSequencePulse } from '../science/sequenceProfile';
import { buildDcrBatchModel } from '../workbench/viewModel';
import type { GittPlotSource, WhVoltageRow } from './plotSources';
import type { ReportEntry } from './reports';

export function dcirEntry(): { entry: ReportEntry; events: ReturnType<typeof buildDcrBatchModel>['events']; loaded: ReturnType<typeof buildDcirDemoDataset> } {
  const loaded = buildDcirDemoDataset();
  const settings = { ...createDefaultPulseAnalysisSettings(), recipeElectrodeAreaCm2: 1.5 };
  const analysis = analyzePulseDataset(loaded.canonical, settings);
  const classification = classifyPulseDataset(loaded.canonical);
  const entry: ReportEntry = {
    loaded,
    classification,
    recipePlan: buildRecipePlan(loaded.canonical, classification, createDefaultPulseRecipe()),
    resolvedSettings: settings,
    analysis,
    error: null,
    pending: false,
  };
  return { entry, events: buildDcrBatchModel([{ entry: loaded, analysis }]).events, loaded };
}

// A GITT source whose eligible pulses sit at the given median voltages; `polarities` per pulse.
export function gittSource(name: string, volts: number[], polarities?: ('charge' | 'discharge')[]): GittPlotSource {
  const rows: WhVoltageRow[] = volts.map((v, i) => ({ pulseId: `${name}:gitt:p${i}`, pulseOrder: i + 1, medianVoltageV: v, whEndpointResultCm2PerS: 1e-10 * (i + 1), deltaEtV: 0.01, deltaEsV: 0.005 }));
  const pulses = volts.map((v, i) => ({ pulseId: rows[i].pulseId, polarity: polarities?.[i] ?? 'charge', halfCycleIndex: polarities?.[i] === 'discharge' ? 1 : 0, medianVoltageV: v }) as unknown as GittSequencePulse);
  return {
    sourceId: name,
    fileName: `${name}.ndax`,
    mobileIon: 'Li+',
    sequenceProfile: polarities ? ({ pulses, diffusivitySymbolPlain: 'D_Li' } as never) : null,
    bundle: {
      fullTraceRows: volts.map((v, i) => ({ timeMinutes: 10 - i, voltageV: v })),
      pulseResponseRows: rows.length === 0 ? [] : [
        { pulseId: rows[0].pulseId, pulseOrder: 1, segment: 'pulse', timeMinutes: 2, voltageV: 3.6 },
        { pulseId: rows[0].pulseId, pulseOrder: 1, segment: 'pre_rest', timeMinutes: 1, voltageV: 3.5 },
      ],
      sqrtFitRows: [],
      tauVoltageRows: rows.length === 0 ? [] : [{ pulseId: rows[0].pulseId, pulseOrder: 1, sqrtTauSqrtS: 2, voltageV: 3.61 }],
      regressionWindowRows: [],
      whVoltageRows: rows,
    },
    eligibleMedianPulseIds: new Set(rows.map((r) => r.pulseId)),
  };
}

