// JSON write and read of a 10,000-point spectrum, the size of a long impedance sweep.
// Two kinds of numbers: as an instrument's text file gives them (5 significant digits) and as
// computed values carry them (full double precision, up to 17 digits in JSON).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lib/json.h"

namespace {

double round_to_digits(double x, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*e", digits - 1, x);
  return std::strtod(buf, nullptr);
}

kelvora::SpectrumData make_spectrum(std::size_t n, bool instrument_digits) {
  kelvora::SpectrumData s;
  s.metadata.file_path = "/data/bench/S1_0p5V_25C.txt";
  s.metadata.technique = "A.C. Impedance";
  s.metadata.instrument_model = "CHI660E";
  s.metadata.acquired_at = kelvora::DateTime{2024, 3, 5, 14, 7, 9, 0};
  s.metadata.header = {{"Init E (V)", "0.5"}, {"High Frequency (Hz)", "1e6"}};
  s.metadata.source_format = "txt";
  auto keep = [&](double x) { return instrument_digits ? round_to_digits(x, 5) : x; };
  for (std::size_t i = 0; i < n; ++i) {
    // A Randles cell, Rs = 10 Ω, Rct = 100 Ω, Cdl = 20 µF, from 1 MHz down to 10 mHz.
    const double f =
        1e6 * std::pow(10.0, -8.0 * static_cast<double>(i) / static_cast<double>(n - 1));
    const double w = 2.0 * M_PI * f;
    const double wrc = w * 100.0 * 20e-6;
    const double re = 10.0 + 100.0 / (1.0 + wrc * wrc);
    const double im = -100.0 * wrc / (1.0 + wrc * wrc);
    s.freq_hz.push_back(keep(f));
    s.z_real_ohm.push_back(keep(re));
    s.z_imag_ohm.push_back(keep(im));
    s.z_mod_ohm.push_back(keep(std::hypot(re, im)));
    s.phase_deg.push_back(keep(std::atan2(im, re) * 57.29577951308232));
  }
  return s;
}

void BM_SpectrumWrite(benchmark::State& state) {
  const auto s = make_spectrum(10000, state.range(0) != 0);
  for (auto _ : state) {
    auto text = kelvora::json::to_json(s);
    benchmark::DoNotOptimize(text);
  }
}

void BM_SpectrumRead(benchmark::State& state) {
  const std::string text = *kelvora::json::to_json(make_spectrum(10000, state.range(0) != 0));
  state.counters["bytes"] = static_cast<double>(text.size());
  for (auto _ : state) {
    auto back = kelvora::json::from_json<kelvora::SpectrumData>(text);
    benchmark::DoNotOptimize(back);
  }
}

void BM_SpectrumWriteRead(benchmark::State& state) {
  const auto s = make_spectrum(10000, state.range(0) != 0);
  for (auto _ : state) {
    auto text = kelvora::json::to_json(s);
    auto back = kelvora::json::from_json<kelvora::SpectrumData>(*text);
    benchmark::DoNotOptimize(back);
  }
}

// Argument 1: instrument digits; 0: full precision.
BENCHMARK(BM_SpectrumWrite)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpectrumRead)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpectrumWriteRead)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
