/*
 * Checks the capacitance, time constant and characteristic frequency derived from fitted circuit
 * parameters, for both built-in model keys and "custom:" circuit strings. A test hands
 * derive_model_quantities a key and a parameter map, then compares the set of returned keys, the
 * numbers, or both. Which keys come back matters as much as their values, since a quantity that
 * cannot be computed is expected to be absent, not zero or NaN. The expected numbers come from
 * hand-worked cases with exponent 1, from a numeric search for the arc's apex, and from Brug's
 * formula written out in the test.
 */
#include "circuits/derived_quantities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <set>

namespace kelvora::circuits {
namespace {

constexpr double kPi = 3.141592653589793;

// Drops the values so that a test can compare exactly which quantities were derived; a surplus key
// fails just as a missing one does.
std::set<std::string> keys(const FloatMap& m) {
  std::set<std::string> out;
  for (const auto& [k, v] : m) out.insert(k);
  return out;
}

// Frequency of the apex of −Z″ of R‖CPE, found by golden-section search on log f: the characteristic
// frequency that fc must equal (the apex lies at ω = (R·Q)^(−1/n)).
double apex_frequency(double r, double q, double n) {
  auto minus_imag = [&](double log_f) {
    // The search runs on log10 f, so f is restored first; q·(jω)^n is the admittance of the CPE.
    const std::complex<double> y = q * std::pow(std::complex<double>(0, 2 * kPi * std::pow(10.0, log_f)), n);
    // The sign is flipped so that the apex of the arc is a maximum, which the search below needs.
    return -(1.0 / (y + 1.0 / r)).imag();
  };
  double a = -6, b = 8;
  const double g = (std::sqrt(5.0) - 1) / 2;
  // Each pass keeps about 0.618 of the bracket, so 200 passes shrink the 14 decades from 1e-6 to
  // 1e8 Hz down to rounding level. This works only because the curve has a single peak, and that
  // peak must lie inside the bracket.
  for (int i = 0; i < 200; ++i) {
    const double c = b - g * (b - a), d = a + g * (b - a);
    // c lies left of d, so a higher value at c means that the peak cannot be right of d.
    if (minus_imag(c) > minus_imag(d)) b = d;
    else a = c;
  }
  return std::pow(10.0, (a + b) / 2);
}

TEST(DeriveModelQuantities, SingleArcIdealCapacitor) {
  // With CPE_P = 1 the CPE is a plain capacitor of value CPE_T, so both capacitances must equal
  // 1e-5. The time constant is 100 Ω · 1e-5 F = 1e-3 s and fc is 1/(2π · 1e-3) = 159.155 Hz. Wo_R
  // = 5 must not enter, or the time constant would be 1.05e-3.
  const FloatMap p = {{"Rs", 10}, {"CPE_T", 1e-5}, {"CPE_P", 1}, {"Rct", 100}, {"Wo_R", 5}, {"Wo_T", 1}, {"Wo_P", 0.5}};
  const FloatMap d = derive_model_quantities("zview_segmented_rq_rwo", p);
  // An assertion, not an expectation, because the at() calls below throw on a key that is absent.
  ASSERT_EQ(keys(d), (std::set<std::string>{"c_eff_f", "c_brug_f", "tau_eff_s", "fc_hz"}));
  EXPECT_NEAR(d.at("c_eff_f"), 1e-5, 1e-18);
  EXPECT_NEAR(d.at("c_brug_f"), 1e-5, 1e-18);
  EXPECT_NEAR(d.at("tau_eff_s"), 1e-3, 1e-15);
  EXPECT_NEAR(d.at("fc_hz"), 159.15494309189535, 1e-9);

  // Brug's formula contains 1/Rs, so a zero or NaN Rs must remove c_brug_f alone and leave the
  // other three in place.
  for (double rs : {0.0, std::nan("")}) {
    FloatMap q = p;
    q["Rs"] = rs;
    EXPECT_EQ(keys(derive_model_quantities("zview_segmented_rq_rwo", q)),
              (std::set<std::string>{"c_eff_f", "tau_eff_s", "fc_hz"}));
  }
  FloatMap no_rs = p;
  no_rs.erase("Rs");
  EXPECT_FALSE(derive_model_quantities("zview_segmented_rq_rwo", no_rs).contains("c_brug_f"));

  // The lower limit on the exponent is exclusive: 0.1 itself yields nothing, while a value just
  // above it yields all four quantities.
  FloatMap low = p;
  low["CPE_P"] = 0.1;
  EXPECT_TRUE(derive_model_quantities("zview_segmented_rq_rwo", low).empty());
  low["CPE_P"] = 0.1000001;
  const FloatMap tiny = derive_model_quantities("zview_segmented_rq_rwo", low);
  EXPECT_EQ(tiny.size(), 4u);
  // Near n = 0.1, (R·Q)^(1/n)/R is (1e-3)^10/100 = 1e-32, which is tiny but must still be
  // reported.
  EXPECT_LT(tiny.at("c_eff_f"), 1e-30);
}

TEST(DeriveModelQuantities, CharacteristicFrequencyIsTheArcApex) {
  const double r = 250, q = 3e-5, n = 0.78;
  const FloatMap d = derive_model_quantities("zview_blocking_rq_q", {{"Rs", 5}, {"Q1", q}, {"n1", n}, {"Rct", r}});
  // Compared as a ratio, so the tolerance is relative. The curve is flat at its apex, which limits
  // how sharply a search on its values can locate the frequency, hence 1e-6 and nothing tighter.
  EXPECT_NEAR(d.at("fc_hz") / apex_frequency(r, q, n), 1.0, 1e-6);
  EXPECT_NEAR(d.at("tau_eff_s"), r * d.at("c_eff_f"), 1e-15);
}

TEST(DeriveModelQuantities, DoubleArcKeysAndBrugSeries) {
  const FloatMap p = {{"Rs", 5}, {"Q1", 1e-6}, {"n1", 1}, {"Rsei", 30}, {"Q2", 5e-5}, {"n2", 0.8}, {"Rct", 120}};
  const FloatMap d = derive_model_quantities("zview_double_rq_qrwo", p);
  EXPECT_EQ(keys(d), (std::set<std::string>{"c_eff_sei_f", "c_brug_sei_f", "tau_sei_s", "fc_sei_hz", "c_eff_ct_f",
                                            "c_brug_ct_f", "tau_ct_s", "fc_ct_hz"}));
  // Brug's capacitance of the charge-transfer arc sees Rs + Rsei in series.
  EXPECT_NEAR(d.at("c_brug_ct_f"), std::pow(5e-5, 1 / 0.8) * std::pow(1 / 35.0 + 1 / 120.0, -0.2 / 0.8), 1e-18);

  // Without Rsei the first arc yields nothing and adds no series resistance, so the second arc
  // sees Rs = 5 alone. The map has no L either, and the inductive model must still give its
  // result.
  FloatMap no_sei = p;
  no_sei.erase("Rsei");
  const FloatMap e = derive_model_quantities("zview_inductive_double_lrqqrwo", no_sei);
  EXPECT_FALSE(e.contains("c_eff_sei_f"));
  EXPECT_NEAR(e.at("c_brug_ct_f"), std::pow(5e-5, 1 / 0.8) * std::pow(1 / 5.0 + 1 / 120.0, -0.2 / 0.8), 1e-18);

  // No quantities are expected for the blocking line, for "auto", or for a circuit string that
  // ends in an operator, even when the map holds usable values.
  EXPECT_TRUE(derive_model_quantities("zview_tlm_blocking", {{"Rs", 1}, {"R_ion", 1}, {"Q_dl", 1e-3}, {"n_dl", 1}}).empty());
  EXPECT_TRUE(derive_model_quantities("auto", p).empty());
  EXPECT_TRUE(derive_model_quantities("custom:R0+", p).empty());
}

TEST(DeriveBranchCapacitances, RecognisedBranchesAndLabels) {
  struct Case {
    std::string key;
    FloatMap params;
    std::set<std::string> expected;
  };
  const std::set<std::string> plain = {"c_eff_f", "c_brug_f", "tau_eff_s", "fc_hz"};
  const std::set<std::string> no_brug = {"c_eff_f", "tau_eff_s", "fc_hz"};
  // Labels depend on the number of recognised branches: one has no suffix, two become sei and ct
  // in circuit order, three are numbered. The rows with an empty set pin down what must not be
  // recognised, such as a CPE beside a capacitor or an exponent at the 0.1 limit. The last two
  // rows differ only in the element ahead of the line: an inductor is accepted, a capacitor is
  // not.
  const std::vector<Case> cases = {
      {"custom:R0+Q1||R1", {{"R0", 5}, {"Q1_T", 1e-5}, {"Q1_P", 0.9}, {"R1", 50}}, plain},
      {"custom:Q1||R1", {{"Q1_T", 1e-5}, {"Q1_P", 0.9}, {"R1", 50}}, no_brug},
      {"custom:R0+Q1||R1+Q2||(R2+Wo1)",
       {{"R0", 5}, {"Q1_T", 1e-6}, {"Q1_P", 0.9}, {"R1", 30}, {"Q2_T", 5e-5}, {"Q2_P", 0.8}, {"R2", 120}},
       {"c_eff_sei_f", "c_brug_sei_f", "tau_sei_s", "fc_sei_hz", "c_eff_ct_f", "c_brug_ct_f", "tau_ct_s", "fc_ct_hz"}},
      {"custom:R0+Q1||R1+Q2||R2+Q3||R3",
       {{"R0", 1}, {"Q1_T", 1e-6}, {"Q1_P", 1}, {"R1", 1}, {"Q2_T", 1e-5}, {"Q2_P", 1}, {"R2", 1}, {"Q3_T", 1e-4},
        {"Q3_P", 1}, {"R3", 1}},
       {"c_eff_1_f", "c_brug_1_f", "tau_1_s", "fc_1_hz", "c_eff_2_f", "c_brug_2_f", "tau_2_s", "fc_2_hz", "c_eff_3_f",
        "c_brug_3_f", "tau_3_s", "fc_3_hz"}},
      {"custom:R0+Q1||C1", {{"R0", 1}, {"Q1_T", 1e-5}, {"Q1_P", 0.9}, {"C1", 1e-6}}, {}},
      {"custom:R0+Q1||Q2||R1", {{"R0", 1}, {"Q1_T", 1e-5}, {"Q1_P", 0.9}, {"Q2_T", 1e-5}, {"Q2_P", 0.9}, {"R1", 9}}, {}},
      {"custom:R0+Q1||(R1+W1+Wo1)", {{"R0", 1}, {"Q1_T", 1e-5}, {"Q1_P", 0.9}, {"R1", 9}}, {}},
      {"custom:R0+Q1||R1", {{"R0", 5}, {"Q1_T", 1e-5}, {"Q1_P", 0.1}, {"R1", 50}}, {}},
      {"custom:R0+L1+Tlmf1", {{"R0", 2}, {"L1", 1e-6}, {"Tlmf1_Rion", 10}, {"Tlmf1_Rct", 40}, {"Tlmf1_Q", 1e-3}, {"Tlmf1_n", 0.9}},
       plain},
      {"custom:R0+C9+Tlmf1", {{"R0", 2}, {"C9", 1}, {"Tlmf1_Rion", 10}, {"Tlmf1_Rct", 40}, {"Tlmf1_Q", 1e-3}, {"Tlmf1_n", 0.9}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(keys(derive_model_quantities(c.key, c.params)), c.expected);
  }
}

TEST(DeriveBranchCapacitances, BranchResistances) {
  // n = 1 makes c_eff = T and τ = R·T, so τ / T reads back the branch resistance.
  struct Case {
    std::string key;
    FloatMap params;
    double r;
  };
  // Ws tends to its own R at zero frequency, so it adds to the leg: 30 + 12 = 42. Parallel
  // resistors combine as 30·60/90 = 20. Wo blocks direct current and adds nothing, which leaves
  // 30.
  const std::vector<Case> cases = {
      {"custom:R0+Q1||(R1+Ws1)", {{"R0", 1}, {"Q1_T", 1e-5}, {"Q1_P", 1}, {"R1", 30}, {"Ws1_R", 12}}, 42},
      {"custom:R0+Q1||R1||R2", {{"R0", 1}, {"Q1_T", 1e-5}, {"Q1_P", 1}, {"R1", 30}, {"R2", 60}}, 20},
      {"custom:R0+Q1||(R1+Wo1)", {{"R0", 1}, {"Q1_T", 1e-5}, {"Q1_P", 1}, {"R1", 30}}, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const FloatMap d = derive_model_quantities(c.key, c.params);
    ASSERT_TRUE(d.contains("tau_eff_s"));
    // The divisor is the Q1_T shared by all the rows, so a new row must use 1e-5 as well.
    EXPECT_NEAR(d.at("tau_eff_s") / 1e-5, c.r, 1e-9);
  }
  // The second branch's Brug capacitance uses R0 + R1 as series resistance (n = 1 leaves the factor
  // at 1, so take n = 0.8 and compare with the formula).
  const FloatMap d = derive_model_quantities(
      "custom:R0+Q1||R1+Q2||(R2+Wo1)",
      {{"R0", 5}, {"Q1_T", 1e-6}, {"Q1_P", 0.9}, {"R1", 30}, {"Q2_T", 5e-5}, {"Q2_P", 0.8}, {"R2", 120}});
  EXPECT_NEAR(d.at("c_brug_ct_f"), std::pow(5e-5, 1 / 0.8) * std::pow(1 / 35.0 + 1 / 120.0, -0.2 / 0.8), 1e-18);
}

}  // namespace
}  // namespace kelvora::circuits
