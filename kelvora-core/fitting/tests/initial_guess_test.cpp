#include "fitting/initial_guess.h"

#include <gtest/gtest.h>

#include <cmath>

#include "circuits/model_eval.h"
#include "fitpipe_fixtures.h"
#include "fitting/overrides.h"

namespace kelvora::fitting {
namespace {

using namespace kelvora::fitting::testing;

// −Z″ = f^−slope over 1 kHz … 0.1 Hz, Z′ rising towards low frequency.
SpectrumData power_law(double slope, int points = 25) {
  std::vector<double> f;
  for (int i = 0; i < points; ++i) f.push_back(std::pow(10.0, 3.0 - 4.0 * i / (points - 1)));
  return spectrum_from(f, [&](double fr) { return Cx(5.0 + std::log10(1e4 / fr), -std::pow(fr, -slope)); });
}

TEST(LocalCpeExponent, SlopeOfMinusImagAgainstFrequency) {
  EXPECT_NEAR(local_cpe_exponent(power_law(0.7), 10), 0.7, 1e-12);
  EXPECT_NEAR(local_cpe_exponent(power_law(0.5), 1), 0.5, 1e-12);  // window starts at point 1
  EXPECT_EQ(local_cpe_exponent(power_law(0.2), 10), 0.4);           // limited to [0.4, 1]
  EXPECT_EQ(local_cpe_exponent(power_law(1.3), 10), 1.0);
  EXPECT_EQ(local_cpe_exponent(power_law(0.7), 0), 0.85);           // k = 0
  EXPECT_EQ(local_cpe_exponent(power_law(0.7, 4), 2), 0.85);        // fewer than 5 points
}

// τ = (R·Q)^(1/n) of an R‖CPE arc.
double arc_tau(double r, double q, double n) { return std::pow(r * q, 1.0 / n); }

TEST(ApexStarts, ReadArcsOffTheApexesWhereTheDiffusionTailDominates) {
  const auto freqs = log_frequencies(6, -2, 10);
  // Single arc of 282 Ω at τ ≈ 1e-5 s with a diffusion of 431 Ω two decades below: the diffusion's
  // −Z″ and Z′ keep rising down to 10 mHz, and the segmentation-based start takes them for the arc.
  const std::vector<double> single = {16.5, 5.2e-7, 0.767, 281.7, 431.4, 1.8e-3, 0.497};
  const SpectrumData tail = builtin_spectrum("zview_segmented_rq_rwo", single, freqs);
  EXPECT_GT(guess_single_arc_initial(tail, {}).front()[3], 10 * single[3]);
  const auto s = single_arc_apex_start(tail);
  ASSERT_TRUE(s.has_value());
  // A start, not a fit: near enough to lie in the true minimum's basin.
  EXPECT_NEAR((*s)[0] / single[0], 1.0, 0.5);   // Rs
  EXPECT_NEAR((*s)[3] / single[3], 1.0, 0.35);  // Rct
  EXPECT_NEAR(std::log10(arc_tau((*s)[3], (*s)[1], (*s)[2]) / arc_tau(single[3], single[1], single[2])), 0.0, 0.5);
  EXPECT_GT((*s)[5], 30 * arc_tau((*s)[3], (*s)[1], (*s)[2]));  // diffusion below the arc

  // Two arcs three decades apart: each arc's τ within a factor 2, resistances within 35 %.
  const std::vector<double> two = {5, 1e-6, 0.9, 30, 5e-5, 0.8, 120, 40, 3, 0.45};
  const auto d = double_arc_apex_start(builtin_spectrum("zview_double_rq_qrwo", two, freqs));
  ASSERT_TRUE(d.has_value());
  EXPECT_NEAR((*d)[3] / two[3], 1.0, 0.35);
  EXPECT_NEAR((*d)[6] / two[6], 1.0, 0.35);
  EXPECT_NEAR(std::log10(arc_tau((*d)[3], (*d)[1], (*d)[2]) / arc_tau(two[3], two[1], two[2])), 0.0, 0.3);
  EXPECT_NEAR(std::log10(arc_tau((*d)[6], (*d)[4], (*d)[5]) / arc_tau(two[6], two[4], two[5])), 0.0, 0.3);

  // No apex (a pure capacitive line) gives no start; one arc gives no double-arc start.
  const auto line = spectrum_from(freqs, [](double f) { return Cx(5.0, -1.0 / (2 * kPi * f * 1e-3)); });
  EXPECT_FALSE(single_arc_apex_start(line).has_value());
  EXPECT_FALSE(double_arc_apex_start(builtin_spectrum("zview_segmented_rq_rwo", single, freqs)).has_value());
}

TEST(InitialGuesses, AscendingAndDescendingStorageGiveIdenticalStarts) {
  const auto freqs = log_frequencies(6, -2, 8);
  const std::vector<std::pair<std::string, std::vector<double>>> models = {
      {"zview_segmented_rq_rwo", {10, 2e-5, 0.85, 100, 50, 5, 0.45}},
      {"zview_double_rq_qrwo", {5, 1e-6, 0.9, 30, 5e-5, 0.8, 120, 40, 3, 0.45}},
      {"zview_inductive_double_lrqqrwo", {1e-6, 5, 1e-6, 0.9, 30, 5e-5, 0.8, 120, 40, 3, 0.45}},
      {"zview_blocking_rq_q", {8, 1e-5, 0.85, 300, 2e-3, 0.92}},
      {"zview_tlm_faradaic", {4, 80, 250, 3e-4, 0.88}},
      {"zview_tlm_blocking", {4, 80, 3e-4, 0.88}},
  };
  for (const auto& [key, truth] : models) {
    SCOPED_TRACE(key);
    const SpectrumData down = builtin_spectrum(key, truth, freqs);
    const SpectrumData up = reversed(down);
    const auto model = circuits::FitModelRef::from_key(key);
    const StartVectors a = base_start_list(model, down, {});
    EXPECT_EQ(a, base_start_list(model, up, {}));
    EXPECT_GE(a.size(), 4u);
    for (const auto& v : a) EXPECT_EQ(v.size(), model.param_count());
  }
  const SpectrumData two_arcs = builtin_spectrum(models[1].first, models[1].second, freqs);
  const auto drt_down = guess_double_arc_from_drt(two_arcs);
  ASSERT_TRUE(drt_down);
  EXPECT_EQ(drt_down, guess_double_arc_from_drt(reversed(two_arcs)));
}

TEST(InitialGuesses, SingleArcAddsANearIdealStartForADepressedEstimate) {
  for (const auto& [slope, expected] : {std::pair{0.5, 6u}, std::pair{0.7, 5u}}) {
    SCOPED_TRACE(slope);
    const SpectrumData s = power_law(slope);
    const StartVectors starts = guess_single_arc_initial(s, {});
    ASSERT_EQ(starts.size(), expected);
    EXPECT_NEAR(starts[0][2], slope, 1e-9);
    if (expected == 6) {
      EXPECT_EQ(starts[5][2], 0.85);
      // Same apex frequency: T·ω^P is unchanged up to the power of ω.
      const double ratio = starts[5][1] / starts[0][1];
      const double omega = std::pow(1.0 / (starts[0][1] * starts[0][3]), 1.0 / starts[0][2]);
      EXPECT_NEAR(ratio, std::pow(omega, slope - 0.85), 1e-9 * ratio);
    }
  }
}

TEST(InitialGuesses, FactorRowsMultiplyTheBase) {
  const std::vector<double> base = {10, 1e-5, 0.9, 50, 1e-4, 0.8, 100, 20, 2, 0.5};
  const StartVectors v = expand_initial_guesses(base, initial_guess_factor_rows(circuits::BuiltinModel::DoubleArc));
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0], base);
  EXPECT_EQ(v[3][3], 75.0);   // third row: resistances × 1.5
  EXPECT_EQ(v[3][6], 150.0);
  EXPECT_EQ(v[2][8], 2.4);    // second row: Wo_T × 1.2
  // The inductive model's third row scales resistances by 1.4 and doubles L.
  const auto& rows = initial_guess_factor_rows(circuits::BuiltinModel::InductiveDouble);
  EXPECT_EQ(rows[2][0], 2.0);
  EXPECT_EQ(rows[2][4], 1.4);
}

