// The single-fit command through run_command: JSON in, the FitOutcome with its applied conditions out.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <nlohmann/json.hpp>

#include "dispatch_test_util.h"

namespace nerovix {
namespace {

using nlohmann::json;
using testing::answer;
using testing::call;

json ok_json(const CommandResult& r) {
  EXPECT_TRUE(r.ok()) << answer(r);
  return r.ok() ? json::parse(r->body) : json();
}

// 8 Ω + (120 Ω ∥ C, τ = 1 ms), 41 points from 1 MHz to 0.1 Hz; the top `inductive` points get a
// positive Z'' of 0.5 Ω (a cable inductance).
json rc_spectrum(int inductive = 0, std::size_t points = 41) {
  json s = {{"metadata",
             {{"file_path", "cell.txt"}, {"technique", ""}, {"instrument_model", ""}, {"acquired_at", nullptr},
              {"note", ""}, {"header", json::object()}, {"source_format", "txt"}}}};
  std::vector<double> f, re, im;
  for (std::size_t k = 0; k < points; ++k) {
    const double fr = std::pow(10.0, 6.0 - static_cast<double>(k) / 5.0);
    const std::complex<double> z = 8.0 + 120.0 / (1.0 + std::complex<double>(0, 2 * M_PI * fr * 1e-3));
    f.push_back(fr);
    re.push_back(z.real());
    im.push_back(static_cast<int>(k) < inductive ? 0.5 : z.imag());
  }
  s["freq_hz"] = f;
  s["z_real_ohm"] = re;
  s["z_imag_ohm"] = im;
  s["z_mod_ohm"] = re;
  s["phase_deg"] = re;
  return s;
}

json fit(json args) { return ok_json(call("fit_spectrum_data", args.dump())); }

TEST(FitCommand, AnswersTheWholeOutcomeWithItsConditions) {
  const json o = fit({{"spectrum", rc_spectrum(3)}, {"modelKey", "custom:R0+C1||R1"}});
  EXPECT_EQ(o["status"], "ok") << o["message"];
  EXPECT_EQ(o["model_key"], "custom:R0+C1||R1");
  EXPECT_EQ(o["model_label"], "Custom [R0+C1||R1]");
  EXPECT_NEAR(o["parameters"]["R0"].get<double>(), 8.0, 1e-6);
  EXPECT_NEAR(o["parameters"]["R1"].get<double>(), 120.0, 1e-5);
  EXPECT_NEAR(o["parameters"]["C1"].get<double>(), 1e-3 / 120.0, 1e-12);
  EXPECT_EQ(o["predicted_real_ohm"].size(), 41u);
  EXPECT_EQ(o["masked_points"], 3);  // removeInductive defaults to true
  EXPECT_EQ(o["preprocess_actions"], json({"移除了 3 个高频感性数据点。"}));
  EXPECT_TRUE(o["statistics"].contains("chi2_reduced"));
  EXPECT_TRUE(o["confidence_intervals"]["R1"].is_array());
  const json& a = o["applied_conditions"];
  EXPECT_EQ(a["requested_model_key"], "custom:R0+C1||R1");
  EXPECT_EQ(a["remove_inductive"], true);
  EXPECT_EQ(a["weighting"], "modulus");
  EXPECT_EQ(a["total_points"], 41);
  EXPECT_EQ(a["used_points"], 38);
  EXPECT_TRUE(a["manual_splits"].is_null());
  EXPECT_FALSE(a.contains("fixed_params"));
  EXPECT_FALSE(a.contains("initial_guesses"));
}

TEST(FitCommand, PassesSettingsAndOverrides) {
  const json o = fit({{"spectrum", rc_spectrum(3)},
                      {"modelKey", "custom:L1+R0+C1||R1"},
                      {"removeInductive", false},
                      {"fMaxHz", 1e5},
                      {"excludedIndices", {20, 20}},
                      {"manualSplits", {12}},
                      {"weighting", "proportional"},
                      {"initialGuesses", {{"R1", 100.0}, {"Rx", 1.0}}},
                      {"fixedParams", json::object()}});
  const json& a = o["applied_conditions"];
  EXPECT_EQ(a["remove_inductive"], false);
  EXPECT_EQ(a["f_max_hz"], 1e5);
  EXPECT_EQ(a["excluded_indices"], json({20}));
  EXPECT_EQ(a["manual_splits"], json({12}));
  EXPECT_EQ(a["weighting"], "proportional");
  EXPECT_EQ(a["initial_guesses"], json({{"R1", 100.0}}));
  EXPECT_FALSE(a.contains("fixed_params"));
  EXPECT_EQ(a["used_points"], 41 - 5 - 1);  // 1 MHz … 158 kHz above the window, one exclusion

  // A fixed value outside its bounds: a failed outcome, not an error.
  const json b = fit({{"spectrum", rc_spectrum()}, {"modelKey", "zview_segmented_rq_rwo"}, {"fixedParams", {{"Rs", 0.0}}}});
  EXPECT_EQ(b["status"], "failed");
  EXPECT_EQ(b["message"], "固定参数 'Rs' = 0.0000e0 超出元件物理允许范围 [1.00e-9, 1.00e6]");
  EXPECT_EQ(b["applied_conditions"]["fixed_params"], json({{"Rs", 0.0}}));
}

TEST(FitCommand, SpectraThatCannotBeFittedGiveFailedOutcomes) {
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"spectrum", rc_spectrum(0, 2)}, {"modelKey", "zview_segmented_rq_rwo"}}, "有效数据点不足: 2 < 9"},
      {{{"spectrum", rc_spectrum(0, 0)}, {"modelKey", "auto"}}, "有效数据点不足: 0 < 9"},
      {{{"spectrum", rc_spectrum()}, {"modelKey", "custom:R0+"}}, "自定义电路语法错误：运算符或括号后缺少元件表达式。"},
      {{{"spectrum", rc_spectrum()}, {"modelKey", "nonsense"}}, "未知模型: nonsense"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args["modelKey"].get<std::string>());
    const json o = fit(args);
    EXPECT_EQ(o["status"], "failed");
    EXPECT_EQ(o["message"], message);
    EXPECT_TRUE(o["predicted_real_ohm"].is_null());
    EXPECT_TRUE(o["applied_conditions"].is_object());
  }
}

}  // namespace
}  // namespace nerovix
