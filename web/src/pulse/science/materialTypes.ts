// The electrode-material constants that the pulse analyses read. The material catalogue that
// fills them lives with the pulse pipeline; the engines depend only on this shape.

export interface MaterialPreset {
  materialPresetId: string;
  materialFamily: string;
  displayName: string;
  molarMassGPerMol: number;
  densityGPerCm3: number | null;
  densitySource: string | null;
  densityMethod: string | null;
  densityStandardUncertainty: number | null;
  molarVolumeCm3PerMol: number;
  molarVolumeAuthority: 'derived_from_density' | 'explicit_override' | string;
  theoreticalSpecificCapacityMahPerG: number | null;
  presetVersion: string;
  userOverridden: boolean;
  mobileIon?: string;
  electrodeRole?: string;
  twoPhaseDominant?: boolean;
  whModelApplicability?: string;
  whInterpretationScope?: string;
}