TEST(InitialGuesses, FourPointSpectrumUsesTheDefaultExponent) {
  const SpectrumData s = spectrum_from({1000, 100, 10, 1}, [](double f) { return Cx(10 + 1 / f, -5 / std::sqrt(f)); });
  EXPECT_EQ(guess_single_arc_initial(s, {})[0][2], 0.85);
  const auto d = guess_double_arc_initial(s, {});
  EXPECT_EQ(d[2], 0.85);
  EXPECT_EQ(d[5], 0.85);
}

TEST(InitialGuesses, DoubleArcHonoursManualSplitsAndDerivedPeakHints) {
  const SpectrumData s = builtin_spectrum("zview_double_rq_qrwo", {5, 1e-6, 0.9, 30, 5e-5, 0.8, 120, 40, 3, 0.45},
                                          log_frequencies(6, -2, 6));  // 49 points, falling
  const double rs = *std::min_element(s.z_real_ohm.begin(), s.z_real_ohm.end());
  const auto one = guess_double_arc_initial(s, std::vector<std::size_t>{12});
  EXPECT_DOUBLE_EQ(one[3], s.z_real_ohm[12] - rs);                     // Rsei ends at the split
  const double n1 = local_cpe_exponent(s, 6);                           // first peak hint ⌊12/2⌋
  EXPECT_DOUBLE_EQ(one[2], n1);
  EXPECT_DOUBLE_EQ(one[1], 1.0 / (std::pow(2 * kPi * s.freq_hz[6], n1) * one[3]));
  const auto two = guess_double_arc_initial(s, std::vector<std::size_t>{12, 30});
  EXPECT_DOUBLE_EQ(two[6], s.z_real_ohm[30] - s.z_real_ohm[12]);       // Rct between the splits
  EXPECT_DOUBLE_EQ(two[5], local_cpe_exponent(s, 21));                  // second hint ⌊(12+30)/2⌋
}

