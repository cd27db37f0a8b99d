// Unit texts shown beside values and written into workbooks (Unicode superscripts, "·" as the
// product dot, U+03BC for micro), and the character maps of the typesetter and the formatters.

export const PhysicalUnits = {
  DIFFUSIVITY: 'cm²·s⁻¹',
  SPECIFIC_CAPACITY: 'mAh·g⁻¹',
  SCAN_RATE: 'mV·s⁻¹',
  TAFEL_SLOPE: 'mV·dec⁻¹',
  CURRENT_DENSITY_MA: 'mA·cm⁻²',
  CURRENT_DENSITY_UA: 'μA·cm⁻²',
  AREA_RESISTANCE: 'Ω·cm²',
  CONDUCTIVITY_MS: 'mS·cm⁻¹',
  CONDUCTIVITY_S: 'S·cm⁻¹',
  ACTIVATION_ENERGY_KJ: 'kJ·mol⁻¹',
  ACTIVATION_ENERGY_EV: 'eV',
  MOLAR_VOLUME: 'cm³·mol⁻¹',
  DENSITY: 'g·cm⁻³',
  CORROSION_RATE: 'mm·yr⁻¹',
  CPE_Q: 'S·sⁿ',
  WARBURG_SIGMA: 'Ω·s⁻¹/²',
  MOTT_SCHOTTKY: 'cm⁴·F⁻²',
  GITT_SLOPE: 'V·s⁻¹/²',
  ICA_DQ_DV: 'mAh·V⁻¹',
  DVA_DV_DQ: 'V·mAh⁻¹',
  COTTRELL_SLOPE: 'mA·s¹/²',
  SPECIFIC_CAPACITANCE: 'F·g⁻¹',
  AREAL_CAPACITANCE: 'μF·cm⁻²',
  CARRIER_DENSITY: 'cm⁻³',
  MASS_LOADING: 'mg·cm⁻²',
  INV_TEMP_K: 'K⁻¹',
  SQRT_TIME_S: 's¹/²',
  RESISTANCE_OHM: 'Ω',
  RESISTANCE_MOHM: 'mΩ',
  RESISTANCE_KOHM: 'kΩ',
  VOLTAGE_V: 'V',
  VOLTAGE_MV: 'mV',
  CURRENT_A: 'A',
  CURRENT_MA: 'mA',
  CURRENT_UA: 'μA',
  FREQUENCY_HZ: 'Hz',
  TIME_S: 's',
  TIME_MIN: 'min',
  TIME_H: 'h',
  CAPACITANCE_F: 'F',
  CAPACITANCE_UF: 'μF',
  CAPACITY_MAH: 'mAh',
  AREA_CM2: 'cm²',
  THICKNESS_UM: 'μm',
  MASS_MG: 'mg',
  TEMP_C: '°C',
  TEMP_K: 'K',
  PHASE_DEG: '°',
  PERCENT: '%',
} as const;

export type PhysicalUnitKey = keyof typeof PhysicalUnits;

/** Plain character → superscript character. */
export const SUPERSCRIPT_OF: Readonly<Record<string, string>> = {
  '0': '⁰', '1': '¹', '2': '²', '3': '³', '4': '⁴', '5': '⁵', '6': '⁶', '7': '⁷', '8': '⁸', '9': '⁹',
  '-': '⁻', '−': '⁻', '+': '⁺', '/': 'ᐟ', n: 'ⁿ', i: 'ⁱ',
};

/** Superscript character → plain character ("⁻" → "−"). */
export const PLAIN_OF_SUPERSCRIPT: Readonly<Record<string, string>> = {
  '⁰': '0', '¹': '1', '²': '2', '³': '3', '⁴': '4', '⁵': '5', '⁶': '6', '⁷': '7', '⁸': '8', '⁹': '9',
  '⁻': '−', '⁺': '+', 'ᐟ': '/', 'ⁿ': 'n', 'ⁱ': 'i',
};

/** Subscript character → plain character ("₋" → "−"). */
export const PLAIN_OF_SUBSCRIPT: Readonly<Record<string, string>> = {
  '₀': '0', '₁': '1', '₂': '2', '₃': '3', '₄': '4', '₅': '5', '₆': '6', '₇': '7', '₈': '8', '₉': '9',
  '₊': '+', '₋': '−',
};

/** Vulgar fractions spelled out inside superscripts. */
export const VULGAR_FRACTIONS: Readonly<Record<string, string>> = { '½': '1/2', '⅓': '1/3', '¼': '1/4', '¾': '3/4' };

/** Each character through SUPERSCRIPT_OF (characters without a superscript form stay as they are). */
export function toSuperscript(text: string): string {
  let out = '';
  for (const ch of text) out += SUPERSCRIPT_OF[ch] ?? ch;
  return out;
}
