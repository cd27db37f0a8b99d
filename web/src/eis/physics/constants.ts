// Physical constants shared by every front-end physics module (CODATA 2018 exact or
// recommended values). Kept in one place so that all analyses agree to the last digit.

/** Gas constant R, J·mol⁻¹·K⁻¹. */
export const GAS_CONSTANT_J_PER_MOL_K = 8.314462618;
/** Faraday constant F, C·mol⁻¹. */
export const FARADAY_C_PER_MOL = 96485.33212;
/** Boltzmann constant k_B in eV·K⁻¹. */
export const BOLTZMANN_EV_PER_K = 8.617333262e-5;
/** Boltzmann constant k_B in J·K⁻¹. */
export const BOLTZMANN_J_PER_K = 1.380649e-23;
/** Elementary charge e, C. */
export const ELEMENTARY_CHARGE_C = 1.602176634e-19;
/** Vacuum permittivity ε0 in F·cm⁻¹. */
export const VACUUM_PERMITTIVITY_F_PER_CM = 8.8541878128e-14;
/** 0 °C in kelvin. */
export const ZERO_CELSIUS_K = 273.15;
/** ln 10. */
export const LN10 = 2.302585092994046;
/** Coulombs in one mAh. */
export const COULOMB_PER_MAH = 3.6;
/** 2π as used for ω = 2πf throughout the EIS code. */
export const TWO_PI = 6.283185307179586;
