/*
 * Gives out-of-line entry points to the inline kernels of kernel_math.h. The line kernels, square
 * root and tanh pass their arguments straight through. The Warburg pair first turns ω, T and P
 * into x = (jωT)^P and |x|, then hands both to the open or short form, which uses |x| to choose
 * its series branch.
 */
#include "circuits/kernels.h"

#include <algorithm>

#include "circuits/kernel_math.h"

namespace kelvora::circuits {

using detail::Cx;

Cx tlm_coth_kernel(double r_ohm, Cx y_siemens) { return detail::tlm_coth(r_ohm, y_siemens); }

Cx tlm_tanh_kernel(double r_ohm, Cx y_siemens) { return detail::tlm_tanh(r_ohm, y_siemens); }

namespace {
Cx warburg_x_of(double omega_rad_s, double t_s, double p, double* mag) {
  // Flooring ω and T before the logarithm keeps ln m finite for zero or negative input;
  // warburg_ln_m then floors the sum as well.
  const double ln_m = detail::warburg_ln_m(std::log(std::max(omega_rad_s, detail::kTiny)),
                                           std::log(std::max(t_s, detail::kTiny)));
  const double angle = p * detail::kHalfPi;
  return detail::warburg_x(ln_m, p, std::cos(angle), std::sin(angle), mag);
}
}  // namespace

Cx warburg_open_kernel(double omega_rad_s, double r_ohm, double t_s, double p) {
  double mag = 0.0;
  const Cx x = warburg_x_of(omega_rad_s, t_s, p, &mag);
  return detail::warburg_open_from_x(r_ohm, x, mag);
}

Cx warburg_short_kernel(double omega_rad_s, double r_ohm, double t_s, double p) {
  double mag = 0.0;
  const Cx x = warburg_x_of(omega_rad_s, t_s, p, &mag);
  return detail::warburg_short_from_x(r_ohm, x, mag);
}

Cx principal_sqrt(Cx s) { return detail::principal_sqrt(s); }

Cx complex_tanh(Cx w) { return detail::complex_tanh(w); }

}  // namespace kelvora::circuits
