// Complete fits through the fit entry: every start, statistics, uncertainty and diagnosis included.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "fitting/fit_spectrum.h"

namespace {

using kelvora::SpectrumData;
using Cx = std::complex<double>;

// Seeded Gaussian noise (splitmix64 + Box–Muller), the same on every run.
class Noise {
 public:
  double next() {
    const double u1 = (static_cast<double>(bits() >> 11) + 0.5) * 0x1.0p-53;
    const double u2 = static_cast<double>(bits() >> 11) * 0x1.0p-53;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * M_PI * u2);
  }

 private:
  std::uint64_t bits() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t state_ = 42;
};

// 60 log-spaced frequencies, 100 kHz down to 10 mHz, of an impedance function, with noise of 1 % of
// |Z| on each part so that the optimiser has realistic work to do.
template <class Z>
SpectrumData spectrum_of(Z&& z) {
  SpectrumData s;
  Noise noise;
  for (int i = 0; i < 60; ++i) {
    const double f = 1e5 * std::pow(1e-7, i / 59.0);
    Cx v = z(2 * M_PI * f);
    const double m = 0.01 * std::abs(v);
    v += Cx(m * noise.next(), m * noise.next());
    s.freq_hz.push_back(f);
    s.z_real_ohm.push_back(v.real());
    s.z_imag_ohm.push_back(v.imag());
    s.z_mod_ohm.push_back(std::abs(v));
    s.phase_deg.push_back(std::arg(v) * 180 / M_PI);
  }
  return s;
}

Cx cpe(double w, double q, double n) { return q * std::pow(Cx(0, w), n); }
Cx warburg_open(double w, double r, double t, double p) {
  const Cx x = std::pow(Cx(0, w * t), p);
  return r / (x * std::tanh(x));
}

// Rs + Q‖(Rct + Wo).
SpectrumData single_arc() {
  return spectrum_of(
      [](double w) { return 10.0 + 1.0 / (cpe(w, 2e-5, 0.85) + 1.0 / (100.0 + warburg_open(w, 50, 5, 0.45))); });
}

// Rs + Q‖Rsei + Q‖(Rct + Wo), the arcs about two decades apart.
SpectrumData double_arc() {
  return spectrum_of([](double w) {
    return 5.0 + 1.0 / (cpe(w, 1e-6, 0.9) + 1.0 / 30.0) +
           1.0 / (cpe(w, 5e-5, 0.8) + 1.0 / (120.0 + warburg_open(w, 40, 3, 0.45)));
  });
}

void fit(benchmark::State& state, const SpectrumData& s, const char* key) {
  for (auto _ : state) {
    auto o = kelvora::fitting::fit_spectrum(s, key, std::nullopt, true, {}, std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(o);
  }
}

// The single-arc model from all its starts (5 or 6).
void BM_FitSingleArc60(benchmark::State& state) { fit(state, single_arc(), "zview_segmented_rq_rwo"); }
BENCHMARK(BM_FitSingleArc60)->Unit(benchmark::kMillisecond);

// The double-arc model: its own starts, the single-arc seeding fit and the native DRT start.
void BM_FitDoubleArcWithDrtSeed60(benchmark::State& state) { fit(state, double_arc(), "zview_double_rq_qrwo"); }
BENCHMARK(BM_FitDoubleArcWithDrtSeed60)->Unit(benchmark::kMillisecond);

// The same spectrum written as a custom circuit (automatic initial values with a DRT candidate).
void BM_FitCustomDoubleArc60(benchmark::State& state) {
  fit(state, double_arc(), "custom:Rs+Q1||Rsei+Q2||(Rct+Wo1)");
}
BENCHMARK(BM_FitCustomDoubleArc60)->Unit(benchmark::kMillisecond);

}  // namespace
