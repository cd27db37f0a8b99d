// The all-pages workbook: the selected cycling dataset, the CV set, the selected transient, the
// selected PITT dataset and the polarization set, in this order.
import type { ExportSheet } from '../../shell/workbook';
import type { CyclingDataset } from '../../shell/hub/types';
import { analyzeCyclingDataset } from '../cycling/analysis';
import type { CyclingAnalysisConfig, CyclingDataset as PipelineCyclingDataset } from '../cycling/types';
import { buildCyclingExportSheets } from '../export/cyclingSheets';
import { analyzeCvSet, analyzePittDataset, analyzePolarizationSet } from '../analysis';
import type { DatasetSettings, KineticsState } from '../state/kineticsState';
import { buildBruceVincentSheets, buildCvExportSheets, buildPittExportSheets, buildPolarizationSheets } from './sheets';
import { runBruceVincentAnalysis, type EisInputs } from './transferenceRun';

export const SUITE_WORKBOOK_NAME = 'electrochem_kinetics_suite.xlsx';

function cyclingSheets(dataset: CyclingDataset, config: Record<string, unknown> | null): ExportSheet[] {
  const d = dataset as unknown as PipelineCyclingDataset;
  return buildCyclingExportSheets(d, analyzeCyclingDataset(d, (config ?? undefined) as Partial<CyclingAnalysisConfig> | undefined));
}

const pick = <D extends { datasetId: string }>(list: readonly D[], id: string | null) => list.find((d) => d.datasetId === id) ?? list[0] ?? null;
const cfg = <C>(map: Record<string, DatasetSettings<C>>, d: { datasetId: string; contentSignature: string }) => {
  const e = map[d.datasetId];
  return e && e.contentSignature === d.contentSignature ? e.config : null;
};

export function buildSuiteSheets(state: KineticsState, eis: EisInputs): ExportSheet[] {
  const sheets: ExportSheet[] = [];
  const cyc = pick(state.cyclingDatasets, state.selectedCyclingId);
  if (cyc) sheets.push(...cyclingSheets(cyc, cfg(state.cyclingSettingsById, cyc)));
  if (state.cvCurves.length) {
    const r = analyzeCvSet({ curves: state.cvCurves, config: state.cvConfig, scanRateOverrides: state.cvScanRateOverrides });
    sheets.push(...buildCvExportSheets(r, state.cvConfig));
  }
  const ca = pick(state.caDatasets, state.selectedCaId);
  if (ca) sheets.push(...buildBruceVincentSheets(ca, runBruceVincentAnalysis({ dataset: ca, config: cfg(state.caSettingsById, ca), ...eis })));
  const pitt = pick(state.pittDatasets, state.selectedPittId);
  if (pitt) sheets.push(...buildPittExportSheets(pitt, analyzePittDataset(pitt, cfg(state.pittSettingsById, pitt))));
  if (state.polarizationCurves.length) {
    const r = analyzePolarizationSet(state.polarizationCurves, state.polarizationConfig, state.polarizationOverrides);
    sheets.push(...buildPolarizationSheets(r, state.polarizationConfig.temperatureC));
  }
  return sheets;
}
