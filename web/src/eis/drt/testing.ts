// Small records and a miniature workbench for the tests of the DRT runs, the batch view and the
// exports: the workbench's own actions over a state held in a plain object, the DRT host bound to
// it, and native DRT results shaped as the back end answers them.
import { createFakeTransport, type RecordedCall } from '../../shell/bridge/fakeTransport';
import { setBridgeTransport } from '../../shell/bridge/runtime';
import type { EisDrtConfig } from '../../shell/hub/types';
import type { NotifyOptions, ToastTone } from '../../shell/notify/toastModel';
import { defaultEisBatchConfig, spectrumKey } from '../state/fitSettings';
import { emptyQueueState, type EisQueueState } from '../state/queueState';
import { fitOf } from '../testing/fixtures';
import type { BatchFitReport, BatchSpectrumSpec, EisBatchConfig, NativeDrtPeak, NativeDrtResult, SpectrumData } from '../types';
import { createWorkbenchActions } from '../workbench/actions';
import type { DrtScope, NativeDrtOptions } from './drtLogic';
import { drtHostOf } from './hostBinding';

export type Note = { text: string; tone: ToastTone; options?: NotifyOptions };

export function peakOf(tau: number, r: number, over: Partial<NativeDrtPeak> = {}): NativeDrtPeak {
  return {
    tau_s: tau,
    log10_tau: Math.log10(tau),
    characteristic_freq_hz: 1 / (2 * Math.PI * tau),
    gamma_peak_ohm: r / 2,
    area_r_ohm: r,
    cpe_n_est: 0.9,
    domain: 'physical',
    ...over,
  };
}

/** A native result on a grid of log10 τ from −5 to 1 (step 0.5) with γ the given function. */
export function drtResultOf(label: string, over: Partial<NativeDrtResult> = {}, gamma: (lt: number) => number = () => 1): NativeDrtResult {
  const log10Tau = Array.from({ length: 13 }, (_, i) => -5 + 0.5 * i);
  return {
    file_label: label,
    lambda_used: 1e-3,
    lambda_source: 'batch_locked_gcv',
    rs_ohm: 4.2,
    l_henry: 1e-7,
    inductance_mode: 2,
    selection_warning: null,
    valid_log10_tau_min: -4,
    valid_log10_tau_max: 0,
    rms_rel_residual_pct: 0.4,
    tau_s: log10Tau.map((v) => 10 ** v),
    log10_tau: log10Tau,
    gamma_ohm: log10Tau.map(gamma),
    pred_real_ohm: [],
    pred_imag_ohm: [],
    peaks: [],
    boundary_peaks: [],
    ...over,
  };
}

export function reportFor(specs: readonly BatchSpectrumSpec[], over: (spec: BatchSpectrumSpec) => Partial<ReturnType<typeof fitOf>> = () => ({})): BatchFitReport {
  return {
    model_key: 'per_spectrum',
    model_label: '逐谱独立设置 (Per-Spectrum)',
    items: specs.map((s) => ({
      file: s.spectrum.metadata.file_path,
      label: '',
      quality: null,
      error: null,
      potential_v: null,
      potential_source: '',
      needs_refit: false,
      fit: fitOf({ applied_conditions: null, model_key: s.model_key === 'auto' ? 'zview_segmented_rq_rwo' : s.model_key, ...over(s) }),
    })),
    n_total: specs.length,
    n_ok: specs.length,
    n_warn: 0,
    n_failed: 0,
  };
}

export type BackEnd = {
  batch?: (specs: BatchSpectrumSpec[]) => unknown;
  drt?: (args: Record<string, unknown>) => unknown;
  other?: (call: RecordedCall) => unknown;
};

/** A desktop back end answering batch fits and native DRT runs (one result per spectrum by default). */
export function desktopBackEnd(answers: BackEnd = {}) {
  const fake = createFakeTransport(async (call: RecordedCall) => {
    if (call.name === 'fit_batch_with_specs_cmd') {
      const specs = (call.args as { specs: BatchSpectrumSpec[] }).specs;
      return answers.batch ? answers.batch(specs) : reportFor(specs);
    }
    if (call.name === 'compute_native_drt_cmd') {
      const args = call.args as { spectra: SpectrumData[] };
      return answers.drt ? answers.drt(call.args!) : args.spectra.map((s) => drtResultOf(s.metadata.file_path));
    }
    if (answers.other) return answers.other(call);
    throw new Error(`unexpected ${call.name}`);
  });
  setBridgeTransport(fake);
  return {
    fake,
    calls: (name: string) => fake.calls.filter((c) => c.name === name),
  };
}

/** The workbench in miniature: state, epoch, busy log, notes, DRT settings, and both hosts. */
export function miniWorkbench(initial: Partial<EisQueueState> = {}) {
  const w = {
    state: { ...emptyQueueState(), ...initial } as EisQueueState,
    epoch: 0,
    busy: [] as (string | null)[],
    notes: [] as Note[],
    config: defaultEisBatchConfig() as EisBatchConfig,
    drtConfig: { lambdaMode: 'batch_locked', manualLambdaInput: '0.001', inductanceMode: 2 } as EisDrtConfig,
    pointsPerDecade: 15,
    scope: 'all' as DrtScope,
  };
  const host = {
    read: () => w.state,
    apply: (next: EisQueueState) => {
      w.state = next;
    },
    setBusy: (text: string | null) => {
      w.busy.push(text);
    },
    notify: (text: string, tone: ToastTone = 'info', options?: NotifyOptions) => {
      w.notes.push({ text, tone, options });
    },
    projectEpoch: () => w.epoch,
    voltageOverrides: () => ({}),
    batchConfig: () => w.config,
  };
  const drtOptions = (): NativeDrtOptions => ({ ...w.drtConfig, pointsPerDecade: w.pointsPerDecade });
  const drtHost = drtHostOf(host, { drtOptions, drtScope: () => w.scope });
  return {
    w,
    host,
    drtHost,
    drtOptions,
    actions: (drtWithBatch?: Parameters<typeof createWorkbenchActions>[1]) => createWorkbenchActions(host, drtWithBatch),
    keys: () => w.state.spectra.map(spectrumKey),
    last: () => w.notes.at(-1),
  };
}

/** Lets pending promise callbacks run. */
export const flush = () => new Promise((r) => setTimeout(r, 0));
