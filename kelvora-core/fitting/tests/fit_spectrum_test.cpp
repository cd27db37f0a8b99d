#include "fitting/fit_spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "fit_fixtures.h"
#include "fitpipe_fixtures.h"

namespace kelvora::fitting {
namespace {

using namespace kelvora::fitting::testing;
using kelvora::fitting::testing::Gaussian;
constexpr double kInf = std::numeric_limits<double>::infinity();

struct RecoveryCase {
  std::string key;
  std::vector<double> truth;
};

// Arcs at least two decades apart; the inductance shows above 100 kHz.
std::vector<RecoveryCase> recovery_cases() {
  return {
      {"zview_segmented_rq_rwo", {10, 2e-5, 0.85, 100, 50, 5, 0.45}},
      {"zview_double_rq_qrwo", {5, 1e-6, 0.9, 30, 5e-5, 0.8, 120, 40, 3, 0.45}},
      {"zview_inductive_double_lrqqrwo", {1e-6, 5, 1e-6, 0.9, 30, 5e-5, 0.8, 120, 40, 3, 0.45}},
      {"zview_blocking_rq_q", {8, 1e-5, 0.85, 300, 2e-3, 0.92}},
      {"zview_tlm_faradaic", {4, 80, 250, 3e-4, 0.88}},
      {"zview_tlm_blocking", {4, 80, 3e-4, 0.88}},
  };
}

TEST(FitSpectrum, RecoversEveryBuiltinModelFromNoiseFreeData) {
  const auto freqs = log_frequencies(6, -2, 8);
  for (const auto& c : recovery_cases()) {
    SCOPED_TRACE(c.key);
    const SpectrumData s = builtin_spectrum(c.key, c.truth, freqs);
    const FitOutcome o = fit_spectrum(s, c.key, std::nullopt, true, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(o.status, "ok") << o.message;
    ASSERT_TRUE(o.statistics.contains("chi2_reduced")) << o.message;
    EXPECT_LT(o.statistics.at("chi2_reduced"), 1e-6);
    const auto names = circuits::model_param_names(c.key);
    for (std::size_t i = 0; i < names.size(); ++i) {
      ASSERT_TRUE(o.parameters.contains(names[i]));
      EXPECT_NEAR(o.parameters.at(names[i]) / c.truth[i], 1.0, 1e-4) << names[i];
    }
  }
}

// The points of the peer's example file with Im Z < 0 (columns f, Z', Z''), in the file's order.
SpectrumData example_data() {
  SpectrumData s;
  s.metadata.file_path = "exampleData.csv";
  std::ifstream in(std::string(NEROVIX_FIXTURES_DIR) + "/impedance.py/exampleData.csv");
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream row(line);
    std::string a, b, c;
    if (!std::getline(row, a, ',') || !std::getline(row, b, ',') || !std::getline(row, c, ',')) continue;
    const double f = std::stod(a), re = std::stod(b), im = std::stod(c);
    if (!(im < 0)) continue;
    s.freq_hz.push_back(f);
    s.z_real_ohm.push_back(re);
    s.z_imag_ohm.push_back(im);
    s.z_mod_ohm.push_back(std::hypot(re, im));
    s.phase_deg.push_back(std::atan2(im, re) * 180 / kPi);
  }
  return s;
}

TEST(FitSpectrum, RandlesCircuitOnRealDataMatchesTheReferenceResidual) {
  const SpectrumData s = example_data();
  ASSERT_GT(s.freq_hz.size(), 40u);
  const std::string key = "custom:R0+(R1+Wo1)||C1";
  const auto circuit = circuits::compile_custom_circuit(key);
  ASSERT_TRUE(circuit);
  ASSERT_EQ(circuit->param_names, (std::vector<std::string>{"R0", "R1", "Wo1_R", "Wo1_T", "Wo1_P", "C1"}));

  // Reference result of another program on the same points and circuit (Warburg exponent 0.5).
  const std::vector<double> reference = {1.862357e-2, 1.168041e-2, 6.271212e-2, 221.2329, 0.5, 1.171714};
  const auto z_ref = circuits::eval_custom_circuit_spectrum(*circuit, reference, s.freq_hz);
  double rss_ref = 0;
  for (std::size_t i = 0; i < z_ref.size(); ++i)
    rss_ref += std::norm(z_ref[i] - Cx(s.z_real_ohm[i], s.z_imag_ohm[i]));

  const FitOutcome o = fit_spectrum(s, key, std::nullopt, true, {}, std::string("unit"), std::nullopt);
  ASSERT_NE(o.status, "failed") << o.message;
  EXPECT_LE(o.statistics.at("rss"), rss_ref * 1.001) << "reference " << rss_ref;
  EXPECT_EQ(o.model_label, "Custom [R0+(R1+Wo1)||C1]");

  // With the exponent held at the reference's 0.5 the fit reaches the same optimum.
  const FitOutcome fixed = fit_spectrum(s, key, std::nullopt, true, {}, std::string("unit"),
                                        FitOverrides{{{"Wo1_P", 0.5}}, {}});
  ASSERT_NE(fixed.status, "failed") << fixed.message;
  EXPECT_LE(fixed.statistics.at("rss"), rss_ref * 1.001) << "reference " << rss_ref;
  for (std::size_t i = 0; i < reference.size(); ++i)
    EXPECT_NEAR(fixed.parameters.at(circuit->param_names[i]) / reference[i], 1.0, 1e-3) << circuit->param_names[i];
}

const std::vector<double> kSingleTruth = {10, 2e-5, 0.85, 100, 50, 5, 0.45};

SpectrumData single_arc(std::size_t points) {
  std::vector<double> f;
  for (std::size_t i = 0; i < points; ++i) f.push_back(std::pow(10.0, 5.0 - 7.0 * static_cast<double>(i) / (points - 1)));
  return builtin_spectrum("zview_segmented_rq_rwo", kSingleTruth, f);
}

TEST(FitSpectrum, FailuresBecomeFailedOutcomes) {
  struct Case {
    const char* name;
    SpectrumData spectrum;
    std::string key;
    std::optional<FitOverrides> overrides;
    std::string weighting;
    std::string message, type, label;
    std::vector<std::string> suggestions;
  };
  const SpectrumData s = single_arc(40);
  SpectrumData huge = s;
  for (auto& v : huge.z_real_ohm) v *= 1e200;
  for (auto& v : huge.z_imag_ohm) v *= 1e200;
  const std::vector<Case> cases = {
      {"syntax", s, "custom:R1|C1", std::nullopt, "", "非法并联符号 '|'：并联请使用 '||' 或 'parallel(a, b)'。", "syntax",
       "Custom Equivalent Circuit",
       {"示例：custom:R0 + parallel(R1, Q1) + W1 或 custom:R0-(R1||Q1)-(Q2||(R2-Wo1))"}},
      {"unknown key", s, "Auto", std::nullopt, "", "未知模型: Auto", "", "Unknown", {}},
      {"fixed value below its bound", s, "zview_segmented_rq_rwo", FitOverrides{{{"Rs", 9.99e-10}}, {}}, "",
       "固定参数 'Rs' = 9.9900e-10 超出元件物理允许范围 [1.00e-9, 1.00e6]", "boundary", "Single-arc R(QRWo)",
       {"请确保电阻/电容/时间常数严格大于 0，常相位指数 Q_P / n 处于 (0.2, 1.0]，有限层扩散 Wo_P 处于 (0.2, 0.5]。"}},
      {"8 points for 7 parameters", single_arc(8), "zview_segmented_rq_rwo", std::nullopt, "", "有效数据点不足: 8 < 9",
       "", "Single-arc R(QRWo)", {}},
      {"3 points, one parameter fixed", single_arc(3), "zview_segmented_rq_rwo", FitOverrides{{{"Wo_P", 0.45}}, {}},
       "", "有效自由度不足: 2×有效频点数(3) <= 自由参数个数(6)", "", "Single-arc R(QRWo)", {}},
      {"every start overflows", huge, "zview_segmented_rq_rwo", std::nullopt, "unit",
       "所有初值均无法得到有限的残差平方和。", "convergence", "Single-arc R(QRWo)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FitOutcome o = fit_spectrum(c.spectrum, c.key, std::nullopt, true, {},
                                      c.weighting.empty() ? std::nullopt : std::optional(c.weighting), c.overrides);
    EXPECT_EQ(o.status, "failed");
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(o.model_key, c.key);
    EXPECT_EQ(o.model_label, c.label);
    EXPECT_EQ(o.diagnosis_type, c.type);
    EXPECT_EQ(o.diagnosis_suggestions, c.suggestions);
    if (c.type == "syntax" || c.type == "boundary") {
      EXPECT_EQ(o.diagnosis_explanation, c.message);
    }
    EXPECT_TRUE(o.parameters.empty());
    EXPECT_TRUE(o.statistics.empty());
    EXPECT_FALSE(o.predicted_real_ohm);
    EXPECT_TRUE(std::isnan(o.correlation_matrix_max));
    ASSERT_TRUE(o.applied_conditions);
    EXPECT_TRUE(o.applied_conditions->fixed_params.empty() || c.type != "syntax");
  }
  // One point more and each proceeds.
  EXPECT_NE(fit_spectrum(single_arc(9), "zview_segmented_rq_rwo", std::nullopt, true, {}, std::nullopt, std::nullopt)
                .message.rfind("有效数据点不足", 0),
            0u);
  EXPECT_NE(fit_spectrum(single_arc(4), "zview_segmented_rq_rwo", std::nullopt, true, {}, std::nullopt,
                         FitOverrides{{{"Wo_P", 0.45}}, {}})
                .message.rfind("有效自由度不足", 0),
            0u);
}

TEST(FitSpectrum, AppliedConditionsRecordWhatWasUsed) {
  SpectrumData s = single_arc(50);  // 100 kHz … 10 mHz, falling
  s.z_real_ohm[2] = std::nan("");
  FitWindow window;
  window.f_min_hz = std::nan("");
  window.f_max_hz = 1e4;
  window.excluded_indices = std::vector<std::size_t>{5, 5, 999, 3};
  const std::vector<std::size_t> splits = {30, 10, 30, 400};
  const FitOverrides overrides{{{"Rs", 10}, {"Rsei", 1}}, {{"Rs", 7}, {"Rct", 120}, {"Q1", 3}}};
  const FitOutcome o = fit_spectrum(s, "zview_segmented_rq_rwo", splits, true, window, std::string(" Unit "), overrides);
  ASSERT_NE(o.status, "failed") << o.message;
  const AppliedFitConditions& a = *o.applied_conditions;
  EXPECT_EQ(a.requested_model_key, "zview_segmented_rq_rwo");
  EXPECT_EQ(a.resolved_model_key, "zview_segmented_rq_rwo");
  EXPECT_TRUE(a.remove_inductive);
  EXPECT_FALSE(a.f_min_hz);
  EXPECT_EQ(a.f_max_hz, 1e4);
  EXPECT_EQ(a.excluded_indices, (std::vector<std::size_t>{3, 5}));
  EXPECT_EQ(a.manual_splits, splits);
  EXPECT_EQ(a.total_points, 50u);
  // Dropped: the NaN point (index 2), the other points above 10 kHz (indices 0–6; index 7 lies on the
  // bound) and no further point for the exclusions (3 is gone already, 5 as well, 999 is out of range).
  EXPECT_EQ(a.used_points, 43u);
  EXPECT_EQ(o.masked_points, 7u);
  EXPECT_DOUBLE_EQ(*a.effective_f_max_hz, s.freq_hz[7]);
  EXPECT_DOUBLE_EQ(*a.effective_f_min_hz, s.freq_hz[49]);
  EXPECT_EQ(a.weighting, "unit");
  EXPECT_EQ(a.fixed_params, (FloatMap{{"Rs", 10}}));
  EXPECT_EQ(a.initial_guesses, (FloatMap{{"Rct", 120}}));
  EXPECT_EQ(o.preprocess_actions,
            (std::vector<std::string>{"移除了 1 个非有限数据点。", "按自定义频率窗口截断了 6 个频点。"}));
  EXPECT_EQ(o.parameters.at("Rs"), 10.0);
  EXPECT_EQ(o.statistics.at("n_fixed_params"), 1.0);
  EXPECT_EQ(o.statistics.at("fixed_Rs"), 1.0);
  // Predicted values cover every point of the input, dropped ones included.
  EXPECT_EQ(o.predicted_real_ohm->size(), 50u);
  EXPECT_EQ(o.predicted_imag_ohm->size(), 50u);
  EXPECT_NEAR(o.predicted_real_ohm->at(0), builtin_truth("zview_segmented_rq_rwo", s.freq_hz[0], {10, 2e-5, 0.85, 100, 50, 5, 0.45}).real(), 1e-3);

  // "auto" ignores splits and overrides, and records neither.
  const FitOutcome au = fit_spectrum(s, "auto", splits, true, window, std::nullopt, overrides);
  EXPECT_EQ(au.applied_conditions->requested_model_key, "auto");
  EXPECT_EQ(au.applied_conditions->resolved_model_key, au.model_key);
  EXPECT_FALSE(au.applied_conditions->manual_splits);
  EXPECT_TRUE(au.applied_conditions->fixed_params.empty());
  EXPECT_TRUE(au.applied_conditions->initial_guesses.empty());
  EXPECT_EQ(au.applied_conditions->weighting, "modulus");
}

TEST(FitSpectrum, PredictedValuesFollowTheFrequencyList) {
  SpectrumData s = single_arc(30);
  s.z_imag_ohm.resize(28);
  const FitOutcome o = fit_spectrum(s, "zview_segmented_rq_rwo", std::nullopt, true, {}, std::nullopt, std::nullopt);
  EXPECT_EQ(o.applied_conditions->total_points, 28u);
  EXPECT_EQ(o.predicted_real_ohm->size(), 30u);
}

TEST(FitSpectrum, ModelsWithAnInductorKeepInductivePoints) {
  const std::vector<double> truth = {1e-6, 5, 1e-6, 0.9, 30, 5e-5, 0.8, 120, 40, 3, 0.45};
  const SpectrumData s = builtin_spectrum("zview_inductive_double_lrqqrwo", truth, log_frequencies(6, -2, 8));
  ASSERT_GT(s.z_imag_ohm[0], 0.0);
  for (const std::string key : {"zview_inductive_double_lrqqrwo", "custom:L1+R0+Q1||R1+Q2||(R2+Wo1)"}) {
    SCOPED_TRACE(key);
    const FitOutcome o = fit_spectrum(s, key, std::nullopt, true, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(o.masked_points, 0u);
    EXPECT_EQ(o.applied_conditions->used_points, s.freq_hz.size());
  }
  const FitOutcome no_l = fit_spectrum(s, "zview_double_rq_qrwo", std::nullopt, true, {}, std::nullopt, std::nullopt);
  EXPECT_GT(no_l.masked_points, 0u);
  EXPECT_EQ(no_l.preprocess_actions.size(), 1u);
}

TEST(FitSpectrum, StatisticsKeysPerWeighting) {
  // 1 % noise, so that the weighting schemes give different residual levels.
  SpectrumData s = single_arc(40);
  Gaussian g(7);
  for (std::size_t i = 0; i < s.freq_hz.size(); ++i) {
    const double m = std::hypot(s.z_real_ohm[i], s.z_imag_ohm[i]);
    s.z_real_ohm[i] += 0.01 * m * g.next();
    s.z_imag_ohm[i] += 0.01 * m * g.next();
  }
  auto fit = [&](const char* w) {
    return fit_spectrum(s, "zview_segmented_rq_rwo", std::nullopt, true, {}, std::string(w), std::nullopt);
  };
  const FitOutcome mod = fit("modulus"), prop = fit("proportional"), cm = fit("calc-modulus");
  EXPECT_EQ(mod.statistics.at("chi2_modulus_reduced"), mod.statistics.at("chi2_reduced"));
  EXPECT_NE(prop.statistics.at("chi2_modulus_reduced"), prop.statistics.at("chi2_reduced"));
  // Noise of 1 % of |Z| per part: the modulus-weighted reduced chi-square is near 1e-4.
  EXPECT_NEAR(mod.statistics.at("chi2_reduced"), 1e-4, 0.5e-4);
  for (const auto* o : {&mod, &prop}) {
    EXPECT_TRUE(o->statistics.contains("aic") && o->statistics.contains("bic") && o->statistics.contains("aicc"));
    EXPECT_FALSE(o->statistics.contains("calc_modulus_irls_passes"));
  }
  EXPECT_FALSE(cm.statistics.contains("aic") || cm.statistics.contains("bic") || cm.statistics.contains("aicc"));
  EXPECT_GE(cm.statistics.at("calc_modulus_irls_passes"), 1.0);
  EXPECT_TRUE(cm.statistics.contains("calc_modulus_irls_converged"));
  EXPECT_EQ(cm.applied_conditions->weighting, "calc_modulus");
  for (const auto* o : {&mod, &prop, &cm}) {
    EXPECT_EQ(o->statistics.at("n_obs"), 80.0);
    EXPECT_EQ(o->statistics.at("n_free_params"), 7.0);
    EXPECT_TRUE(o->statistics.contains("se_pct_Rct"));
    EXPECT_TRUE(o->statistics.contains("c_eff_f"));
    EXPECT_EQ(o->confidence_intervals.size(), 7u);
    // Each interval holds the truth (1 % noise, 95 % intervals: allow the rare miss on one parameter).
    int misses = 0;
    const auto names = circuits::model_param_names("zview_segmented_rq_rwo");
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto [lo, hi] = o->confidence_intervals.at(names[i]);
      if (!(lo <= kSingleTruth[i] && kSingleTruth[i] <= hi)) ++misses;
    }
    EXPECT_LE(misses, 1);
  }
}

TEST(FitSpectrum, AutomaticChoiceLabelsTheChosenModel) {
  const FitOutcome one = fit_spectrum(builtin_spectrum("zview_segmented_rq_rwo", kSingleTruth, log_frequencies(5, -2, 8)),
                                      "auto_detect", std::nullopt, true, {}, std::nullopt, std::nullopt);
  EXPECT_EQ(one.model_key, "zview_segmented_rq_rwo");
  EXPECT_EQ(one.model_label, "Auto 选用单弧 · Single-arc R(QRWo)");
  const FitOutcome two =
      fit_spectrum(builtin_spectrum("zview_double_rq_qrwo", {5, 1e-6, 0.9, 30, 5e-5, 0.8, 120, 40, 3, 0.45},
                                    log_frequencies(5, -2, 8)),
                   "auto", std::nullopt, true, {}, std::nullopt, std::nullopt);
  EXPECT_EQ(two.model_key, "zview_double_rq_qrwo");
  EXPECT_EQ(two.model_label, "Auto 选用双弧 · Double-arc R(QR)(Q(RWo))");
  EXPECT_EQ(two.applied_conditions->resolved_model_key, "zview_double_rq_qrwo");
}

// Hostile input must end as an outcome, never as a crash: random lengths, NaN, ±inf, zeros, negative
// frequencies, huge and tiny values, duplicated frequencies, every model kind.
TEST(FitSpectrum, HostileSpectraNeverBreakTheFit) {
  Gaussian g(2024);
  std::uint64_t state = 99;
  auto pick = [&](std::uint64_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % n;
  };
  const double specials[] = {std::nan(""), kInf, -kInf, 0.0, -1.0, 1e300, 1e-300, 5e-324};
  const std::vector<std::string> keys = {"zview_segmented_rq_rwo", "zview_double_rq_qrwo",
                                         "zview_inductive_double_lrqqrwo", "zview_blocking_rq_q",
                                         "zview_tlm_faradaic", "zview_tlm_blocking", "auto",
                                         "custom:R0+Q1||(R1+Wo1)+L1", "custom:Tlmf1+G1||Ws1+C1+W1"};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    SpectrumData s = single_arc(3 + pick(40));
    for (auto* list : {&s.freq_hz, &s.z_real_ohm, &s.z_imag_ohm}) {
      for (auto& v : *list) {
        const auto r = pick(10);
        if (r == 0) v = specials[pick(8)];
        else if (r == 1) v *= g.next() * 1e6;
        else if (r == 2) v = -v;
      }
      if (pick(4) == 0) list->resize(pick(list->size() + 1));
    }
    if (pick(3) == 0) s.freq_hz.assign(s.freq_hz.size(), 100.0);
    const std::string& key = keys[pick(keys.size())];
    FitWindow w;
    if (pick(2)) w.f_min_hz = specials[pick(8)];
    std::optional<std::vector<std::size_t>> splits;
    if (pick(2)) splits = std::vector<std::size_t>{pick(60), pick(60)};
    const FitOutcome o = fit_spectrum(s, key, splits, pick(2) == 0, w, std::string(pick(2) ? "calc_modulus" : "unit"),
                                      std::nullopt);
    EXPECT_TRUE(o.status == "ok" || o.status == "warn" || o.status == "failed") << o.status;
    EXPECT_FALSE(o.message.empty());
    if (o.predicted_real_ohm) {
      EXPECT_EQ(o.predicted_real_ohm->size(), s.freq_hz.size());
    }
    ASSERT_TRUE(o.applied_conditions);
  }
}

}  // namespace
}  // namespace kelvora::fitting
