#include "fitting/optimizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fit_fixtures.h"
#include "fitting/weighting.h"

namespace kelvora::fitting {
namespace {

using circuits::FitModelRef;
using namespace kelvora::fitting::testing;

TEST(LmNormalEquations, SolvesAndZeroesSingularDirections) {
  Matrix a(2, 2);
  a(0, 0) = 2, a(0, 1) = 1, a(1, 0) = 1, a(1, 1) = 3;
  const std::vector<double> b = {3, 5};
  const auto x = lm_normal_equations(a, b);
  EXPECT_NEAR(x[0], 0.8, 1e-15);
  EXPECT_NEAR(x[1], 1.4, 1e-15);
  EXPECT_EQ(a(0, 0), 2.0);  // A is not changed

  // Rank one: the dependent unknown stays 0, the other solves its row.
  Matrix s(2, 2, 1.0);
  const auto xs = lm_normal_equations(s, std::vector<double>{2, 2});
  EXPECT_EQ(xs[1], 0.0);
  EXPECT_DOUBLE_EQ(xs[0], 2.0);

  // Needs a row swap: the zero pivot in column 0 is replaced by the larger row below.
  Matrix p(3, 3);
  p(0, 1) = 1, p(1, 0) = 4, p(1, 2) = 1, p(2, 0) = 2, p(2, 1) = 1, p(2, 2) = 5;
  const auto xp = lm_normal_equations(p, std::vector<double>{2, 9, 21});
  EXPECT_NEAR(xp[1], 2.0, 1e-14);
  EXPECT_NEAR(4 * xp[0] + xp[2], 9.0, 1e-13);
  EXPECT_NEAR(2 * xp[0] + xp[1] + 5 * xp[2], 21.0, 1e-13);
}

TEST(FdJacobian, MatchesAnalyticDerivativesUnderBothWeightLayouts) {
  // Z = R + 1/(jωC): ∂Z/∂R = 1, ∂Z/∂C = j/(ωC²).
  const FitModelRef model = FitModelRef::resolve("custom:R1+C1").value();
  const std::vector<double> f = {10, 1000};
  const std::vector<Impedance> data = {{0, 0}, {0, 0}};
  const std::vector<double> p = {50, 2e-6};
  const std::vector<double> lo = {1e-9, 1e-13}, hi = {1e8, 100};
  const std::vector<double> w_pairs = {2, 3, 5, 7};
  const Matrix j = fd_jacobian(f, data, w_pairs, p, lo, hi, model);
  ASSERT_EQ(j.rows, 4u);
  ASSERT_EQ(j.cols, 2u);
  for (int k = 0; k < 2; ++k) {
    const double w = 2 * std::numbers::pi * f[k];
    EXPECT_NEAR(j(2 * k, 0), w_pairs[2 * k], 1e-6);
    EXPECT_NEAR(j(2 * k + 1, 0), 0.0, 1e-9);
    EXPECT_NEAR(j(2 * k + 1, 1) / (w_pairs[2 * k + 1] / (w * p[1] * p[1])), 1.0, 1e-6);
  }
  // N weights: entry j weights both parts; a fixed parameter has a zero column.
  const std::vector<double> w_points = {2, 5};
  const std::vector<double> fixed_c_lo = {1e-9, 2e-6}, fixed_c_hi = {1e8, 2e-6};
  const Matrix jn = fd_jacobian(f, data, w_points, p, fixed_c_lo, fixed_c_hi, model);
  EXPECT_NEAR(jn(2, 0), 5.0, 1e-6);
  for (std::size_t r = 0; r < 4; ++r) EXPECT_EQ(jn(r, 1), 0.0);
}

TEST(LmOptimize, EdgeOutcomes) {
  const FitModelRef model = FitModelRef::from_key("zview_segmented_rq_rwo");
  const auto truth = builtin_truths()[0].params;
  const auto f = standard_frequencies();
  const auto data = circuits::eval_model(model, f, truth);
  const auto w = build_fit_weights(data, "modulus");
  const auto b = model.param_bounds().value();

  // All parameters fixed: code 0 after one evaluation, vector unchanged.
  std::vector<double> off = offset_start(truth, b.lower, b.upper);
  const LmResult fixed = lm_optimize(f, data, w, off, model, off, off, 100);
  EXPECT_EQ(fixed.stop_code, LmStop::Fixed);
  EXPECT_EQ(fixed.evaluations, 1u);
  EXPECT_EQ(fixed.params, off);
  EXPECT_GT(fixed.cost, 0.0);

  // Exact start: code 1 at once.
  const LmResult exact = lm_optimize(f, data, w, truth, model, b.lower, b.upper, 100);
  EXPECT_EQ(exact.stop_code, LmStop::ZeroRss);
  EXPECT_EQ(exact.evaluations, 1u);

  // No iteration budget: code 4 after one evaluation, start returned.
  const LmResult none = lm_optimize(f, data, w, off, model, b.lower, b.upper, 0);
  EXPECT_EQ(none.stop_code, LmStop::IterationLimit);
  EXPECT_EQ(none.evaluations, 1u);
  EXPECT_EQ(none.params, off);
  EXPECT_FALSE(lm_stop_is_converged(none.stop_code));

  // A non-finite start cost: code 6.
  std::vector<Impedance> bad = data;
  bad[3] = {std::nan(""), 0};
  EXPECT_EQ(lm_optimize(f, bad, w, off, model, b.lower, b.upper, 100).stop_code, LmStop::NonFinite);
}

TEST(LmOptimize, FreeParameterWithoutInfluenceNeverPassesTheStationarityTest) {
  // An eighth entry beyond the single-arc model's list is ignored by the model: its column is zero and
  // its JᵀJ diagonal 0, so the run may end in any way but "stationary".
  const FitModelRef model = FitModelRef::from_key("zview_segmented_rq_rwo");
  auto truth = builtin_truths()[0].params;
  const auto f = standard_frequencies();
  const auto data = with_noise(circuits::eval_model(model, f, truth), 0.01, 7);
  const auto w = build_fit_weights(data, "modulus");
  auto b = model.param_bounds().value();
  b.lower.push_back(0.0);
  b.upper.push_back(10.0);
  truth.push_back(3.0);
  const LmResult r = lm_optimize(f, data, w, truth, model, b.lower, b.upper, 500);
  EXPECT_NE(r.stop_code, LmStop::Stationary);
  EXPECT_EQ(r.params[7], 3.0);
}

double relative_error(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

TEST(LmOptimize, RecoversEveryBuiltInModelFromNoiseFreeData) {
  const auto f = standard_frequencies();
  for (const auto& c : builtin_truths()) {
    SCOPED_TRACE(c.key);
    const FitModelRef model = FitModelRef::from_key(c.key);
    const auto b = model.param_bounds().value();
    const auto data = circuits::eval_model(model, f, c.params);
    const auto w = build_fit_weights(data, "modulus");
    const LmResult r = lm_optimize(f, data, w, offset_start(c.params, b.lower, b.upper), model, b.lower, b.upper, 8000);
    EXPECT_TRUE(lm_stop_is_converged(r.stop_code)) << int(r.stop_code);
    EXPECT_NE(r.stop_code, LmStop::Fixed);
    const auto names = model.param_names();
    for (std::size_t i = 0; i < c.params.size(); ++i) {
      EXPECT_LT(relative_error(r.params[i], c.params[i]), 1e-6) << names[i] << " = " << r.params[i];
    }
  }
}

TEST(LmOptimize, StartsFarOffReachTheTruthInsteadOfAFarBound) {
  // Every scale parameter a factor 5 off (up and down in turn), exponents as in the truth. A linear step
  // solved for all parameters and then clipped throws poorly determined resistances onto their 1e8 Ω
  // bound, where the run settles; the run must instead reach the truth.
  const auto f = standard_frequencies();
  for (const auto& c : builtin_truths()) {
    SCOPED_TRACE(c.key);
    const FitModelRef model = FitModelRef::from_key(c.key);
    const auto b = model.param_bounds().value();
    const auto data = circuits::eval_model(model, f, c.params);
    std::vector<double> start = c.params;
    bool up = true;
    for (std::size_t i = 0; i < start.size(); ++i) {
      if (b.upper[i] <= 10 * b.lower[i]) continue;  // an exponent
      start[i] *= up ? 5.0 : 0.2;
      up = !up;
    }
    const LmResult r = lm_optimize(f, data, build_fit_weights(data, "modulus"), start, model, b.lower, b.upper, 2000);
    EXPECT_TRUE(lm_stop_is_converged(r.stop_code)) << int(r.stop_code);
    const auto names = model.param_names();
    for (std::size_t i = 0; i < c.params.size(); ++i)
      EXPECT_LT(relative_error(r.params[i], c.params[i]), 1e-6) << names[i] << " = " << r.params[i];
  }
}

TEST(LmOptimize, RecoversACustomCircuit) {
  const FitModelRef model = FitModelRef::resolve("custom:Rs+Cdl||(Rct+W1)").value();
  const std::vector<double> truth = {10, 10e-6, 100, 50};
  const auto f = standard_frequencies();
  const auto data = circuits::eval_model(model, f, truth);
  const auto b = model.param_bounds().value();
  const LmResult r = lm_optimize(f, data, build_fit_weights(data, "modulus"), offset_start(truth, b.lower, b.upper),
                                 model, b.lower, b.upper, 8000);
  EXPECT_TRUE(lm_stop_is_converged(r.stop_code));
  for (std::size_t i = 0; i < truth.size(); ++i) EXPECT_LT(relative_error(r.params[i], truth[i]), 1e-6);
}

double cost_at(const FitModelRef& model, const std::vector<double>& f, const std::vector<Impedance>& data,
               const std::vector<double>& w, const std::vector<double>& p) {
  const auto z = circuits::eval_model(model, f, p);
  double c = 0;
  for (std::size_t j = 0; j < z.size(); ++j) {
    c += std::pow(w[2 * j] * (z[j].real() - data[j].real()), 2) + std::pow(w[2 * j + 1] * (z[j].imag() - data[j].imag()), 2);
  }
  return c;
}

TEST(LmOptimize, FitPinnedAtABoundStopsAtAConstrainedMinimum) {
  // Ideal capacitor (CPE_P = 1) fitted with CPE_P capped at 0.9: the exponent must end on its cap, and a
  // reported convergence must be a real constrained minimum: moving any interior parameter either way,
  // or the pinned one inwards, does not lower the cost.
  const FitModelRef model = FitModelRef::from_key("zview_segmented_rq_rwo");
  const std::vector<double> truth = {10, 2e-5, 1.0, 100, 50, 5, 0.45};
  const auto f = standard_frequencies();
  const auto data = circuits::eval_model(model, f, truth);
  const auto w = build_fit_weights(data, "modulus");
  auto b = model.param_bounds().value();
  b.upper[2] = 0.9;
  const LmResult r = lm_optimize(f, data, w, offset_start(truth, b.lower, b.upper), model, b.lower, b.upper, 8000);
  ASSERT_TRUE(lm_stop_is_converged(r.stop_code)) << int(r.stop_code);
  EXPECT_EQ(r.params[2], 0.9);
  EXPECT_GT(r.cost, 1e-8);

  const double c0 = cost_at(model, f, data, w, r.params);
  EXPECT_NEAR(c0, r.cost, 1e-12 * c0);
  for (std::size_t i = 0; i < r.params.size(); ++i) {
    SCOPED_TRACE(i);
    for (double sign : {-1.0, 1.0}) {
      auto q = r.params;
      q[i] = r.params[i] * (1 + sign * 1e-4);
      if (q[i] > b.upper[i] || q[i] < b.lower[i]) continue;
      EXPECT_GE(cost_at(model, f, data, w, q), c0 * (1 - 1e-9));
    }
  }
}

TEST(BoundedStationarity, BoundRuleOnlyAcceptsOutwardGradients) {
  Matrix jtj(2, 2);
  jtj(0, 0) = 4, jtj(1, 1) = 9;
  const std::vector<double> lo = {1, 0}, hi = {5, 10};
  struct Case {
    std::vector<double> p, g;
    bool pass;
    const char* what;
  };
  const std::vector<Case> cases = {
      {{3, 5}, {0, 0}, true, "zero gradient"},
      {{3, 5}, {1e-13, 0}, true, "Newton step below 1e-12 relative"},
      {{1, 5}, {0.5, 0}, true, "on the lower bound, descent leaves the interval"},
      {{1, 5}, {-0.5, 0}, false, "on the lower bound, descent points inside"},
      {{5, 5}, {-0.5, 0}, true, "on the upper bound, descent leaves the interval"},
      {{5, 5}, {0.5, 0}, false, "on the upper bound, descent points inside"},
      {{3, 5}, {0, 1e-3}, false, "interior, real gradient"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check_bounded_stationarity(jtj, c.g, 1.0, c.p, lo, hi), c.pass);
  }
  // A zero diagonal fails at once for a free parameter, and is ignored for a fixed one.
  Matrix zero(2, 2);
  zero(0, 0) = 4;
  EXPECT_FALSE(check_bounded_stationarity(zero, std::vector<double>{0, 0}, 1.0, std::vector<double>{3, 5}, lo, hi));
  EXPECT_TRUE(check_bounded_stationarity(zero, std::vector<double>{0, 0}, 1.0, std::vector<double>{3, 5}, lo,
                                         std::vector<double>{5, 0}));
}

}  // namespace
}  // namespace kelvora::fitting
