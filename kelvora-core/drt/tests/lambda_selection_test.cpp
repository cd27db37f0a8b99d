/*
 * Tests the choice of the regularisation strength λ in two layers. The first works on hand-made
 * candidate scans: small builders fill in GCV scores, effective dof or curve norms, and the rule
 * functions must return a given index, source tag and warning text, with no system solved. The
 * second builds a system from a synthetic RC spectrum and sends mode strings and λ values through
 * select_lambda_and_solve, up to a solution or a refusal. Both layers address candidates by scan
 * index, so λ has to rise with the index at four steps per decade.
 */
#include "drt/lambda_selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "drt/drt_system.h"
#include "drt/number_text.h"
#include "drt_test_support.h"

namespace kelvora::drt {
namespace {

constexpr double kN = 40.0;  // observations of the crafted scans

// A 21-candidate scan with the given GCV scores and effective dof (residual and roughness unused).
std::vector<DrtLambdaCandidate> gcv_scan(const std::vector<double>& g, const std::vector<double>& dof) {
  std::vector<DrtLambdaCandidate> scan;
  // The scan is as long as `g`, so a test can pass fewer than 21 points. A non-empty `dof` is
  // indexed without a check and must be at least as long.
  for (std::size_t k = 0; k < g.size(); ++k) {
    DrtLambdaCandidate c;
    c.lambda = scan_lambda(k);
    c.gcv_score = g[k];
    c.effective_dof = dof.empty() ? 5.0 : dof[k];
    c.residual_norm = 1.0;
    c.roughness_norm = 1.0;
    scan.push_back(c);
  }
  return scan;
}

// A V-shaped GCV curve with its minimum at `at`.
std::vector<double> v_curve(std::size_t at) {
  std::vector<double> g(kLambdaScanCount);
  // Both indices become double before the subtraction, since unsigned 0 − 7 would wrap to a huge
  // value; for `at` = 7 the curve starts at 1 + 7 = 8 and reaches 1 at k = 7.
  for (std::size_t k = 0; k < g.size(); ++k) g[k] = 1.0 + std::abs(static_cast<double>(k) - static_cast<double>(at));
  return g;
}

TEST(MessageNumbers, FormatsAsTheWarningsShowThem) {
  EXPECT_EQ(exp_form(0.001, 2), "1.00e-3");
  EXPECT_EQ(exp_form(scan_lambda(10), 2), "3.16e-3");
  EXPECT_EQ(exp_form(1.0, 2), "1.00e0");
  EXPECT_EQ(exp_form(0.009996, 2), "1.00e-2");  // mantissa carry moves the exponent
  EXPECT_EQ(exp_form(12345.0, 4), "1.2345e4");
  EXPECT_EQ(fixed_form(12.34, 1), "12.3");
  EXPECT_EQ(fixed_form(0.0123, 3), "0.012");
  EXPECT_EQ(shortest_decimal(40.0), "40");
  EXPECT_EQ(shortest_decimal(-1.0), "-1");
  EXPECT_EQ(shortest_decimal(0.0), "0");
  EXPECT_EQ(shortest_decimal(0.01), "0.01");
  EXPECT_EQ(shortest_decimal(1e-5), "0.00001");
  EXPECT_EQ(shortest_decimal(1.5e21), "1500000000000000000000");
  EXPECT_EQ(shortest_decimal(NAN), "NaN");
  EXPECT_EQ(shortest_decimal(INFINITY), "inf");
  // The last three bytes are U+3000, the ideographic space, in UTF-8: trimming has to cover more
  // than ASCII blanks, while the hyphen inside the word stays.
  EXPECT_EQ(trim_lower_ascii(" \t Batch-Locked\xE3\x80\x80"), "batch-locked");
}

TEST(ScanLambdas, AreFourPerDecadeFromOneEMinusFiveToOne) {
  EXPECT_DOUBLE_EQ(scan_lambda(0), 1e-5);
  EXPECT_DOUBLE_EQ(scan_lambda(8), 1e-3);
  EXPECT_NEAR(scan_lambda(10), std::pow(10.0, -2.5), 1e-18);
  EXPECT_DOUBLE_EQ(scan_lambda(20), 1.0);
}

TEST(InteriorMinimum, NeedsAStrictNeighbourAndLowDof) {
  std::vector<double> dof(kLambdaScanCount, 5.0);
  // 36 of 40: the cut at 0.8 is 32 and rejects it, the cut at 1.01 is 40.4 and lets it through.
  // The V has no second dip, so rejecting index 7 leaves nothing to return.
  dof[7] = 0.9 * kN;  // between 0.8·N and 1.01·N
  const auto scan = gcv_scan(v_curve(7), dof);
  EXPECT_FALSE(native_drt_interior_minimum(scan, kN, 0.8).has_value());
  EXPECT_EQ(native_drt_interior_minimum(scan, kN, 1.01), std::optional<std::size_t>(7));

  // Two equal local minima: the first wins; a strictly lower later one replaces it.
  std::vector<double> g(kLambdaScanCount, 3.0);
  g[4] = 1.0;
  g[12] = 1.0;
  EXPECT_EQ(native_drt_interior_minimum(gcv_scan(g, {}), kN, 0.8), std::optional<std::size_t>(4));
  g[12] = 0.5;
  EXPECT_EQ(native_drt_interior_minimum(gcv_scan(g, {}), kN, 0.8), std::optional<std::size_t>(12));

  // A flat curve has no strict neighbour anywhere; two points are too few.
  EXPECT_FALSE(native_drt_interior_minimum(gcv_scan(std::vector<double>(kLambdaScanCount, 2.0), {}), kN, 1.01));
  EXPECT_FALSE(native_drt_interior_minimum(gcv_scan({2.0, 1.0}, {}), kN, 1.01));
}

// The outcome depends on which end holds the global minimum. At the lower end without an interior
// dip the rule gives up the minimum and returns index 8 (λ = 1e-3); at the upper end it keeps
// index 20 and only warns. An interior dip wins over either end even though its score is higher.
TEST(GcvRule, ChoosesByWhereTheGlobalMinimumLies) {
  struct Case {
    const char* name;
    std::vector<double> g;
    std::size_t expected_index;
    const char* expected_source;
    std::optional<std::string> expected_warning;
  };
  // Falls monotonically towards λ = 1e-5, with an interior dip at k = 11 (λ = 10^−2.25).
  std::vector<double> falling_with_dip(kLambdaScanCount);
  for (std::size_t k = 0; k < kLambdaScanCount; ++k) falling_with_dip[k] = 1.0 + 0.1 * static_cast<double>(k);
  // The straight line would give 2.1 here; 1.5 lies below the neighbours 2.0 and 2.2 but above the
  // global 1.0 at k = 0, so the minimum is local only.
  falling_with_dip[11] = 1.5;
  std::vector<double> falling(kLambdaScanCount);
  for (std::size_t k = 0; k < kLambdaScanCount; ++k) falling[k] = 1.0 + 0.1 * static_cast<double>(k);
  std::vector<double> rising_with_dip(kLambdaScanCount);
  for (std::size_t k = 0; k < kLambdaScanCount; ++k) rising_with_dip[k] = 5.0 - 0.1 * static_cast<double>(k);
  rising_with_dip[6] = 4.0;
  std::vector<double> rising(kLambdaScanCount);
  for (std::size_t k = 0; k < kLambdaScanCount; ++k) rising[k] = 5.0 - 0.1 * static_cast<double>(k);

  const Case cases[] = {
      {"interior global minimum", v_curve(9), 9, "gcv", std::nullopt},
      {"lower end with interior minimum", falling_with_dip, 11, "gcv",
       "GCV 全局最小值退化至搜索下界 (λ=1.00e-5)，已自动采纳内点局部极小值 (λ=5.62e-3) 以抑制低频阻塞尾引发的欠正则化峰分裂。"},
      {"lower end without interior minimum", falling, 8, "gcv_fallback_default",
       "GCV 评分单调滑向搜索下界 (λ=1.00e-5) 且无内点极小值，已回退稳健正则化值 (λ=1.00e-3)。"},
      {"upper end with interior minimum", rising_with_dip, 6, "gcv",
       "GCV 全局最小值位于上界端点 (λ=1.00e0)，已采纳内点局部极小值 (λ=3.16e-4)。"},
      {"upper end without interior minimum", rising, 20, "gcv",
       "GCV 曲线在搜索区间内最优值落在上界端点 (λ=1.00e0)，建议检查极化信号强度或手动核验 λ。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LambdaChoice choice = choose_gcv_lambda(gcv_scan(c.g, {}), kN);
    EXPECT_EQ(choice.index, c.expected_index);
    EXPECT_EQ(choice.source, c.expected_source);
    EXPECT_EQ(choice.warning, c.expected_warning);
  }
}

TEST(GcvRule, EqualGlobalMinimaTakeTheSmallerLambda) {
  std::vector<double> g(kLambdaScanCount, 3.0);
  g[3] = 1.0;
  g[14] = 1.0;
  EXPECT_EQ(choose_gcv_lambda(gcv_scan(g, {}), kN).index, 3u);
}

TEST(GcvRule, FlatCurveFallsBackAndSaysSo) {
  // Equal scores put the global minimum at index 0, the lower end, and no point is strictly lower
  // than a neighbour, so the fallback to index 8 fires. The flatness remark is appended after a
  // space instead of replacing the first message.
  const LambdaChoice choice = choose_gcv_lambda(gcv_scan(std::vector<double>(kLambdaScanCount, 2.0), {}), kN);
  EXPECT_EQ(choice.index, 8u);
  EXPECT_EQ(choice.source, "gcv_fallback_default");
  EXPECT_EQ(choice.warning,
            "GCV 评分单调滑向搜索下界 (λ=1.00e-5) 且无内点极小值，已回退稳健正则化值 (λ=1.00e-3)。 "
            "GCV 评分曲线较为平坦，不同 λ 下泛化误差差异极小。");
}

TEST(GcvRule, WarnsWhenTheChosenDofNearlySaturates) {
  std::vector<double> dof(kLambdaScanCount, 5.0);
  // Just over the limit of 30, yet printed with one decimal as 30.0: the comparison uses the
  // unrounded dof.
  dof[9] = 30.04;  // 0.75·N = 30
  const LambdaChoice choice = choose_gcv_lambda(gcv_scan(v_curve(9), dof), kN);
  EXPECT_EQ(choice.index, 9u);
  EXPECT_EQ(choice.warning, "有效自由度接近饱和 (dof=30.0/40)，可能存在欠正则化振荡风险。");
}

// An L-curve in (ln ‖r‖, ln ‖Lc‖): steep roughness drop then steep residual rise, corner at `at`.
std::vector<DrtLambdaCandidate> l_scan(std::size_t at) {
  std::vector<DrtLambdaCandidate> scan;
  for (std::size_t k = 0; k < kLambdaScanCount; ++k) {
    const double d = static_cast<double>(k) - static_cast<double>(at);
    DrtLambdaCandidate c;
    c.lambda = scan_lambda(k);
    // d is the signed distance from the corner. For `at` = 12, k = 11 gives ln ‖r‖ = −0.01 and ln
    // ‖Lc‖ = 1, k = 12 gives 0 and 0, and k = 13 gives 1 and −0.01, so the sharp bend lies exactly
    // at `at`.
    c.residual_norm = std::exp(d <= 0 ? 0.01 * d : 1.0 * d);
    c.roughness_norm = std::exp(d <= 0 ? -1.0 * d : -0.01 * d);
    c.effective_dof = 5.0;
    c.gcv_score = 1.0;
    scan.push_back(c);
  }
  return scan;
}

TEST(LCurveRule, FindsTheCornerAndWarnsAtTheEdges) {
  LambdaChoice mid = choose_l_curve_lambda(l_scan(12), kN);
  EXPECT_EQ(mid.index, 12u);
  EXPECT_EQ(mid.source, "l_curve");
  EXPECT_FALSE(mid.warning.has_value());

  // Curvature takes a triple of neighbouring points, so index 1 is the first place where a corner
  // can be found; the true bend might lie outside the scan, hence the warning.
  LambdaChoice edge = choose_l_curve_lambda(l_scan(1), kN);
  EXPECT_EQ(edge.index, 1u);
  EXPECT_EQ(edge.warning, "L-curve 最大曲率拐点紧邻搜索区间边界 (λ=1.78e-5)，建议核验边界外候选值。");

  auto saturated = l_scan(12);
  // Only index 12 gets 35 of 40, so the number in the expected text also proves that the corner is
  // still the chosen candidate.
  saturated[12].effective_dof = 35.0;
  EXPECT_EQ(choose_l_curve_lambda(saturated, kN).warning,
            "L-curve 选定参数的有效自由度接近饱和 (dof=35.0/40)，建议警惕过拟合。");
}

TEST(LCurveRule, WithoutCornerFallsBackToTheMiddleCandidate) {
  // All roughness norms ≤ 1e-12: no valid triple.
  auto flat = l_scan(10);
  for (DrtLambdaCandidate& c : flat) c.roughness_norm = 1e-13;
  LambdaChoice choice = choose_l_curve_lambda(flat, kN);
  EXPECT_EQ(choice.index, 10u);
  EXPECT_EQ(choice.source, "l_curve_no_corner");
  EXPECT_EQ(choice.warning, "未检测到拐点：L-curve 曲率平坦 (max κ=0.000)，已回退中间候选 λ=3.16e-3，建议改用 GCV 或手动核验。");

  // A straight line has curvature 0 everywhere (≤ 0.05).
  std::vector<DrtLambdaCandidate> line = l_scan(10);
  for (std::size_t k = 0; k < line.size(); ++k) {
    // ln ‖r‖ = 0.1k against ln ‖Lc‖ = −0.1k is a line of slope −1; rounding may leave tiny
    // curvatures, which the threshold has to absorb.
    line[k].residual_norm = std::exp(0.1 * static_cast<double>(k));
    line[k].roughness_norm = std::exp(-0.1 * static_cast<double>(k));
  }
  EXPECT_EQ(choose_l_curve_lambda(line, kN).source, "l_curve_no_corner");
}

class LambdaModes : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace testing_support;
    const SpectrumData s = make_spectrum(1e5, 0.1, 10, rc_circuit(10.0, 100.0, 10e-6));
    Result<DrtPoints> pts = select_drt_points(s.freq_hz, s.z_real_ohm, s.z_imag_ohm, 1);
    ASSERT_TRUE(pts.ok());
    system_ = build_drt_system(std::move(pts).value(), 0.5, 1);
  }
  Result<LambdaSelection> run(std::optional<std::string> mode, std::optional<double> lambda) const {
    NativeDrtOptions o;
    o.lambda_mode = std::move(mode);
    o.lambda_reg = lambda;
    return select_lambda_and_solve(system_, o);
  }
  DrtSystem system_;
};

TEST_F(LambdaModes, ReadsModesAndSources) {
  struct Case {
    std::optional<std::string> mode;
    std::optional<double> lambda;
    const char* source;
    double lambda_used;
    std::size_t scan_size;
  };
  // A λ given without a mode means manual, but a named default or GCV mode ignores the 0.05 passed
  // along. Modes are trimmed and matched without regard to case. Scan size 0 marks the paths that
  // return no candidates.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "drttools_default", 1e-3, 0},
      {std::nullopt, 0.02, "manual", 0.02, 0},
      {"manual", 0.05, "manual", 0.05, 0},
      {" Default ", 0.05, "drttools_default", 1e-3, 0},
      {"drttools_default", std::nullopt, "drttools_default", 1e-3, 0},
      {"  GCV\t", 0.05, "gcv_fallback_default", 1e-3, 21},  // a clean RC has no interior GCV minimum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode.value_or("<absent>"));
    Result<LambdaSelection> r = run(c.mode, c.lambda);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->lambda_source, c.source);
    EXPECT_DOUBLE_EQ(r->lambda_used, c.lambda_used);
    EXPECT_EQ(r->lambda_scan.size(), c.scan_size);
    EXPECT_EQ(r->x.size(), system_.p);
  }
  for (const char* mode : {"l_curve", "L-Curve", "lcurve"}) {
    Result<LambdaSelection> r = run(mode, std::nullopt);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->lambda_source.rfind("l_curve", 0), 0u) << mode;
  }
}

