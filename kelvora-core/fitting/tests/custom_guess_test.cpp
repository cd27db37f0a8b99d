#include "fitting/custom_guess.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fitpipe_fixtures.h"

namespace kelvora::fitting {
namespace {

using namespace kelvora::fitting::testing;

circuits::CustomCircuit compiled(const std::string& expr) {
  auto c = circuits::compile_custom_circuit("custom:" + expr);
  EXPECT_TRUE(c) << (c ? "" : c.error());
  return c ? std::move(c).value() : circuits::CustomCircuit{};
}

std::size_t index_of(const circuits::CustomCircuit& c, const std::string& name) {
  return static_cast<std::size_t>(std::find(c.param_names.begin(), c.param_names.end(), name) - c.param_names.begin());
}

// Two well separated arcs and a diffusion tail, 100 kHz … 10 mHz (falling).
SpectrumData two_arcs(int per_decade = 6) {
  return builtin_spectrum("zview_double_rq_qrwo", {5, 1e-6, 0.9, 30, 5e-5, 0.8, 120, 40, 3, 0.45},
                          log_frequencies(5, -2, per_decade));
}

double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double max_of(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

TEST(CustomCircuitGuess, ParallelGroupsAreTheOutermostParallels) {
  const auto c = compiled("R0+(R1||(C1+Q1||R2))+W1+Q2||R3+@R1");
  const ParallelGroups g = assign_parallel_groups(c);
  EXPECT_EQ(g.count, 2u);
  using G = std::optional<std::size_t>;
  EXPECT_EQ(g.element_group, (std::vector<G>{std::nullopt, 0, 0, 0, 0, std::nullopt, 1, 1}));
}

TEST(CustomCircuitGuess, SeriesOnlyCircuitGetsFourScaledCandidates) {
  const SpectrumData s = two_arcs();
  const auto c = compiled("R0+W1");
  const auto starts = guess_custom_circuit_initial(c, s, {});
  ASSERT_EQ(starts.size(), 4u);
  const double rs = min_of(s.z_real_ohm);
  const double rp = std::max(max_of(s.z_real_ohm) - rs, 0.5 * rs);
  const double omega_min = 2 * kPi * min_of(s.freq_hz);
  const double scale[] = {1, 1, 1.2, 0.7};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(starts[i][0], rs);
    EXPECT_NEAR(starts[i][1], std::max(0.25 * rp * scale[i], 1e-4) * std::sqrt(omega_min), 1e-12 * starts[i][1]);
  }
}

TEST(CustomCircuitGuess, OneArcTakesItsResistanceFromTheSplit) {
  const SpectrumData s = two_arcs();
  const auto c = compiled("R0+Q1||R1");
  const double rs = min_of(s.z_real_ohm);
  const double rp = std::max(max_of(s.z_real_ohm) - rs, 0.5 * rs);
  const std::vector<std::size_t> split = {20};
  const auto starts = guess_custom_circuit_initial(c, s, split);
  ASSERT_EQ(starts.size(), 4u);
  EXPECT_DOUBLE_EQ(starts[0][index_of(c, "R1")], std::max(s.z_real_ohm[20] - rs, 0.5 * rp));
  EXPECT_DOUBLE_EQ(starts[0][index_of(c, "R0")], rs);
}

TEST(CustomCircuitGuess, DrtCandidateNeedsTenPointsAndTwoGroups) {
  // Two ideal RC arcs, τ = 1e-4 s and 1e-1 s, so that the DRT shows exactly two peaks.
  const SpectrumData s = spectrum_from(log_frequencies(5, -2, 6), [](double f) {
    const Cx jw(0, 2 * kPi * f);
    return 3.0 + 20.0 / (1.0 + jw * 1e-4) + 50.0 / (1.0 + jw * 1e-1);
  });
  const auto c = compiled("R0+Q1||R1+Q2||R2");
  const auto five = guess_custom_circuit_initial(c, s, {});
  ASSERT_EQ(five.size(), 5u);
  // The DRT candidate (third) puts both arcs at their time constants.
  const auto& v = five[2];
  const double tau1 = std::pow(v[index_of(c, "R1")] * v[index_of(c, "Q1_T")], 1 / v[index_of(c, "Q1_P")]);
  const double tau2 = std::pow(v[index_of(c, "R2")] * v[index_of(c, "Q2_T")], 1 / v[index_of(c, "Q2_P")]);
  EXPECT_NEAR(std::log10(tau1), -4.0, 0.2);
  EXPECT_NEAR(std::log10(tau2), -1.0, 0.2);
  EXPECT_NEAR(v[index_of(c, "R1")], 20.0, 4.0);
  EXPECT_NEAR(v[index_of(c, "R2")], 50.0, 10.0);

  SpectrumData nine = s;
  for (auto* l : {&nine.freq_hz, &nine.z_real_ohm, &nine.z_imag_ohm, &nine.z_mod_ohm, &nine.phase_deg}) l->resize(9);
  EXPECT_EQ(guess_custom_circuit_initial(c, nine, {}).size(), 4u);
}

TEST(CustomCircuitGuess, ThreeGroupsSpreadOverTheFrequencyRange) {
  const SpectrumData s = spectrum_from(log_frequencies(5, -2, 5), [](double f) {
    const Cx jw(0, 2 * kPi * f);
    return 2.0 + 10.0 / (1.0 + jw * 1e-4) + 20.0 / (1.0 + jw * 1e-2) + 40.0 / (1.0 + jw);
  });
  const double rs = min_of(s.z_real_ohm), rp = max_of(s.z_real_ohm) - rs;
  for (const auto& [expr, groups_share] : {std::pair<std::string, double>{"R0+C1||R1+C2||R2+C3||R3", 3.0},
                                           {"R0+C1||R1+C2||R2+C3||R3+Wo1", 4.0}}) {
    SCOPED_TRACE(expr);
    const auto c = compiled(expr);
    const auto v = guess_custom_circuit_initial(c, s, {})[0];
    for (int g = 0; g < 3; ++g) {
      const std::string n = std::to_string(g + 1);
      const double r = v[index_of(c, "R" + n)];
      EXPECT_DOUBLE_EQ(r, rp / groups_share);
      const double f_expected =
          std::pow(10.0, std::log10(25000.0) + (g + 0.5) / 3.0 * (std::log10(0.04) - std::log10(25000.0)));
      EXPECT_NEAR(1 / (2 * kPi * v[index_of(c, "C" + n)] * r), f_expected, 1e-9 * f_expected);
    }
  }
}

TEST(CustomCircuitGuess, ResistorsOutsideGroupsAndInductance) {
  SpectrumData s = two_arcs();
  const auto c = compiled("R0+L1+R9+Q1||R1");
  const double rs = min_of(s.z_real_ohm);
  const double rp = std::max(max_of(s.z_real_ohm) - rs, 0.5 * rs);
  auto v = guess_custom_circuit_initial(c, s, {})[0];
  EXPECT_DOUBLE_EQ(v[index_of(c, "R0")], rs);
  EXPECT_DOUBLE_EQ(v[index_of(c, "R9")], std::max(0.1 * rp, 1e-4));
  EXPECT_EQ(v[index_of(c, "L1")], 1e-7);
  s.z_imag_ohm[1] = 3.0;  // an inductive point near the top of the sweep
  v = guess_custom_circuit_initial(c, s, {})[0];
  EXPECT_DOUBLE_EQ(v[index_of(c, "L1")], 3.0 / (2 * kPi * s.freq_hz[1]));
}

TEST(CustomCircuitGuess, EmptySpectrumGivesOnesWithoutBounds) {
  const auto c = compiled("R0+Wo1");
  EXPECT_EQ(guess_custom_circuit_initial(c, {}, {}), (std::vector<std::vector<double>>{{1, 1, 1, 1}}));
}

TEST(CustomCircuitGuess, StartsStayInsideTheBoundsAndIgnoreStorageOrder) {
  const auto c = compiled("Rs+Q1||Rsei+Q2||(Rct+Wo1)+L1+G1+Ws1+Tlm1+Tlmsf1+C9");
  const SpectrumData s = two_arcs(8);
  const auto starts = guess_custom_circuit_initial(c, s, {});
  EXPECT_EQ(starts, guess_custom_circuit_initial(c, reversed(s), {}));
  for (const auto& v : starts) {
    ASSERT_EQ(v.size(), c.param_names.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      EXPECT_GE(v[i], c.lower_bounds[i]) << c.param_names[i];
      EXPECT_LE(v[i], c.upper_bounds[i]) << c.param_names[i];
    }
  }
}

}  // namespace
}  // namespace kelvora::fitting
