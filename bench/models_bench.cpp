// Model evaluation and one complete Levenberg–Marquardt fit on a 60-point spectrum.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "circuits/model_eval.h"
#include "fitting/optimizer.h"
#include "fitting/weighting.h"

namespace {

using kelvora::circuits::FitModelRef;
using kelvora::circuits::Impedance;
using kelvora::circuits::ModelEvaluator;

std::vector<double> frequencies() {
  std::vector<double> f(60);
  for (int i = 0; i < 60; ++i) f[i] = 1e5 * std::pow(1e-7, i / 59.0);
  return f;
}

const std::vector<double> kDoubleArc = {5, 1e-6, 0.9, 30, 5e-5, 0.8, 120, 40, 3, 0.45};

// One evaluation of the 10-parameter double-arc model at 60 frequencies (no allocation).
void BM_EvalDoubleArc60(benchmark::State& state) {
  const auto f = frequencies();
  const ModelEvaluator ev(FitModelRef::from_key("zview_double_rq_qrwo"), f);
  std::vector<Impedance> out(f.size());
  for (auto _ : state) {
    ev.eval(kDoubleArc, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EvalDoubleArc60);

// The same circuit written in the expression language (compiled once, evaluated by its program).
void BM_EvalCustomDoubleArc60(benchmark::State& state) {
  const auto f = frequencies();
  const ModelEvaluator ev(FitModelRef::resolve("custom:Rs+Q1||Rsei+Q2||(Rct+Wo1)").value(), f);
  std::vector<Impedance> out(f.size());
  for (auto _ : state) {
    ev.eval(kDoubleArc, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EvalCustomDoubleArc60);

// One complete fit of the single-arc model from a start 20 % off, modulus weights.
void BM_LmFitSingleArc60(benchmark::State& state) {
  const auto f = frequencies();
  const FitModelRef model = FitModelRef::from_key("zview_segmented_rq_rwo");
  const std::vector<double> truth = {10, 2e-5, 0.85, 100, 50, 5, 0.45};
  const auto data = kelvora::circuits::eval_model(model, f, truth);
  const auto w = kelvora::fitting::build_fit_weights(data, "modulus");
  const auto b = model.param_bounds().value();
  std::vector<double> start(truth.size());
  for (std::size_t i = 0; i < truth.size(); ++i) {
    start[i] = std::min(b.upper[i], std::max(b.lower[i], truth[i] * (i % 2 == 0 ? 1.2 : 0.8)));
  }
  std::uint64_t iterations = 0;
  for (auto _ : state) {
    auto r = kelvora::fitting::lm_optimize(f, data, w, start, model, b.lower, b.upper, 8000);
    iterations = r.iterations;
    benchmark::DoNotOptimize(r.cost);
  }
  state.counters["lm_iterations"] = static_cast<double>(iterations);
}
BENCHMARK(BM_LmFitSingleArc60)->Unit(benchmark::kMicrosecond);

}  // namespace
