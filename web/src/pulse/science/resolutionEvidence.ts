// Storage-resolution evidence of a pulse dataset's current and voltage, as the analyses read it:
// the record type, the per-vendor derivation from the dataset metadata, the LAND current-range
// code table and the advanced-settings override. Every figure is a storage increment, never an
// accuracy statement, and every record is provisional.
import type { CyclerDatasetMetadata } from '../canonical/types';

export type ResolutionSource =
  | 'vendor_profile_declared'
  | 'vendor_oracle_validated_raw_code_lsb'
  | 'record_storage_float32_full_scale_bound'
  | 'advanced_user_override'
  | 'unavailable';

export interface ResolutionEvidence {
  value: number | null;
  basisValue: number | null;
  source: ResolutionSource;
  provisional: boolean;
  message: string;
}

export interface MeasurementResolution {
  currentA: ResolutionEvidence;
  voltageV: ResolutionEvidence;
}

export function unavailableResolution(message: string): ResolutionEvidence {
  return { value: null, basisValue: null, source: 'unavailable', provisional: true, message };
}

/** Spacing of float32 values at x: 2^(⌊log2 x⌋ − 23); null unless x is finite and above 0. */
export function float32Spacing(x: number | null | undefined): number | null {
  if (typeof x !== 'number' || !Number.isFinite(x) || x <= 0) return null;
  let e = Math.floor(Math.log2(x));
  // Guard the logarithm's rounding at exact powers of two.
  if (2 ** e > x) e -= 1;
  else if (2 ** (e + 1) <= x) e += 1;
  return 2 ** (e - 23);
}

export interface LandCurrentRange {
  code: number;
  rangeMa: number;
  countsPerAmp: number;
  label: string;
}

export const LAND_CURRENT_RANGES: readonly LandCurrentRange[] = [
  { code: 1, rangeMa: 10000, countsPerAmp: 3225.6, label: '10 A' },
  { code: 2, rangeMa: 1000, countsPerAmp: 32256, label: '1 A' },
  { code: 3, rangeMa: 100, countsPerAmp: 322560, label: '100 mA' },
  { code: 4, rangeMa: 10, countsPerAmp: 3225600, label: '10 mA' },
  { code: 5, rangeMa: 1, countsPerAmp: 32256000, label: '1 mA' },
  { code: 6, rangeMa: 0.1, countsPerAmp: 322560000, label: '100 µA' },
  { code: 7, rangeMa: 0.01, countsPerAmp: 3225600000, label: '10 µA' },
];

export function landCurrentResolution(
  currentRangeMa: number | null | undefined,
  parserProfileVersion?: string | null,
): ResolutionEvidence {
  const r = currentRangeMa;
  if (
    parserProfileVersion === '0.7.0-cdcc-provisional' &&
    typeof r === 'number' &&
    Number.isInteger(r) &&
    r >= 1 &&
    r <= 8191
  ) {
    return {
      value: r / 32_256_000,
      basisValue: 32_256_000 / r,
      source: 'vendor_profile_declared',
      provisional: true,
      message: 'LAND CDCC header current range in mA per 32256 counts. Storage increment only.',
    };
  }
  const entry =
    typeof r === 'number' && Number.isFinite(r) && r > 0
      ? LAND_CURRENT_RANGES.find((e) => Math.abs(e.rangeMa - r) <= e.rangeMa * 1e-9)
      : undefined;
  if (!entry) return unavailableResolution('LAND CEX current range could not be identified from supported record range codes.');
  const validated = entry.code === 4 || entry.code === 5;
  return {
    value: 1 / entry.countsPerAmp,
    basisValue: entry.countsPerAmp,
    source: validated ? 'vendor_oracle_validated_raw_code_lsb' : 'vendor_profile_declared',
    provisional: true,
    message: validated
      ? `LAND CEX range-specific signed current code uses ${entry.countsPerAmp} counts/A (observed ${entry.label} / ${entry.rangeMa} mA range); this is a code LSB, not an accuracy specification.`
      : `LAND CEX range-specific signed current code uses ${entry.countsPerAmp} counts/A (${entry.label} / ${entry.rangeMa} mA range, decade-scaled from LANDdt-validated 1 mA / 10 mA code table; direct vendor export fixture pending for this range); this is a code LSB, not an accuracy specification.`,
  };
}

export function newareFloat32Bound(fullScale: number | null | undefined, label: string): ResolutionEvidence {
  const spacing = float32Spacing(fullScale);
  if (spacing === null) {
    return unavailableResolution(`${label} full-scale range is absent or invalid, so no record-storage resolution bound is available.`);
  }
  return {
    value: spacing,
    basisValue: fullScale as number,
    source: 'record_storage_float32_full_scale_bound',
    provisional: true,
    message: `${label} bound derived from Neware NDC float32 storage spacing at the declared full-scale range. It is not a manufacturer measurement-resolution or accuracy specification.`,
  };
}

