/*
 * Checks how fixed and initial parameter values are validated and then turned into start vectors
 * for a fit. The check() helper runs validate_overrides on one seven-parameter model, and the
 * StartList tests pass the resulting OverrideSet on to apply_overrides_to_starts. Two further
 * tests cover the mapping of manual split positions onto a filtered spectrum and the seed that
 * divides one arc into two. Parameters are addressed by position, so the expected indices depend
 * on the order of kNames, and error texts are compared verbatim.
 */
#include "fitting/overrides.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvora::fitting {
namespace {

// Parallel to kLower and kUpper: index 3 is Rct with the range 1e-9 to 1e8. Reordering one list
// means reordering all three and every literal index below.
const std::vector<std::string> kNames = {"Rs", "CPE_T", "CPE_P", "Rct", "Wo_R", "Wo_T", "Wo_P"};
const std::vector<double> kLower = {1e-9, 1e-12, 0.2, 1e-9, 1e-9, 1e-9, 0.2};
const std::vector<double> kUpper = {1e6, 1, 1, 1e8, 1e8, 1e6, 0.5};

Result<OverrideSet> check(FloatMap fixed, FloatMap initial) {
  return validate_overrides(kNames, kLower, kUpper, FitOverrides{std::move(fixed), std::move(initial)});
}

TEST(ValidateOverrides, RangeTextsAndPrecedence) {
  struct Case {
    const char* name;
    FloatMap fixed, initial;
    std::string error;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Expected texts carry four decimals for the value and two for the bounds. In the model-order
  // case the fixed Wo_T (index 5) and the initial CPE_T (index 1) are both out of range, and the
  // error names CPE_T: position in the model decides, not fixed before initial.
  const std::vector<Case> cases = {
      {"fixed just below the lower bound", {{"Rs", 9.99e-10}}, {},
       "固定参数 'Rs' = 9.9900e-10 超出元件物理允许范围 [1.00e-9, 1.00e6]"},
      {"initial value above the upper bound", {}, {{"Wo_P", 0.6}},
       "参数初值 'Wo_P' = 6.0000e-1 超出元件物理允许范围 [2.00e-1, 5.00e-1]"},
      {"non-finite fixed value", {{"Rct", nan}}, {}, "固定参数 'Rct' = NaN 超出元件物理允许范围 [1.00e-9, 1.00e8]"},
      {"first invalid parameter in model order", {{"Wo_T", -1}}, {{"CPE_T", 2}},
       "参数初值 'CPE_T' = 2.0000e0 超出元件物理允许范围 [1.00e-12, 1.00e0]"},
      {"fixed wins, its initial value is not checked", {{"Rct", 50}}, {{"Rct", -5}}, ""},
      {"unknown names are ignored", {{"Rsei", -1}}, {{"Q1", -1}}, ""},
      {"a value on a bound is valid", {{"Rs", 1e-9}}, {{"Wo_P", 0.5}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = check(c.fixed, c.initial);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  const auto r = check({{"Rct", 50}}, {{"Rct", -5}, {"Wo_T", 2}});
  ASSERT_TRUE(r);
  // A fixed parameter is expressed as an interval of zero width, so both bounds become 50. The
  // initial value -5 for the same name has no effect.
  EXPECT_TRUE(r->fixed[3]);
  EXPECT_EQ(r->lower[3], 50.0);
  EXPECT_EQ(r->upper[3], 50.0);
  EXPECT_EQ(r->value[5], 2.0);
  EXPECT_FALSE(r->fixed[5]);
  EXPECT_TRUE(r->any_fixed && r->any_initial);
}

TEST(MapManualSplits, CountsKeptPointsBelowEachSplit) {
  std::vector<std::uint8_t> mask(50, 1);
  // 45 points stay. Split 10 has indices 5 to 9 kept below it, giving 5, and split 40 gives 35.
  // Split 1000 is capped at 44, the last kept position, and the repeated 10 stays repeated.
  for (int i = 0; i < 5; ++i) mask[i] = 0;
  EXPECT_EQ(map_manual_splits(std::vector<std::size_t>{10, 40, 1000, 10}, mask),
            (std::vector<std::size_t>{5, 35, 44, 5}));
  EXPECT_EQ(map_manual_splits(std::nullopt, mask), std::nullopt);
  EXPECT_EQ(map_manual_splits(std::vector<std::size_t>{}, mask), std::vector<std::size_t>{});
  // With nothing kept the result is 0, so the cap of kept count minus one must not wrap around.
  EXPECT_EQ(map_manual_splits(std::vector<std::size_t>{3}, std::vector<std::uint8_t>(4, 0)),
            std::vector<std::size_t>{0});
}

TEST(StartList, OverridesReshapeTheList) {
  const StartVectors base = {{10, 1e-5, 0.9, 100, 5, 1, 0.5}, {11, 2e-5, 0.8, 90, 6, 2, 0.5}, {9, 3e-5, 0.7, 80, 7, 3, 0.5}};

  // Fixed only: S0 in front, then every start with the fixed value.
  const auto fixed = check({{"Rs", 4}}, {});
  const StartVectors f = apply_overrides_to_starts(base, *fixed);
  ASSERT_EQ(f.size(), 4u);
  for (const auto& v : f) EXPECT_EQ(v[0], 4.0);
  // S0 is the first start with the overrides applied, so with fixed values only it appears twice:
  // the list grows from 3 to 4 without removing the repeat.
  EXPECT_EQ(f[0], f[1]);
  EXPECT_EQ(f[3][3], 80.0);

  // With an initial value: S0, S0·0.85 and S0·1.18 on the free parameters (clamped), then the second start.
  const auto init = check({{"Wo_P", 0.45}}, {{"Rct", 200}});
  const StartVectors g = apply_overrides_to_starts(base, *init);
  // The third base start, with Rct 80, is absent from this list, unlike in the fixed-only case.
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0], (std::vector<double>{10, 1e-5, 0.9, 200, 5, 1, 0.45}));
  EXPECT_DOUBLE_EQ(g[1][3], 170.0);
  EXPECT_EQ(g[1][6], 0.45);   // fixed: not scaled
  EXPECT_EQ(g[2][2], 1.0);    // 0.9·1.18 clamped to the upper bound
  EXPECT_EQ(g[3], (std::vector<double>{11, 2e-5, 0.8, 200, 6, 2, 0.45}));

  // A second start equal to S0 after the overrides is not added again.
  const StartVectors same = {{10, 1e-5, 0.9, 100, 5, 1, 0.5}, {10, 1e-5, 0.9, 150, 5, 1, 0.5}};
  // The two starts differ only in Rct (100 and 150), and the override sets both to 200, which
  // leaves S0 and its two scaled copies.
  EXPECT_EQ(apply_overrides_to_starts(same, *check({}, {{"Rct", 200}})).size(), 3u);

  // An empty list starts from the override values and the geometric middle of the bounds.
  const StartVectors e = apply_overrides_to_starts({}, *check({}, {{"Rs", 3}}));
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0][0], 3.0);
  // Rct has no override, so it starts at √(1e-9·1e8) ≈ 0.316.
  EXPECT_DOUBLE_EQ(e[0][3], std::sqrt(1e-9 * 1e8));

  // No overrides: unchanged.
  EXPECT_EQ(apply_overrides_to_starts(base, *check({}, {})), base);
}

TEST(StartList, DoubleArcSeedSharesTheSingleArc) {
  const FloatMap single = {{"Rs", 5}, {"CPE_T", 1e-5}, {"CPE_P", 1}, {"Rct", 100}, {"Wo_R", 20}, {"Wo_T", 3}, {"Wo_P", 0.45}};
  const auto seed = double_arc_seed_from_single_arc(single);
  ASSERT_TRUE(seed);
  const auto& v = *seed;
  ASSERT_EQ(v.size(), 10u);
  // τ = R·T = 1e-3 s; the faster arc has 0.2·τ with 40 % of Rct, the slower 2.5·τ with 60 %.
  EXPECT_DOUBLE_EQ(v[3], 40.0);
  EXPECT_DOUBLE_EQ(v[6], 60.0);
  // Inverts τ = (R·T)^(1/P) for each arc. Positions 1 to 3 hold T, P and R of the faster arc, 4 to
  // 6 those of the slower one.
  EXPECT_NEAR(std::pow(v[1] * v[3], 1 / v[2]), 2e-4, 1e-15);
  EXPECT_NEAR(std::pow(v[4] * v[6], 1 / v[5]), 2.5e-3, 1e-14);
  EXPECT_EQ(v[0], 5.0);
  EXPECT_EQ(v[7], 20.0);
  EXPECT_EQ(v[9], 0.45);
  FloatMap missing = single;
  missing.erase("Wo_T");
  EXPECT_FALSE(double_arc_seed_from_single_arc(missing));
}

}  // namespace
}  // namespace kelvora::fitting
