/*
 * Checks the weighting names, the weights each scheme gives, and the loop that refits with weights
 * taken from the model itself. Expected weights are worked out by hand from small spectra, while
 * the loop runs on noisy data generated from known parameters. Weights come in pairs: entry 2j
 * applies to the real part of point j and entry 2j + 1 to its imaginary part. The loop tests look
 * at the reported cost, weights, pass count and stop code together, since convergence depends on
 * more than a small parameter change.
 */
#include "fitting/weighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fit_fixtures.h"

namespace kelvora::fitting {
namespace {

using circuits::FitModelRef;
using namespace kelvora::fitting::testing;

TEST(Weighting, NamesNormalise) {
  // Case and surrounding white space, including the ideographic space U+3000, do not matter.
  // Unknown names such as "abs", or "calc modulus" with an inner space, fall back to "modulus"
  // instead of failing.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "modulus"},          {"", "modulus"},
      {" Calc-Modulus ", "calc_modulus"}, {"CALCMODULUS", "calc_modulus"},
      {"calc_modulus", "calc_modulus"},   {"\u3000calc_modulus\t", "calc_modulus"},
      {"unit ", "unit"},                  {"UNIT", "unit"},
      {"Proportional", "proportional"},   {"Modulus", "modulus"},
      {"abs", "modulus"},                 {"calc modulus", "modulus"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in.value_or("<absent>"));
    EXPECT_EQ(normalize_weighting(in ? std::optional<std::string_view>(*in) : std::nullopt), out);
  }
}

TEST(Weighting, FixedSchemesUseTheMedianFloors) {
  // Moduli 5, 5, 5, 1e-5: median 5 → modulus floor 5e-4.
  const std::vector<Impedance> z = {{3, -4}, {0, -5}, {5, 0}, {1e-5, 0}};
  const auto w = build_fit_weights(z, "modulus");
  ASSERT_EQ(w.size(), 8u);
  EXPECT_DOUBLE_EQ(w[0], 0.2);
  EXPECT_DOUBLE_EQ(w[1], 0.2);
  // The last point has modulus 1e-5, below the floor, so its weight is 1/5e-4 = 2000 instead of
  // 1e5.
  EXPECT_DOUBLE_EQ(w[6], 2000.0);
  EXPECT_DOUBLE_EQ(w[7], 2000.0);
  // "calc_modulus" starts from the same weights.
  EXPECT_EQ(build_fit_weights(z, "calc_modulus"), w);

  // Proportional: floor max(0.01·m, 1e-5) on each part separately.
  const auto wp = build_fit_weights(z, "proportional");
  EXPECT_DOUBLE_EQ(wp[0], 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(wp[1], 1.0 / 4.0);
  EXPECT_DOUBLE_EQ(wp[2], 1.0 / 0.05);  // Z′ = 0 below the floor 0.05
  // Median 1e-4: the proportional floor is its constant 1e-5, not 1e-6.
  const std::vector<Impedance> tiny = {{1e-4, 0}, {1e-4, 0}, {1e-9, 0}};
  EXPECT_DOUBLE_EQ(build_fit_weights(tiny, "proportional")[4], 1e5);
  // Here 1e-4 times the median is 1e-8, so the constant modulus floor 1e-6 applies and the weight
  // is 1e6.
  EXPECT_DOUBLE_EQ(build_fit_weights(tiny, "modulus")[4], 1e6);

  // Even count: the upper middle value (moduli 1, 2, 3, 4 → 3, floor 3e-4).
  const std::vector<Impedance> four = {{4, 0}, {1e-7, 0}, {2, 0}, {3, 0}};
  EXPECT_DOUBLE_EQ(build_fit_weights(four, "modulus")[2], 1.0 / 3e-4);

  // Unit weights, NaN magnitudes at the floor, an empty spectrum.
  for (double v : build_fit_weights(z, "unit")) EXPECT_EQ(v, 1.0);
  const std::vector<Impedance> with_nan = {{std::nan(""), 0}, {2, 0}, {2, 0}};
  // NaN sorts last, so the middle of {2, 2, NaN} is 2 and the floor 2e-4.
  EXPECT_DOUBLE_EQ(build_fit_weights(with_nan, "modulus")[0], 1.0 / 2e-4);
  EXPECT_TRUE(build_fit_weights({}, "modulus").empty());
}

TEST(Weighting, CalcModulusWeightsFallBackToTheMeasurement) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Impedance> model = {{3, -4}, {inf, 0}, {std::nan(""), 1}, {0, 0}};
  const std::vector<Impedance> meas = {{1, 0}, {0, 2}, {std::nan(""), 0}, {1, 1}};
  const auto w = calc_modulus_weights(model, meas);
  // Point by point: a finite model gives 1/5; an infinite model falls back to the measured modulus
  // 2; with both unusable the weight is 1; a zero model is still finite, so the 1e-12 floor
  // applies and the measurement is not consulted.
  EXPECT_EQ(w, (std::vector<double>{0.2, 0.2, 0.5, 0.5, 1, 1, 1e12, 1e12}));
}

TEST(CalcModulusReweight, ConvergesOnNoisyDataWithModelWeights) {
  const FitModelRef model = FitModelRef::from_key("zview_segmented_rq_rwo");
  const auto truth = builtin_truths()[0].params;
  const auto f = standard_frequencies();
  const auto data = with_noise(circuits::eval_model(model, f, truth), 0.01, 11);
  const auto b = model.param_bounds().value();
  const auto start = lm_optimize(f, data, build_fit_weights(data, "modulus"), truth, model, b.lower, b.upper, 8000);
  const CalcModulusResult r = calc_modulus_reweight(f, data, start.params, model, b.lower, b.upper, 800);
  EXPECT_TRUE(r.converged);
  EXPECT_GE(r.passes, 1);
  // The loop gives up after 40 passes, so a count below that shows it ended on a small parameter
  // change.
  EXPECT_LT(r.passes, 40);
  EXPECT_TRUE(lm_stop_is_converged(r.stop_code));
  // The reported weights are 1/|Z_model| at the final vector, and the cost is taken under them.
  const auto z = circuits::eval_model(model, f, r.params);
  double cost = 0;
  for (std::size_t j = 0; j < z.size(); ++j) {
    EXPECT_NEAR(r.weights[2 * j] * std::abs(z[j]), 1.0, 1e-12);
    // Both parts of a point share one weight, so the squared magnitude of the scaled difference
    // covers its two residuals.
    cost += std::norm((z[j] - data[j]) / std::abs(z[j]));
  }
  EXPECT_NEAR(r.cost, cost, 1e-9 * cost);
  // The noise moves the minimum away from the generating parameters, hence 10 % here and not the
  // tight tolerance of noise-free fits.
  for (std::size_t i = 0; i < truth.size(); ++i) EXPECT_NEAR(r.params[i] / truth[i], 1.0, 0.1);
}

TEST(CalcModulusReweight, FixedParametersAndExhaustedBudgets) {
  const FitModelRef model = FitModelRef::from_key("zview_segmented_rq_rwo");
  const auto truth = builtin_truths()[0].params;
  const auto f = standard_frequencies();
  const auto data = with_noise(circuits::eval_model(model, f, truth), 0.01, 3);

  // Passing the start as both bounds fixes every parameter. No pass runs, yet the cost is still
  // computed for the unchanged vector.
  const CalcModulusResult fixed = calc_modulus_reweight(f, data, truth, model, truth, truth, 800);
  EXPECT_EQ(fixed.passes, 0);
  EXPECT_TRUE(fixed.converged);
  EXPECT_EQ(fixed.stop_code, LmStop::NoPass);
  EXPECT_EQ(fixed.evaluations, 0u);
  EXPECT_EQ(fixed.params, truth);
  EXPECT_GT(fixed.cost, 0.0);

  // With no iterations a pass cannot move: one pass, stopped on its budget, so not converged.
  const auto b = model.param_bounds().value();
  const CalcModulusResult stuck = calc_modulus_reweight(f, data, truth, model, b.lower, b.upper, 0);
  EXPECT_EQ(stuck.passes, 1);
  EXPECT_EQ(stuck.stop_code, LmStop::IterationLimit);
  EXPECT_FALSE(stuck.converged);
}

}  // namespace
}  // namespace kelvora::fitting
