// Native DRT timings: one 61-point spectrum with the 21-candidate GCV scan, the same spectrum
// at a given λ, and a batch of 100 spectra with one batch-locked λ.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "drt/native_drt.h"

namespace {

using Complex = std::complex<double>;

// 100 kHz … 0.1 Hz, 10 points per decade (61 points): R_s + two ZARC arcs with a little noise.
kelvora::SpectrumData two_arc_spectrum(int seed) {
  kelvora::SpectrumData s;
  s.metadata.file_path = "bench_c" + std::to_string(seed) + ".txt";
  const double tau1 = 1e-4 * (1.0 + 0.01 * seed);
  const double r2 = 80.0 + seed;
  for (int k = 0; k <= 60; ++k) {
    const double f = std::pow(10.0, 5.0 - k / 10.0);
    const double w = 2.0 * 3.141592653589793 * f;
    Complex z = 8.0 + 25.0 / (1.0 + std::pow(Complex(0, w * tau1), 0.85)) +
                r2 / (1.0 + std::pow(Complex(0, w * 0.05), 0.7));
    // Deterministic ±0.2 % "noise".
    const double wobble = 0.002 * std::sin(12.9898 * (k + 1) * (seed + 1));
    z *= 1.0 + wobble;
    s.freq_hz.push_back(f);
    s.z_real_ohm.push_back(z.real());
    s.z_imag_ohm.push_back(z.imag());
  }
  return s;
}

void BM_SingleSpectrumGcvScan(benchmark::State& state) {
  const kelvora::SpectrumData s = two_arc_spectrum(0);
  kelvora::drt::NativeDrtOptions o;
  o.lambda_mode = "gcv";
  for (auto _ : state) {
    auto r = kelvora::drt::compute_native_drt(s, o);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SingleSpectrumGcvScan)->Unit(benchmark::kMillisecond);

void BM_SingleSpectrumManualLambda(benchmark::State& state) {
  const kelvora::SpectrumData s = two_arc_spectrum(0);
  kelvora::drt::NativeDrtOptions o;
  o.lambda_mode = "manual";
  o.lambda_reg = 1e-3;
  for (auto _ : state) {
    auto r = kelvora::drt::compute_native_drt(s, o);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SingleSpectrumManualLambda)->Unit(benchmark::kMicrosecond);

void BM_BatchLocked100(benchmark::State& state) {
  std::vector<kelvora::SpectrumData> spectra;
  for (int i = 0; i < 100; ++i) spectra.push_back(two_arc_spectrum(i));
  kelvora::drt::NativeDrtOptions o;  // the DRT command's defaults
  o.lambda_mode = "batch_locked";
  for (auto _ : state) {
    auto r = kelvora::drt::compute_native_drt_batch(spectra, o);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["workers"] = static_cast<double>(kelvora::drt::available_processors());
}
BENCHMARK(BM_BatchLocked100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
