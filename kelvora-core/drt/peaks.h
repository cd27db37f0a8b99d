// Peaks of a DRT γ(τ): local maxima with prominence ≥ 5 % of the largest γ inside the
// measured τ window, their area (resistance) between bounding valleys, and the constant-phase
// exponent of a ZARC whose distribution has the same intrinsic width.
#pragma once

#include <span>
#include <vector>

#include "lib/records.h"

namespace kelvora::drt {

struct DrtPeaks {
  std::vector<NativeDrtPeak> physical;  // domain "physical", ascending τ
  std::vector<NativeDrtPeak> boundary;  // domain "boundary_tail", ascending τ
};

// grid: x_j = log10 τ_j ascending with equal steps; gamma ≥ 0; [valid_lo, valid_hi] the log10 τ
// window the kept frequencies cover; epsilon the basis shape per unit of ln τ.
DrtPeaks find_drt_peaks(std::span<const double> log10_tau, std::span<const double> tau_s,
                        std::span<const double> gamma_ohm, double valid_lo, double valid_hi, double epsilon);

// Full width at half maximum, in decades, of the DRT of a ZARC with exponent n (0 at n → 1):
// 2·acosh(max(2 + cos(π·n), 1)) / (n·ln 10).
double zarc_fwhm_decades(double n);

// The exponent n in [0.4, 1] whose ZARC width equals the intrinsic width (bisection, 48 steps);
// 1 for a zero width, 0.4 from 3.212449663014234 decades on, 0.85 when not finite.
double cpe_n_from_width(double intrinsic_width_decades);

}  // namespace kelvora::drt
