// The regularised DRT problem of one spectrum: Gaussian radial basis functions in ln τ, one per
// measured frequency, kernel matrices by a fixed 131-node quadrature, a first-derivative
// (roughness) matrix and the unweighted normal equations of Z' and Z''.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/result.h"

namespace kelvora::drt {

// Kept data points, sorted by frequency descending (f[0] is the highest frequency).
struct DrtPoints {
  std::vector<double> freq_hz;
  std::vector<double> z_real_ohm;
  std::vector<double> z_imag_ohm;
  std::size_t size() const { return freq_hz.size(); }
};

// The normal system of one spectrum. Unknowns x (p ≥ 0 each): (x_L, R_s, c_1…c_n) in
// inductance mode 2 with x_L = L·s_L, else (R_s, c_1…c_n); the coefficients start at k0.
struct DrtSystem {
  DrtPoints points;
  std::uint32_t inductance_mode = 1;  // 1, 2 or 3
  std::size_t n = 0;                  // data points
  std::size_t p = 0;                  // unknowns
  std::size_t k0 = 1;                 // index of the first basis coefficient
  double s_l = 1.0;                   // inductance column scale, max(2π·f_1, 1)
  double epsilon = 0.0;               // basis shape, φ_m(y) = exp(−(ε·(y − ln τ_m))²), per unit of ln τ
  std::vector<double> a_re;           // n × n: ∫ φ_m(y) / (1 + ω_i²e^{2y}) dy
  std::vector<double> a_im;           // n × n: −∫ φ_m(y) · ω_i e^y / (1 + ω_i²e^{2y}) dy
  std::vector<double> m;              // n × n: ∫ φ_i'(y) φ_m'(y) dy
  std::vector<double> g;              // p × p: Σ_i r_re r_reᵀ + r_im r_imᵀ
  std::vector<double> b;              // p: 2·Σ_i (Z'_i r_re + Z''_i r_im)
  bool toeplitz = false;              // matrices assembled from first row and column
};

// Maps a requested inductance mode to 1, 2 or 3 (0 counts as 1); other values are refused
// with the user-facing text.
Result<std::uint32_t> normalize_inductance_mode(std::uint32_t mode);
std::string unsupported_inductance_mode_text(std::uint32_t mode);

// Keeps the finite points with f > 0 (and Z'' ≤ 0 in mode 3) over the first min(lengths)
// entries, sorts them by frequency descending (stable) and drops frequencies within 1e-12
// (relative) of the previous kept one. Fails when fewer than 6 points remain.
Result<DrtPoints> select_drt_points(std::span<const double> freq_hz, std::span<const double> z_real_ohm,
                                    std::span<const double> z_imag_ohm, std::uint32_t inductance_mode);

// ε = c · 2√(ln 2) / |mean spacing of ln τ_m|, c = fwhm_coeff (0.5 when not finite and > 0).
double basis_epsilon(const std::vector<double>& freq_desc_hz, double fwhm_coeff);

// The quadrature ∫ φ(y) K(t + y) dy for a basis of shape ε centred at 0, with t = ln(ω·τ_m):
// re = (0.1/ε)·Σ w_k/(1 + e^{2W_k}), im = −(0.1/ε)·Σ w_k/(2 cosh W_k), W_k = t + v_k/ε.
void drt_kernel(double t, double epsilon, double& re, double& im);

// Builds kernel, regularisation and normal matrices. `points` must hold ≥ 2 points;
// `inductance_mode` must already be normalised.
DrtSystem build_drt_system(DrtPoints points, double fwhm_coeff, std::uint32_t inductance_mode);

}  // namespace kelvora::drt
