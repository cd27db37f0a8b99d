// Synthetic spectra from circuits with known analytic impedance, for the DRT tests.
#pragma once

#include <cmath>
#include <complex>
#include <functional>
#include <string>

#include "lib/records.h"

namespace kelvora::drt::testing_support {

using Complex = std::complex<double>;
inline constexpr double kPi = 3.141592653589793;

// Log-spaced from f_high down to f_low, `per_decade` points per decade, both ends included.
inline SpectrumData make_spectrum(double f_high_hz, double f_low_hz, int per_decade,
                                  const std::function<Complex(double omega)>& impedance,
                                  std::string file_path = "synthetic.txt") {
  SpectrumData s;
  s.metadata.file_path = std::move(file_path);
  const int steps = static_cast<int>(std::lround(std::log10(f_high_hz / f_low_hz) * per_decade));
  for (int k = 0; k <= steps; ++k) {
    const double f = f_high_hz * std::pow(10.0, -static_cast<double>(k) / per_decade);
    const Complex z = impedance(2.0 * kPi * f);
    s.freq_hz.push_back(f);
    s.z_real_ohm.push_back(z.real());
    s.z_imag_ohm.push_back(z.imag());
    s.z_mod_ohm.push_back(std::abs(z));
    s.phase_deg.push_back(std::arg(z) * 180.0 / kPi);
  }
  return s;
}

// R_s + R/(1 + jωRC).
inline std::function<Complex(double)> rc_circuit(double rs, double r, double c) {
  return [=](double w) { return rs + r / (1.0 + Complex(0.0, w * r * c)); };
}

// R∞ + R/(1 + (jωτ0)^φ).
inline std::function<Complex(double)> zarc_circuit(double r_inf, double r, double tau0, double phi) {
  return [=](double w) { return r_inf + r / (1.0 + std::pow(Complex(0.0, w * tau0), phi)); };
}

// Analytic DRT of a ZARC over ln τ (Ω): R/(2π) · sin((1−φ)π) / (cosh(φ·ln(τ/τ0)) − cos((1−φ)π)).
inline double zarc_gamma(double r, double tau0, double phi, double tau) {
  const double a = (1.0 - phi) * kPi;
  return r / (2.0 * kPi) * std::sin(a) / (std::cosh(phi * std::log(tau / tau0)) - std::cos(a));
}

}  // namespace kelvora::drt::testing_support
