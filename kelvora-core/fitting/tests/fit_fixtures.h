// Synthetic spectra for the fitting tests: built-in models with known parameters, and seeded noise.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "circuits/model_eval.h"

namespace kelvora::fitting::testing {

using circuits::Impedance;

struct TruthCase {
  std::string key;
  std::vector<double> params;  // inside the bounds, every time constant inside the window
};

// One case per built-in model.
inline std::vector<TruthCase> builtin_truths() {
  return {
      {"zview_segmented_rq_rwo", {10, 2e-5, 0.85, 100, 50, 5, 0.45}},
      {"zview_double_rq_qrwo", {5, 1e-6, 0.9, 30, 5e-5, 0.8, 120, 40, 3, 0.45}},
      {"zview_inductive_double_lrqqrwo", {1e-6, 5, 1e-6, 0.9, 30, 5e-5, 0.8, 120, 40, 3, 0.45}},
      {"zview_blocking_rq_q", {8, 1e-5, 0.85, 300, 2e-3, 0.92}},
      {"zview_tlm_faradaic", {4, 80, 250, 3e-4, 0.88}},
      {"zview_tlm_blocking", {4, 80, 3e-4, 0.88}},
  };
}

// 60 frequencies, 100 kHz down to 10 mHz, log-spaced.
inline std::vector<double> standard_frequencies() {
  std::vector<double> f(60);
  for (int i = 0; i < 60; ++i) f[i] = 1e5 * std::pow(1e-7, i / 59.0);
  return f;
}

// splitmix64 + Box–Muller: the same noise on every platform.
class Gaussian {
 public:
  explicit Gaussian(std::uint64_t seed) : state_(seed) {}
  double next() {
    const double u1 = (static_cast<double>(bits() >> 11) + 0.5) * 0x1.0p-53;
    const double u2 = static_cast<double>(bits() >> 11) * 0x1.0p-53;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  std::uint64_t bits() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t state_;
};

// Each part gets noise of standard deviation `relative`·|Z|.
inline std::vector<Impedance> with_noise(const std::vector<Impedance>& z, double relative, std::uint64_t seed) {
  Gaussian g(seed);
  std::vector<Impedance> out;
  for (const auto& v : z) {
    const double s = relative * std::abs(v);
    out.emplace_back(v.real() + s * g.next(), v.imag() + s * g.next());
  }
  return out;
}

// ±20 % alternately, clamped into the bounds.
inline std::vector<double> offset_start(const std::vector<double>& truth, const std::vector<double>& lo,
                                        const std::vector<double>& hi) {
  std::vector<double> s(truth.size());
  for (std::size_t i = 0; i < truth.size(); ++i) {
    const double v = truth[i] * (i % 2 == 0 ? 1.2 : 0.8);
    s[i] = std::min(hi[i], std::max(lo[i], v));
  }
  return s;
}

}  // namespace kelvora::fitting::testing
