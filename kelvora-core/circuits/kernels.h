// Distributed-element kernels: finite transmission lines and finite-length Warburg elements.
// Each has a series branch near zero and a saturated tanh for large arguments, so no evaluation overflows.
// Used unchanged by the built-in models and by custom circuits.
#pragma once

#include <complex>

namespace kelvora::circuits {

// Z = R·coth(u)/u, u = √(R·Y): finite line with reflective (blocking) end, √(R/Y)·coth(√(R·Y)).
// Series 1/Y + R/3 − R·s/45 + 2·R·s²/945 (s = R·Y) for |u| < 0.01; (R/3, −1e30) once Y has vanished.
std::complex<double> tlm_coth_kernel(double r_ohm, std::complex<double> y_siemens);
// Z = R·tanh(u)/u: transmissive end. Series R·(1 − s/3 + 2·s²/15) for |u| < 0.01.
std::complex<double> tlm_tanh_kernel(double r_ohm, std::complex<double> y_siemens);
// Z = R·coth(x)/x, x = (jωT)^P: finite-length Warburg with open (reflective) end.
std::complex<double> warburg_open_kernel(double omega_rad_s, double r_ohm, double t_s, double p);
// Z = R·tanh(x)/x, same x: finite-length Warburg with short (transmissive) end.
std::complex<double> warburg_short_kernel(double omega_rad_s, double r_ohm, double t_s, double p);

// Principal square root with the documented rules for signed zero parts (exposed for tests).
std::complex<double> principal_sqrt(std::complex<double> s);
// tanh(a + jb) through (sinh 2a + j·sin 2b)/(cosh 2a + cos 2b); exactly ±1 for |a| > 50.
std::complex<double> complex_tanh(std::complex<double> w);

}  // namespace kelvora::circuits