TEST_F(LambdaModes, RefusesInvalidLambdaAndUnknownModes) {
  struct Case {
    std::optional<std::string> mode;
    std::optional<double> lambda;
    const char* error;
  };
  // A λ refused under an explicit manual mode says so, while without a mode it gets the general
  // text. Unknown modes are echoed after trimming and lower-casing. batch_locked is refused at
  // this level, where a single system is solved; the batch entry point accepts it.
  const Case cases[] = {
      {"manual", std::nullopt, "手动正则化模式必须提供大于 0 的 λ 参数"},
      {"manual", -1.0, "手动正则化系数 λ (-1) 无效，必须为大于 0 的有限正数"},
      {"manual", NAN, "手动正则化系数 λ (NaN) 无效，必须为大于 0 的有限正数"},
      {std::nullopt, 0.0, "正则化系数 λ (0) 无效，必须为大于 0 的有限正数"},
      {std::nullopt, INFINITY, "正则化系数 λ (inf) 无效，必须为大于 0 的有限正数"},
      {"l curve", std::nullopt, "不支持的正则化选参模式: 'l curve'（支持：batch_locked, default, manual, gcv, l_curve）"},
      {" Batch_Locked ", std::nullopt, "不支持的正则化选参模式: 'batch_locked'（支持：batch_locked, default, manual, gcv, l_curve）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Result<LambdaSelection> r = run(c.mode, c.lambda);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(LambdaModes, ScanMeasuresEachCandidateConsistently) {
  Result<LambdaSelection> r = run("gcv", std::nullopt);
  ASSERT_TRUE(r.ok());
  const double n_obs = 2.0 * static_cast<double>(system_.n);
  for (std::size_t k = 0; k < r->lambda_scan.size(); ++k) {
    const DrtLambdaCandidate& c = r->lambda_scan[k];
    SCOPED_TRACE(k);
    EXPECT_DOUBLE_EQ(c.lambda, scan_lambda(k));
    EXPECT_GE(c.effective_dof, 0.0);
    EXPECT_LE(c.effective_dof, n_obs);
    const double rss = c.residual_norm * c.residual_norm;
    // GCV = rss·N/(N − dof)², where N is 122 because each of the 61 frequencies gives a real and
    // an imaginary part. With rss = 1 and dof = 22 that is 122/10000 = 0.0122.
    EXPECT_NEAR(c.gcv_score, rss * n_obs / ((n_obs - c.effective_dof) * (n_obs - c.effective_dof)), 1e-12 * c.gcv_score);
  }
  // More regularisation: the residual does not fall and the roughness does not rise.
  for (std::size_t k = 1; k < r->lambda_scan.size(); ++k) {
    // The factors 1 ∓ 1e-9 absorb rounding where neighbouring candidates give almost the same
    // solution.
    EXPECT_GE(r->lambda_scan[k].residual_norm, r->lambda_scan[k - 1].residual_norm * (1 - 1e-9));
    EXPECT_LE(r->lambda_scan[k].roughness_norm, r->lambda_scan[k - 1].roughness_norm * (1 + 1e-9));
  }
}

}  // namespace
}  // namespace kelvora::drt
