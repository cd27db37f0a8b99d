// Synthetic spectra for the fit-pipeline tests. The impedances are written out here with std::complex,
// independently of the model kernels under test.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "lib/records.h"

namespace kelvora::fitting::testing {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;

// Q·(jω)^n
inline Cx cpe_admittance(double omega, double q, double n) { return q * std::pow(Cx(0.0, omega), n); }

// Finite-length Warburg with open end: R·coth(x)/x, x = (jωT)^P.
inline Cx warburg_open(double omega, double r, double t, double p) {
  const Cx x = std::pow(Cx(0.0, omega * t), p);
  return r / (x * std::tanh(x));
}

// Finite transmission line with reflective end: √(R/Y)·coth(√(R·Y)).
inline Cx tlm_coth(double r, Cx y) {
  const Cx u = std::sqrt(r * y);
  return r / (u * std::tanh(u));
}

// The impedance of a built-in model at frequency f (Hz); p in the model's fit order.
inline Cx builtin_truth(const std::string& key, double f, const std::vector<double>& p) {
  const double w = 2.0 * kPi * f;
  if (key == "zview_segmented_rq_rwo")
    return p[0] + 1.0 / (cpe_admittance(w, p[1], p[2]) + 1.0 / (p[3] + warburg_open(w, p[4], p[5], p[6])));
  if (key == "zview_double_rq_qrwo")
    return p[0] + 1.0 / (cpe_admittance(w, p[1], p[2]) + 1.0 / p[3]) +
           1.0 / (cpe_admittance(w, p[4], p[5]) + 1.0 / (p[6] + warburg_open(w, p[7], p[8], p[9])));
  if (key == "zview_inductive_double_lrqqrwo")
    return Cx(0.0, w * p[0]) + builtin_truth("zview_double_rq_qrwo", f, {p.begin() + 1, p.end()});
  if (key == "zview_blocking_rq_q")
    return p[0] + 1.0 / (cpe_admittance(w, p[1], p[2]) + 1.0 / p[3]) + 1.0 / cpe_admittance(w, p[4], p[5]);
  if (key == "zview_tlm_faradaic") return p[0] + tlm_coth(p[1], cpe_admittance(w, p[3], p[4]) + 1.0 / p[2]);
  if (key == "zview_tlm_blocking") return p[0] + tlm_coth(p[1], cpe_admittance(w, p[2], p[3]));
  return 0.0;
}

// Log-spaced frequencies from 10^hi down to 10^lo Hz, `per_decade` per decade, both ends included.
inline std::vector<double> log_frequencies(double hi_exp, double lo_exp, int per_decade) {
  std::vector<double> f;
  const int count = static_cast<int>(std::lround((hi_exp - lo_exp) * per_decade));
  for (int k = 0; k <= count; ++k) f.push_back(std::pow(10.0, hi_exp - static_cast<double>(k) / per_decade));
  return f;
}

template <class Z>
SpectrumData spectrum_from(const std::vector<double>& freqs, Z&& z, std::string path = "synthetic.txt") {
  SpectrumData s;
  s.metadata.file_path = std::move(path);
  for (double f : freqs) {
    const Cx v = z(f);
    s.freq_hz.push_back(f);
    s.z_real_ohm.push_back(v.real());
    s.z_imag_ohm.push_back(v.imag());
    s.z_mod_ohm.push_back(std::abs(v));
    s.phase_deg.push_back(std::arg(v) * 180.0 / kPi);
  }
  return s;
}

inline SpectrumData builtin_spectrum(const std::string& key, const std::vector<double>& params,
                                     const std::vector<double>& freqs) {
  return spectrum_from(freqs, [&](double f) { return builtin_truth(key, f, params); });
}

// The same points in the opposite order.
inline SpectrumData reversed(SpectrumData s) {
  for (auto* v : {&s.freq_hz, &s.z_real_ohm, &s.z_imag_ohm, &s.z_mod_ohm, &s.phase_deg})
    std::reverse(v->begin(), v->end());
  return s;
}

}  // namespace kelvora::fitting::testing