export function serializationResolutionBound(
  fullScale: number | null | undefined,
  kind: 'Current' | 'Voltage',
  vendorLabel: string,
): ResolutionEvidence {
  const k = kind.toLowerCase();
  const spacing = float32Spacing(fullScale);
  if (spacing === null) {
    return unavailableResolution(`${vendorLabel} ${k} range is absent or invalid, so no serialization resolution bound is available.`);
  }
  return {
    value: spacing,
    basisValue: fullScale as number,
    source: 'record_storage_float32_full_scale_bound',
    provisional: true,
    message: `${vendorLabel} ${k} resolution bound derived from the declared/observed full-scale range (${fullScale}). This is a provisional serialization bound, not a manufacturer accuracy specification.`,
  };
}

export function newareResolution(metadata: CyclerDatasetMetadata): MeasurementResolution {
  const version = metadata.ndcVersion;
  if (version === 2) {
    if (!('ndc2CurrentIncrementA' in metadata)) throw new Error('neware_ndc2_missing_current_increment');
    const inc = metadata.ndc2CurrentIncrementA;
    if (inc !== null && (typeof inc !== 'number' || !Number.isFinite(inc) || inc <= 0)) {
      throw new Error('neware_ndc2_missing_current_increment');
    }
    return {
      currentA:
        inc === null || inc === undefined
          ? unavailableResolution('NDC2 has no active current range.')
          : {
              value: inc,
              basisValue: inc,
              source: 'vendor_profile_declared',
              provisional: true,
              message: 'Coarsest NDC2 encoded current increment in A/count across records. Storage increment only.',
            },
      voltageV: {
        value: 0.0001,
        basisValue: 10000,
        source: 'vendor_profile_declared',
        provisional: true,
        message: 'NDC2 integer voltage uses 10000 counts/V. Storage increment only.',
      },
    };
  }
  if (version === 11) {
    const c = newareFloat32Bound(metadata.currentRangeMa, 'Current');
    const vRange = metadata.voltageRangeV === null ? null : metadata.voltageRangeV / 0.0001;
    const v = newareFloat32Bound(vRange, 'Voltage');
    return {
      currentA: {
        ...c,
        value: c.value === null ? null : c.value * 0.001,
        message: 'NDC11 current is stored as float32 mA and converted to A; the bound is storage spacing, not instrument accuracy.',
      },
      voltageV: {
        ...v,
        value: v.value === null ? null : v.value * 0.0001,
        message: 'NDC11 voltage is stored as float32 in 1e-4 V units; the bound is converted to V and is not instrument accuracy.',
      },
    };
  }
  const currentRangeA = metadata.currentRangeMa === null ? null : metadata.currentRangeMa / 1000;
  return {
    currentA: newareFloat32Bound(currentRangeA, 'Current'),
    voltageV: newareFloat32Bound(metadata.voltageRangeV, 'Voltage'),
  };
}

/** The dataset's evidence, chosen by its parser profile (anything unknown is read as Neware). */
export function resolveMeasurementResolution(metadata: CyclerDatasetMetadata): MeasurementResolution {
  switch (metadata.parserProfileId) {
    case 'land-cex-binary-v1':
      return {
        currentA: landCurrentResolution(metadata.currentRangeMa, metadata.parserProfileVersion),
        voltageV: unavailableResolution('Voltage resolution evidence is unavailable.'),
      };
    case 'biologic-mpt-ascii-v1':
    case 'cycler-tabular-v1': {
      const vendor = metadata.parserProfileId === 'biologic-mpt-ascii-v1' ? 'BioLogic EC-Lab ASCII' : 'Tabular cycler export';
      return {
        currentA: serializationResolutionBound(
          metadata.currentRangeMa === null ? null : metadata.currentRangeMa / 1000,
          'Current',
          vendor,
        ),
        voltageV: serializationResolutionBound(metadata.voltageRangeV, 'Voltage', vendor),
      };
    }
    default:
      return newareResolution(metadata);
  }
}

/** A project override over the file's evidence: null keeps it, a positive number replaces it. */
export function applyResolutionOverride(
  override: number | null | undefined,
  evidence: ResolutionEvidence,
  label: string,
): ResolutionEvidence {
  if (override === null) return evidence;
  if (typeof override !== 'number' || !Number.isFinite(override) || override <= 0) {
    return unavailableResolution(`${label} override is absent or invalid.`);
  }
  return {
    value: override,
    basisValue: null,
    source: 'advanced_user_override',
    provisional: true,
    message: `${label} was supplied through an advanced project override and requires provenance review.`,
  };
}
