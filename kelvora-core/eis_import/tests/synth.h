// Synthetic spectra with known analytic impedance, for the tests.
#pragma once

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "lib/records.h"

namespace kelvora::testing {

// Frequencies from 10^hi_exp down to 10^lo_exp Hz, `per_decade` points per decade, both ends in.
inline std::vector<double> log_grid_desc(double hi_exp, double lo_exp, int per_decade) {
  std::vector<double> f;
  const int count = static_cast<int>(std::lround((hi_exp - lo_exp) * per_decade));
  for (int k = 0; k <= count; ++k) f.push_back(std::pow(10.0, hi_exp - static_cast<double>(k) / per_decade));
  return f;
}

// Spectrum from an impedance function Z(f), in the order of the given frequencies.
inline SpectrumData spectrum_of(const std::vector<double>& freq,
                                const std::function<std::complex<double>(double)>& z,
                                std::string path = "synthetic.txt") {
  SpectrumData s;
  s.metadata.file_path = std::move(path);
  for (double f : freq) {
    const std::complex<double> v = z(f);
    s.freq_hz.push_back(f);
    s.z_real_ohm.push_back(v.real());
    s.z_imag_ohm.push_back(v.imag());
    s.z_mod_ohm.push_back(std::abs(v));
    s.phase_deg.push_back(std::arg(v) * 180.0 / M_PI);
  }
  return s;
}

// R / (1 + jωτ): a resistor in parallel with a capacitor of time constant τ.
inline std::complex<double> rc(double f, double r, double tau) {
  return r / (1.0 + std::complex<double>(0.0, 2.0 * M_PI * f * tau));
}

// ZARC: R / (1 + (jωτ0)^φ).
inline std::complex<double> zarc(double f, double r, double tau0, double phi) {
  return r / (1.0 + std::pow(std::complex<double>(0.0, 2.0 * M_PI * f * tau0), phi));
}

}  // namespace kelvora::testing
