// Inline complex arithmetic and the distributed-element kernels, shared by the built-in and the custom
// evaluators. Internal to kv_circuits (the public forms are in circuits/kernels.h).
//
// Hot loops avoid std::complex's operator/ and operator* (they call out of line for the NaN/inf rules);
// the helpers below are the plain formulas, with Smith's scaling for division.
#pragma once

#include <cmath>
#include <complex>

namespace kelvora::circuits::detail {

using Cx = std::complex<double>;

inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kHalfPi = 1.5707963267948966;
inline constexpr double kTiny = 1e-30;
// Returned when an admittance has vanished: the distributed resistance R/3 in series with a
// finite, very large capacitive reactance.
inline constexpr double kOpenReactance = -1e30;

inline Cx cmul(Cx a, Cx b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// a / b by Smith's method (no overflow of |b|² for large b).
inline Cx cdiv_smith(Cx a, Cx b) {
  const double c = b.real(), d = b.imag();
  if (std::fabs(c) >= std::fabs(d)) {
    const double r = d / c, den = c + d * r;
    return {(a.real() + a.imag() * r) / den, (a.imag() - a.real() * r) / den};
  }
  const double r = c / d, den = c * r + d;
  return {(a.real() * r + a.imag()) / den, (a.imag() * r - a.real()) / den};
}

// a / b = a·conj(b) / |b|² while |b|² is safely representable (one division), else Smith's method
// (also for zero, infinite and NaN divisors).
inline Cx cdiv(Cx a, Cx b) {
  const double n = b.real() * b.real() + b.imag() * b.imag();
  if (n > 1e-280 && n < 1e280) {
    const double k = 1.0 / n;
    return {(a.real() * b.real() + a.imag() * b.imag()) * k, (a.imag() * b.real() - a.real() * b.imag()) * k};
  }
  return cdiv_smith(a, b);
}

inline Cx cinv(Cx b) {
  const double n = b.real() * b.real() + b.imag() * b.imag();
  if (n > 1e-280 && n < 1e280) {
    const double k = 1.0 / n;
    return {b.real() * k, -b.imag() * k};
  }
  return cdiv_smith(Cx(1.0, 0.0), b);
}

// |z|² without hypot; callers compare it with squared thresholds.
inline double cnorm(Cx z) { return z.real() * z.real() + z.imag() * z.imag(); }

// Principal square root with the sign rules for zero parts: b = 0, a ≥ 0 gives √a with b's zero kept;
// b = 0, a < 0 gives ±j·√(−a) with the sign of b (−0 gives −j); a = 0 gives √(|b|/2)·(1 ± j).
inline Cx principal_sqrt(Cx s) {
  const double a = s.real(), b = s.imag();
  if (b == 0.0) {
    if (a >= 0.0) return {std::sqrt(a), b};
    return {0.0, std::copysign(std::sqrt(-a), b)};
  }
  if (a == 0.0) {
    const double r = std::sqrt(std::fabs(b) / 2.0);
    return {r, std::copysign(r, b)};
  }
  const double mod = std::hypot(a, b);
  const double half_theta = std::atan2(b, a) / 2.0;
  const double root = std::sqrt(mod);
  return {root * std::cos(half_theta), root * std::sin(half_theta)};
}

// tanh(a + jb) = (sinh 2a + j·sin 2b) / (cosh 2a + cos 2b), exactly ±1 for |a| > 50
// (sinh and cosh of arguments above 100 are never formed).
inline Cx complex_tanh(Cx w) {
  const double a = w.real(), b = w.imag();
  if (std::fabs(a) > 50.0) return {a > 0.0 ? 1.0 : -1.0, 0.0};
  const double x = 2.0 * a;
  double sh, ch;
  if (std::fabs(x) < 1.0) {
    const double t = std::expm1(x);  // keeps sinh accurate near 0
    const double e = t + 1.0;
    sh = 0.5 * (t + t / e);
    ch = 0.5 * (e + 1.0 / e);
  } else {
    const double e = std::exp(x);
    sh = 0.5 * (e - 1.0 / e);
    ch = 0.5 * (e + 1.0 / e);
  }
  const double y = 2.0 * b;
  const double inv_den = 1.0 / (ch + std::cos(y));
  return {sh * inv_den, std::sin(y) * inv_den};
}

// The open-end form R·coth(x)/x shared by the reflective Warburg (x² = jωT to the 2P) and the
// reflective transmission line (x² = R·Y). `x2` is x², `leading` the 1/x² term's numerator form
// (R/x² for the Warburg, 1/Y for the line), `small` whether the series branch applies.
inline Cx coth_over_x(double R, Cx x, Cx x2, Cx leading, bool small, bool vanished) {
  if (small) {
    if (vanished) return {R / 3.0, kOpenReactance};
    // R/x² + R/3 − R·x²/45 + 2·R·x⁴/945
    const Cx x4 = cmul(x2, x2);
    return {leading.real() + R / 3.0 - R * x2.real() / 45.0 + 0.0021164021164021165 * R * x4.real(),
            leading.imag() - R * x2.imag() / 45.0 + 0.0021164021164021165 * R * x4.imag()};
  }
  const Cx xt = cmul(x, complex_tanh(x));
  if (cnorm(xt) < kTiny * kTiny) return {R / 3.0, kOpenReactance};
  return cdiv(Cx(R, 0.0), xt);
}

// R·tanh(x)/x with its series R·(1 − x²/3 + 2·x⁴/15) for |x| < 0.01.
inline Cx tanh_over_x(double R, Cx x, Cx x2, bool small) {
  if (small) {
    const Cx x4 = cmul(x2, x2);
    return {R * (1.0 - x2.real() / 3.0 + 0.13333333333333333 * x4.real()),
            R * (-x2.imag() / 3.0 + 0.13333333333333333 * x4.imag())};
  }
  return cdiv(cmul(Cx(R, 0.0), complex_tanh(x)), x);
}

// Finite-length Warburg from ln m, m = max(max(ω,1e-30)·max(T,1e-30), 1e-30), and the exponent's
// cos(Pπ/2), sin(Pπ/2): x = m^P·(cos + j·sin) = (jωT)^P.
inline Cx warburg_x(double ln_m, double P, double cos_p, double sin_p, double* mag) {
  const double mp = std::exp(P * ln_m);
  *mag = mp;
  return {mp * cos_p, mp * sin_p};
}

// tanh x of the open Warburg, R-independent; needed only outside the series branch (|x| ≥ 0.01).
inline Cx warburg_open_tanh(Cx x, double mag) { return mag < 0.01 ? Cx() : complex_tanh(x); }

// R·coth(x)/x from x, |x| and th = warburg_open_tanh(x, |x|): R/(x·th), or the series for |x| < 0.01.
inline Cx warburg_open_from_tanh(double R, Cx x, double mag, Cx th) {
  if (mag < 0.01) {
    const Cx x2 = cmul(x, x);
    const bool vanished = cnorm(x2) < kTiny * kTiny;
    return coth_over_x(R, x, x2, vanished ? Cx() : cdiv(Cx(R, 0.0), x2), true, vanished);
  }
  const Cx xt = cmul(x, th);
  if (cnorm(xt) < kTiny * kTiny) return {R / 3.0, kOpenReactance};
  return cdiv(Cx(R, 0.0), xt);
}

inline Cx warburg_open_from_x(double R, Cx x, double mag) {
  return warburg_open_from_tanh(R, x, mag, warburg_open_tanh(x, mag));
}

inline Cx warburg_short_from_x(double R, Cx x, double mag) {
  const bool small = mag < 0.01;
  return tanh_over_x(R, x, small ? cmul(x, x) : Cx(), small);
}

// ln m for the Warburg kernels from ln(max(ω,1e-30)) and ln(max(T,1e-30)).
inline double warburg_ln_m(double ln_omega_floored, double ln_t_floored) {
  constexpr double kLnTiny = -69.07755278982137;  // ln(1e-30)
  const double s = ln_omega_floored + ln_t_floored;
  return s < kLnTiny ? kLnTiny : s;
}

// Transmission line with reflective end: R·coth(u)/u, u = √(R·Y).
inline Cx tlm_coth(double R, Cx Y) {
  const Cx s = cmul(Cx(R, 0.0), Y);
  const Cx u = principal_sqrt(s);
  if (cnorm(u) < 1e-4) {  // |u| < 0.01
    const bool vanished = cnorm(Y) < kTiny * kTiny;
    return coth_over_x(R, u, s, vanished ? Cx() : cinv(Y), true, vanished);
  }
  return coth_over_x(R, u, s, Cx(), false, false);
}

// Transmission line with transmissive end: R·tanh(u)/u.
inline Cx tlm_tanh(double R, Cx Y) {
  const Cx s = cmul(Cx(R, 0.0), Y);
  const Cx u = principal_sqrt(s);
  return tanh_over_x(R, u, s, cnorm(u) < 1e-4);
}

// CPE admittance Q·ω^n·(cos(nπ/2) + j·sin(nπ/2)) from ln ω.
inline Cx cpe_admittance(double Q, double n, double ln_omega, double cos_n, double sin_n) {
  const double m = Q * std::exp(n * ln_omega);
  return {m * cos_n, m * sin_n};
}

}  // namespace kelvora::circuits::detail