TEST(InitialGuesses, InductanceFromTheFirstInductivePoint) {
  const SpectrumData capacitive = builtin_spectrum("zview_double_rq_qrwo", {5, 1e-6, 0.9, 30, 5e-5, 0.8, 120, 40, 3, 0.45},
                                                   log_frequencies(5, -2, 6));
  EXPECT_EQ(guess_inductive_double_initial(capacitive, {})[0], 1e-7);
  SpectrumData inductive = capacitive;
  inductive.freq_hz[0] = 1e6;
  inductive.z_imag_ohm[0] = 2.0;
  EXPECT_NEAR(guess_inductive_double_initial(inductive, {})[0], 2.0 / (2 * kPi * 1e6), 1e-20);
}

TEST(InitialGuesses, PorousModels) {
  EXPECT_EQ(guess_tlm_blocking_initial({}), (StartVectors{{1, 10, 0.001, 0.9}}));
  EXPECT_EQ(guess_tlm_faradaic_initial({}), (StartVectors{{1, 10, 30, 1e-4, 0.9}}));
  // Fewer than three capacitive points: the default exponent 0.92.
  const SpectrumData few = spectrum_from({1e3, 300, 100, 30, 10, 3},
                                         [](double f) { return Cx(10 + 100 / f, f > 20 ? 1.0 : -20.0 / f); });
  EXPECT_EQ(guess_tlm_blocking_initial(few)[0][3], 0.92);
  // An ideal blocking line (n = 1): the low-frequency slope gives the exponent, and the first start
  // inverts Rs + R_ion/3 + 1/(jωQ) at the lowest frequency.
  const SpectrumData line = builtin_spectrum("zview_tlm_blocking", {4, 80, 3e-4, 1.0}, log_frequencies(4, -2, 6));
  const auto starts = guess_tlm_blocking_initial(line);
  ASSERT_EQ(starts.size(), 4u);
  EXPECT_NEAR(starts[0][3], 1.0, 1e-3);
  EXPECT_NEAR(starts[0][2], 3e-4, 3e-6);
  EXPECT_NEAR(starts[0][1], 80.0, 8.0);  // sensitive to the exponent through cos(e·π/2)
}

TEST(InitialGuesses, DrtStartPlacesTheTwoArcs) {
  // Two ideal RC arcs, τ = 1e-4 s and 1e-1 s.
  const auto freqs = log_frequencies(5, -2, 10);
  const SpectrumData s = spectrum_from(freqs, [](double f) {
    const Cx jw(0, 2 * kPi * f);
    return 3.0 + 20.0 / (1.0 + jw * 1e-4) + 50.0 / (1.0 + jw * 1e-1);
  });
  const auto start = guess_double_arc_from_drt(s);
  ASSERT_TRUE(start);
  const auto& v = *start;
  ASSERT_EQ(v.size(), 10u);
  const double tau_a = std::pow(v[1] * v[3], 1 / v[2]), tau_b = std::pow(v[4] * v[6], 1 / v[5]);
  EXPECT_NEAR(std::log10(tau_a), -4.0, 0.3);
  EXPECT_NEAR(std::log10(tau_b), -1.0, 0.3);
  EXPECT_NEAR(v[3], 20.0, 4.0);
  EXPECT_NEAR(v[6], 50.0, 10.0);
  EXPECT_NEAR(v[0], 3.0, 0.5);
  // Too few points for a DRT start.
  const SpectrumData nine = spectrum_from(log_frequencies(4, 0, 2), [](double f) { return Cx(1, -1 / f); });
  ASSERT_EQ(nine.freq_hz.size(), 9u);
  EXPECT_FALSE(guess_double_arc_from_drt(nine));
}

}  // namespace
}  // namespace kelvora::fitting
