// What file routing asks of the kinetics workbench: which method a file holds, the readers it
// hands kinetics files to, and the settings of newly imported datasets. Each reader is a
// separately loaded part of the page, fetched the first time a file needs it.
import type { KineticsDetectors } from '../shell/routing/kineticsDetect';
import type { KineticsParsers, KineticsSettingsFactory } from '../shell/routing/kineticsMerge';
import { defaultPittConfig } from './analysis/pitt';
import { defaultPolarizationConfig, detectPolarizationReaction, type PolarizationConfig } from './analysis/polarization';
import { defaultTransferenceSettings } from './analysis/transference';
import { defaultCyclingAnalysisConfig, resolveCyclingConfig } from './cycling/analysis';
import { normalizeCyclingDataset, rememberCyclingAnalysis } from './cycling/hubServices';
import type { CyclingDataset } from './cycling/types';
import {
  looksLikeBareNumericTable,
  looksLikeChronoamperometryFile,
  looksLikeCvFile,
  looksLikeCyclingFile,
  looksLikeCyclingOrStepTable,
  looksLikeImpedanceTable,
  looksLikePittFile,
  looksLikePolarizationFile,
} from './parsers/detect';
import type { CaTransientDataset, PittDataset, PolarizationCurve } from './types';

type Rec = Record<string, unknown>;

const loadCv = () => import('./parsers/cv');
const loadPitt = () => import('./parsers/pitt');
const loadPolarization = () => import('./parsers/polarization');
const loadCa = () => import('./parsers/chronoamperometry');
const loadCycling = () => import('./cycling/client');
const loadAdvice = () => import('../pulse/canonical/materialPresets');

/** The kinetics parsers' own detectors under the names routing asks for. */
export const kineticsDetectors: KineticsDetectors = Object.freeze({
  isCyclingCandidate: looksLikeCyclingFile,
  isStepTableCandidate: looksLikeCyclingOrStepTable,
  isCvCandidate: looksLikeCvFile,
  isPolarizationCandidate: looksLikePolarizationFile,
  isPittCandidate: looksLikePittFile,
  isChronoamperometryCandidate: looksLikeChronoamperometryFile,
  looksLikeEisText: looksLikeImpedanceTable,
  isHeaderlessNumericTable: looksLikeBareNumericTable,
});

const asRec = <T>(value: T): Rec => value as unknown as Rec;

/** The kinetics parsers; a parser module loads on its first call. */
export const kineticsParsers: KineticsParsers = Object.freeze({
  async parsePolarizationFileBytes(name: string, bytes: Uint8Array, sourcePath: string) {
    return asRec((await loadPolarization()).parsePolarizationFileBytes(name, bytes, sourcePath));
  },
  async parseCvFileBytes(name: string, bytes: Uint8Array) {
    return (await loadCv()).parseCvFileBytes(name, bytes).map(asRec);
  },
  async parseCaTransientBytes(bytes: Uint8Array, options: { fileName: string; sourcePath: string; signal: AbortSignal }) {
    return asRec((await loadCa()).parseCaTransientBytes(bytes, options));
  },
  async parsePittDataset(name: string, bytes: Uint8Array) {
    return asRec((await loadPitt()).parsePittDataset(name, bytes));
  },
  async parseAndAnalyzeCyclingBytes(options: { fileName: string; bytes: Uint8Array; handOverBytes?: boolean; sourceDigest?: string; signal: AbortSignal }) {
    try {
      const { dataset, analysis } = await (await loadCycling()).parseAndAnalyzeCyclingBytes(options);
      // The worker analysed the dataset under its default settings, which a newly routed dataset
      // gets: the hub and the cycling page read that analysis instead of making it again on the
      // page's thread (for a million-row file, a third of a second with the page frozen).
      rememberCyclingAnalysis(dataset, resolveCyclingConfig(dataset, null), analysis);
      return { dataset: asRec(dataset) };
    } catch (error) {
      // Reader codes reach the user as the same advice the pulse import gives (code after it);
      // a cancellation passes through as it is.
      const name = error instanceof Error ? error.name : '';
      const message = error instanceof Error ? error.message : String(error);
      if (options.signal.aborted || name === 'AbortError' || message === 'cycling_worker_aborted') throw error;
      throw new Error((await loadAdvice()).describeImportError(error));
    }
  },
});

const isRec = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const head = (d: Rec) => ({ datasetId: d.datasetId, contentSignature: d.contentSignature });

/**
 * Settings of a newly imported dataset: the engine's defaults for that dataset overlaid by the
 * given overrides. A chronoamperometry ΔV counts as confirmed when the file stated one.
 */
export const kineticsDefaultSettings: KineticsSettingsFactory = Object.freeze({
  cycling(dataset: Rec, overrides?: Rec | null): Rec {
    const defaults = defaultCyclingAnalysisConfig(normalizeCyclingDataset(dataset as unknown as CyclingDataset));
    return { ...head(dataset), config: { ...defaults, ...(overrides ?? {}) } };
  },
  ca(dataset: Rec, overrides?: Rec | null): Rec {
    const detected = (dataset as unknown as CaTransientDataset).detectedDeltaVMv;
    const config: Rec = { ...defaultTransferenceSettings(dataset as unknown as CaTransientDataset), ...(overrides ?? {}) };
    config.deltaVConfirmed = (finite(detected) && detected !== 0) || overrides?.deltaVConfirmed === true;
    return { ...head(dataset), config };
  },
  pitt(dataset: Rec, overrides?: Rec | null): Rec {
    const d = dataset as unknown as PittDataset;
    const config: Rec = {
      ...defaultPittConfig,
      thicknessValue: finite(d.headerThicknessUm) ? d.headerThicknessUm : defaultPittConfig.thicknessValue,
      thicknessUnit: finite(d.headerThicknessUm) ? 'um' : defaultPittConfig.thicknessUnit,
      electrodeAreaValue: finite(d.headerElectrodeAreaCm2) ? d.headerElectrodeAreaCm2 : defaultPittConfig.electrodeAreaValue,
      electrodeAreaUnit: finite(d.headerElectrodeAreaCm2) ? 'cm2' : defaultPittConfig.electrodeAreaUnit,
      ...(overrides ?? {}),
    };
    config.stepOverrides = isRec(overrides?.stepOverrides) ? overrides.stepOverrides : {};
    return { ...head(dataset), config };
  },
  adaptPolarizationConfig(config: unknown, countBefore: number, incoming: Rec[]): unknown {
    const base: PolarizationConfig = { ...defaultPolarizationConfig, ...(isRec(config) ? config : {}) };
    const adapted = detectPolarizationReaction(base, countBefore, incoming as unknown as PolarizationCurve[]);
    return adapted === base && isRec(config) ? config : adapted;
  },
});
