#include "fitting/identifiability.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fit_fixtures.h"
#include "fitting/weighting.h"

namespace kelvora::fitting {
namespace {

using circuits::FitModelRef;
using namespace kelvora::fitting::testing;

TEST(StudentT, TableAndSeriesAgreeWithTextbookQuantiles) {
  // Two-sided 95 % quantiles of Student's t from statistical tables.
  const std::vector<std::pair<std::size_t, double>> cases = {
      {0, 12.7062}, {1, 12.7062}, {2, 4.3027}, {10, 2.2281}, {20, 2.0860},
      {21, 2.0796}, {30, 2.0423}, {60, 2.0003}, {120, 1.9799}, {1000, 1.9623},
  };
  for (const auto& [nu, t] : cases) EXPECT_NEAR(student_t_95(nu), t, 1e-4) << "nu=" << nu;
}

// A single resistor fitted by linear least squares: J has w_re,j in the real rows, so JᵀJ = Σ w²,
// the estimate is the weighted mean and its variance s²/Σ w².
TEST(Identifiability, OneWellDeterminedParameter) {
  const FitModelRef model = FitModelRef::resolve("custom:R1").value();
  const std::vector<double> f = {1, 10, 100};
  const std::vector<Impedance> data = {{9, 0}, {10, 0}, {12, 0}};
  const std::vector<double> w = {1, 1, 2, 2, 1, 1};  // (w_re, w_im) per point
  const double sw2 = 1 + 4 + 1;
  const double est = (9 * 1 + 10 * 4 + 12 * 1) / sw2;
  const double s2 = 0.7;
  const std::vector<std::string> names = {"R1"};
  const auto rep = analyze_identifiability(f, data, w, std::vector<double>{est}, std::vector<double>{-10},
                                           std::vector<double>{1e8}, model, names, s2);
  const double se = std::sqrt(s2 / sw2);
  const double t = student_t_95(5);  // 6 residual entries − 1 parameter
  ASSERT_EQ(rep.confidence_intervals.count("R1"), 1u);
  // Central differences of a linear model are exact up to rounding (~1e-8 relative on the column).
  EXPECT_NEAR(rep.confidence_intervals.at("R1").first, est - t * se, 1e-7 * t * se);
  EXPECT_NEAR(rep.confidence_intervals.at("R1").second, est + t * se, 1e-7 * t * se);
  // The relative error is measured against max(|p|, |lower|) = |−10| = 10 when the value is smaller.
  EXPECT_NEAR(rep.flags.at("se_pct_R1") / (100 * se / std::max(est, 10.0)), 1.0, 1e-7);
  EXPECT_TRUE(std::isnan(rep.correlation_matrix_max));
  EXPECT_EQ(rep.flags.count("jacobian_rank_deficient"), 0u);

  const auto small_value = analyze_identifiability(f, data, w, std::vector<double>{0.5}, std::vector<double>{-10},
                                                   std::vector<double>{10}, model, names, s2);
  EXPECT_NEAR(small_value.flags.at("se_pct_R1") / (100 * se / 10.0), 1.0, 1e-7);
}

TEST(Identifiability, DegenerateVariances) {
  const FitModelRef model = FitModelRef::resolve("custom:R1").value();
  const std::vector<double> f = {1, 10};
  const std::vector<Impedance> data = {{9, 0}, {11, 0}};
  const std::vector<double> w = {1, 1};
  const std::vector<std::string> names = {"R1"};
  const auto zero = analyze_identifiability(f, data, w, std::vector<double>{10}, std::vector<double>{0},
                                            std::vector<double>{100}, model, names, 0.0);
  EXPECT_EQ(zero.confidence_intervals.at("R1"), std::make_pair(10.0, 10.0));
  EXPECT_EQ(zero.flags.at("se_pct_R1"), 0.0);
  const auto nan = analyze_identifiability(f, data, w, std::vector<double>{10}, std::vector<double>{0},
                                           std::vector<double>{100}, model, names, std::nan(""));
  EXPECT_TRUE(nan.confidence_intervals.empty());
  EXPECT_TRUE(nan.flags.empty());
  // A fixed parameter: its interval is the point, flagged fixed; nothing else to report.
  const auto fixed = analyze_identifiability(f, data, w, std::vector<double>{10}, std::vector<double>{10},
                                             std::vector<double>{10}, model, names, 1.0);
  EXPECT_EQ(fixed.confidence_intervals.at("R1"), std::make_pair(10.0, 10.0));
  EXPECT_EQ(fixed.flags.at("fixed_R1"), 1.0);
  EXPECT_TRUE(std::isnan(fixed.correlation_matrix_max));
}

TEST(Identifiability, ProportionalParametersAreUnidentifiable) {
  // R1 and R2 enter only as their sum: identical Jacobian columns. The CPE arc stays identifiable.
  const FitModelRef model = FitModelRef::resolve("custom:R1+R2+Q1||R3").value();
  const std::vector<double> truth = {4, 6, 1e-5, 0.9, 100};
  const auto f = standard_frequencies();
  const auto data = with_noise(circuits::eval_model(model, f, truth), 0.01, 5);
  const auto w = build_fit_weights(data, "modulus");
  const auto b = model.param_bounds().value();
  const auto rep = analyze_identifiability(f, data, w, truth, b.lower, b.upper, model, model.param_names(), 1e-4);
  EXPECT_EQ(rep.flags.at("unidentifiable_R1"), 1.0);
  EXPECT_EQ(rep.flags.at("unidentifiable_R2"), 1.0);
  EXPECT_EQ(rep.flags.at("jacobian_rank_deficient"), 1.0);
  EXPECT_EQ(rep.flags.count("unidentifiable_R3"), 0u);
  EXPECT_EQ(rep.confidence_intervals.count("R1"), 0u);
  EXPECT_EQ(rep.confidence_intervals.count("R3"), 1u);
  EXPECT_EQ(rep.correlation_matrix_max, 1.0);
}

TEST(Identifiability, ParameterWithoutInfluenceIsUnidentifiable) {
  // A ninth entry beyond the single-arc model's list does not change the impedance.
  const FitModelRef model = FitModelRef::from_key("zview_segmented_rq_rwo");
  auto p = builtin_truths()[0].params;
  p.push_back(1.0);
  auto b = model.param_bounds().value();
  b.lower.push_back(0.0);
  b.upper.push_back(2.0);
  auto names = model.param_names();
  names.push_back("extra");
  const auto f = standard_frequencies();
  const auto data = with_noise(circuits::eval_model(model, f, p), 0.01, 9);
  const auto rep =
      analyze_identifiability(f, data, build_fit_weights(data, "modulus"), p, b.lower, b.upper, model, names, 1e-4);
  EXPECT_EQ(rep.flags.at("unidentifiable_extra"), 1.0);
  EXPECT_EQ(rep.flags.at("jacobian_rank_deficient"), 1.0);
  EXPECT_EQ(rep.confidence_intervals.count("extra"), 0u);
  EXPECT_EQ(rep.confidence_intervals.count("Rct"), 1u);
}

// 100 seeded spectra with 1 % Gaussian noise on each part, fitted with modulus weights: each true
// parameter must lie inside its 95 % interval in at least 90 runs.
TEST(Identifiability, IntervalsCoverTheTruthAtTheirNominalRate) {
  const FitModelRef model = FitModelRef::from_key("zview_segmented_rq_rwo");
  const auto truth = builtin_truths()[0].params;
  const auto names = model.param_names();
  const auto b = model.param_bounds().value();
  const auto f = standard_frequencies();
  const auto clean = circuits::eval_model(model, f, truth);
  std::vector<int> covered(truth.size(), 0);
  int converged = 0;
  for (int seed = 1; seed <= 100; ++seed) {
    const auto data = with_noise(clean, 0.01, static_cast<std::uint64_t>(seed));
    const auto w = build_fit_weights(data, "modulus");
    const LmResult fit = lm_optimize(f, data, w, offset_start(truth, b.lower, b.upper), model, b.lower, b.upper, 8000);
    converged += lm_stop_is_converged(fit.stop_code) ? 1 : 0;
    const double chi2 = fit.cost / double(2 * f.size() - truth.size());
    const auto rep = analyze_identifiability(f, data, w, fit.params, b.lower, b.upper, model, names, chi2);
    for (std::size_t i = 0; i < truth.size(); ++i) {
      const auto it = rep.confidence_intervals.find(names[i]);
      if (it != rep.confidence_intervals.end() && it->second.first <= truth[i] && truth[i] <= it->second.second) {
        ++covered[i];
      }
    }
  }
  // Near the optimum a forward-difference gradient can stall the damping (code 5, "not confirmed") at
  // the very optimum; that must stay rare.
  EXPECT_GE(converged, 95);
  for (std::size_t i = 0; i < truth.size(); ++i) EXPECT_GE(covered[i], 90) << names[i];
}

}  // namespace
}  // namespace kelvora::fitting
