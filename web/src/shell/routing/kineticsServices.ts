// The kinetics readers and default settings that file routing hands its kinetics files to. Each
// reader is a separately loaded part of the page, fetched the first time a file needs it.
import { defaultPittConfig } from '../../kinetics/analysis/pitt';
import { defaultPolarizationConfig, detectPolarizationReaction, type PolarizationConfig } from '../../kinetics/analysis/polarization';
import { defaultTransferenceSettings } from '../../kinetics/analysis/transference';
import { defaultCyclingAnalysisConfig } from '../../kinetics/cycling/analysis';
import { normalizeCyclingDataset } from '../../kinetics/cycling/hubServices';
import type { CyclingDataset } from '../../kinetics/cycling/types';
import type { CaTransientDataset, PittDataset, PolarizationCurve } from '../../kinetics/types';
import type { KineticsParsers, KineticsSettingsFactory } from './kineticsMerge';

type Rec = Record<string, unknown>;

const loadCv = () => import('../../kinetics/parsers/cv');
const loadPitt = () => import('../../kinetics/parsers/pitt');
const loadPolarization = () => import('../../kinetics/parsers/polarization');
const loadCa = () => import('../../kinetics/parsers/chronoamperometry');
const loadCycling = () => import('../../kinetics/cycling/client');
const loadImportAdvice = () => import('../../pulse/canonical/materialPresets');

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
  async parseAndAnalyzeCyclingBytes(options: { fileName: string; bytes: Uint8Array; signal: AbortSignal }) {
    try {
      const { dataset } = await (await loadCycling()).parseAndAnalyzeCyclingBytes(options);
      return { dataset: asRec(dataset) };
    } catch (error) {
      // A reader's refusal is shown as the cycling page shows it: Chinese advice with its code.
      if (options.signal.aborted || (error instanceof Error && error.name === 'AbortError')) throw error;
      throw new Error((await loadImportAdvice()).describeImportError(error));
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
