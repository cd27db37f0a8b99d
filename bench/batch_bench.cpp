// A queue of 200 spectra × 100 points (half one arc, half two arcs, 0.2 % noise): the batch fit
// with the automatic single/double-arc choice on all processors, the native DRT of the batch, and
// both together as the workbench runs them after an import.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "drt/native_drt.h"
#include "fitting/batch.h"

namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;

// Open-ended diffusion term r / (x·tanh x) with x = (jwt)^p. At high frequency tanh x tends to 1
// and the term falls as r/x; at low frequency tanh x is close to x and it grows as r/x². w must be
// above zero, or the division is by zero.
Cx warburg_open(double w, double r, double t, double p) {
  const Cx x = std::pow(Cx(0, w * t), p);
  return r / (x * std::tanh(x));
}

// The fixed seed gives the same spectra on each run. Both distributions draw from one generator,
// so adding, removing or reordering a draw changes what follows. points must be at least 2,
// because the grid divides by points - 1.
std::vector<kelvora::SpectrumData> make_queue(std::size_t count, std::size_t points) {
  std::mt19937 rng(20240611);
  std::normal_distribution<double> noise(0.0, 0.002);
  std::uniform_real_distribution<double> spread(0.7, 1.4);
  std::vector<kelvora::SpectrumData> queue;
  for (std::size_t k = 0; k < count; ++k) {
    const bool two_arcs = k % 2 == 1;
    const double rs = 5 * spread(rng), rct = 100 * spread(rng), rsei = 30 * spread(rng);
    kelvora::SpectrumData s;
    s.metadata.file_path = "/bench/cell_t" + std::to_string(k) + "m.txt";
    for (std::size_t i = 0; i < points; ++i) {
      // With 100 points, i = 0 gives 1 MHz and i = 99 gives 10 mHz, in steps of 8/99 of a decade.
      const double f = std::pow(10.0, 6.0 - 8.0 * static_cast<double>(i) / static_cast<double>(points - 1));
      const double w = 2 * kPi * f;
      Cx z = rs + 1.0 / (2e-5 * std::pow(Cx(0, w), 0.88) + 1.0 / (rct + warburg_open(w, 40, 5, 0.5)));
      if (two_arcs)
        z = rs + 1.0 / (1e-6 * std::pow(Cx(0, w), 0.92) + 1.0 / rsei) +
            1.0 / (1e-3 * std::pow(Cx(0, w), 0.85) + 1.0 / (rct + warburg_open(w, 40, 5, 0.5)));
      // One real factor scales both parts, so the noise changes the modulus but not the phase.
      // Modulus and phase are taken after it and agree with the stored parts.
      z *= 1.0 + noise(rng);
      s.freq_hz.push_back(f);
      s.z_real_ohm.push_back(z.real());
      s.z_imag_ohm.push_back(z.imag());
      s.z_mod_ohm.push_back(std::abs(z));
      s.phase_deg.push_back(std::arg(z) * 180 / kPi);
    }
    queue.push_back(std::move(s));
  }
  return queue;
}

// Built on the first call and kept, so the three benchmarks work on the same 200 spectra.
const std::vector<kelvora::SpectrumData>& queue() {
  static const auto q = make_queue(200, 100);
  return q;
}

kelvora::drt::NativeDrtOptions command_drt_options() {
  kelvora::drt::NativeDrtOptions o;  // the DRT command's defaults
  o.lambda_mode = "batch_locked";
  return o;
}

void BM_BatchAutoFit(benchmark::State& state) {
  for (auto _ : state) {
    auto report = kelvora::fitting::fit_batch_shared(queue(), "auto");
    if (!report) state.SkipWithError(report.error().c_str());
    benchmark::DoNotOptimize(report);
  }
  state.counters["spectra"] = static_cast<double>(queue().size());
  state.counters["processors"] = static_cast<double>(kelvora::drt::available_processors());
}

void BM_BatchNativeDrt(benchmark::State& state) {
  const auto options = command_drt_options();
  for (auto _ : state) {
    auto results = kelvora::drt::compute_native_drt_batch(queue(), options);
    if (!results) state.SkipWithError(results.error().c_str());
    benchmark::DoNotOptimize(results);
  }
}

// The DRT reads the queue and not the fit's report, so the two stages are independent and simply
// add up.
void BM_BatchAutoFitThenDrt(benchmark::State& state) {
  const auto options = command_drt_options();
  for (auto _ : state) {
    auto report = kelvora::fitting::fit_batch_shared(queue(), "auto");
    auto results = kelvora::drt::compute_native_drt_batch(queue(), options);
    if (!report || !results) state.SkipWithError("batch failed");
    benchmark::DoNotOptimize(report);
    benchmark::DoNotOptimize(results);
  }
}

// Wall time is what counts here: the work is spread over several processors, and the CPU time of
// the calling thread would leave out the others.
BENCHMARK(BM_BatchAutoFit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BatchNativeDrt)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BatchAutoFitThenDrt)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
