// The constant-current commands through run_command: JSON in, JSON out, on synthetic CH Instruments
// binaries (kelvora-core/cc/tests/cc_fixtures.h).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "cc/tests/cc_fixtures.h"
#include "dispatch_test_util.h"

namespace nerovix {
namespace {

using kelvora::testing::make_cp;
using kelvora::testing::make_istep;
using kelvora::testing::ramp;
using nlohmann::json;
using testing::answer;
using testing::call;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

json ok_json(const CommandResult& r) {
  EXPECT_TRUE(r.ok()) << answer(r);
  return r.ok() ? json::parse(r->body) : json();
}

std::vector<int> byte_list(const std::string& s) {
  std::vector<int> out;
  for (unsigned char c : s) out.push_back(c);
  return out;
}

std::vector<std::string> segment_names(const json& curve) {
  std::vector<std::string> out;
  for (const json& s : curve["segments"]) out.push_back(s["source_name"]);
  return out;
}

TEST(CcCommands, FolderOfCpSegmentsBecomesOneCurve) {
  TempDir dir;
  // Charge segments of 3 points at 1 s, named after their cut-off voltage.
  write_text(dir.path() / "S1_CC_3P80V.bin", make_cp({.samples = ramp(3, 3.60f, 0.1f), .sign = -1}));
  write_text(dir.path() / "S1_CC_4P20V.bin", make_cp({.samples = ramp(3, 4.00f, 0.1f), .sign = -1}));
  write_text(dir.path() / "S1_CC_4P00V.bin", make_cp({.samples = ramp(3, 3.80f, 0.1f), .sign = -1}));
  const json curves = ok_json(call("load_cc_folder_cmd", json({{"dir", dir.path().string()}}).dump()));
  ASSERT_EQ(curves.size(), 1u);
  const json& c = curves[0];
  EXPECT_EQ(c["sample_id"], "S1");
  EXPECT_EQ(c["mode"], "charge");
  EXPECT_EQ(segment_names(c), (std::vector<std::string>{"S1_CC_3P80V.bin", "S1_CC_4P00V.bin", "S1_CC_4P20V.bin"}));
  EXPECT_EQ(c["total_time_s"], json({0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0}));
  EXPECT_EQ(c["segment_index"], json({1, 1, 1, 2, 2, 2, 3, 3, 3}));
  EXPECT_EQ(c["segments"][0]["target_voltage_v"], 3.8);
  EXPECT_TRUE(c["segments"][0]["sequence_key"].is_null());
  EXPECT_EQ(c["segments"][0]["current_sign_raw"], -1);
  EXPECT_EQ(c["segments"][0]["source_path"], (dir.path() / "S1_CC_3P80V.bin").string());

  EXPECT_EQ(answer(call("load_cc_folder_cmd", json({{"dir", dir.str("nope")}}).dump())),
            "ERR: 目录不存在: " + dir.str("nope"));
}

TEST(CcCommands, OneBadFileFailsTheWholeLoad) {
  TempDir dir;
  write_text(dir.path() / "S1_CC_3P8V.bin", make_cp({.samples = ramp(3, 3.6f, 0.1f), .sign = -1}));
  std::string truncated = make_cp({.samples = ramp(3, 3.8f, 0.1f), .sign = -1});
  truncated.resize(1600);
  write_text(dir.path() / "S1_CC_4P2V.bin", truncated);
  const auto r = call("load_cc_paths_cmd",
                      json({{"paths", {dir.str("S1_CC_3P8V.bin"), dir.str("S1_CC_4P2V.bin")}}}).dump());
  EXPECT_EQ(answer(r), "ERR: CC 文件解析失败:\nS1_CC_4P2V.bin: Invalid CC data length: S1_CC_4P2V.bin");
}

TEST(CcCommands, PayloadsOfTimedSteps) {
  // ISTEP steps T5M, T10M, T2M order as 2, 5, 10 minutes; the sequence rises, so all are charge.
  const json files = {{{"name", "S2_CC_T5M.bin"}, {"bytes", byte_list(make_istep({.samples = {3.3f, 3.2f}}))}},
                      {{"name", "S2_CC_T10M.bin"}, {"bytes", byte_list(make_istep({.samples = {3.2f, 3.6f}}))}},
                      {{"name", "S2_CC_T2M.bin"}, {"bytes", byte_list(make_istep({.samples = {3.0f, 3.3f}}))}}};
  const json curves = ok_json(call("load_cc_payloads_cmd", json({{"files", files}}).dump()));
  ASSERT_EQ(curves.size(), 1u);
  EXPECT_EQ(curves[0]["mode"], "charge");
  EXPECT_EQ(segment_names(curves[0]), (std::vector<std::string>{"S2_CC_T2M.bin", "S2_CC_T5M.bin", "S2_CC_T10M.bin"}));
  EXPECT_EQ(curves[0]["segments"][1]["sequence_key"], 5.0);
  EXPECT_TRUE(curves[0]["segments"][1]["target_voltage_v"].is_null());
  EXPECT_EQ(curves[0]["segments"][1]["current_sign_raw"], -1);
}

TEST(CcCommands, PayloadsAsRawBodyEqualTheJsonForm) {
  const std::string a = make_istep({.samples = {3.3f, 3.2f}}), b = make_istep({.samples = {3.2f, 3.6f}});
  const json files = {{{"name", "S2_CC_T5M.bin"}, {"bytes", byte_list(a)}}, {{"name", "S2_CC_T10M.bin"}, {"bytes", byte_list(b)}}};
  const json from_json = ok_json(call("load_cc_payloads_cmd", json({{"files", files}}).dump()));
  const std::map<std::string, std::string> headers = {
      {"content-type", "application/octet-stream"},
      {"x-file-names", "%5B%22S2_CC_T5M.bin%22%2C%22S2_CC_T10M.bin%22%5D"},
      {"x-file-sizes", std::to_string(a.size()) + "," + std::to_string(b.size())}};
  EXPECT_EQ(ok_json(call("load_cc_payloads_cmd", a + b, headers)), from_json);
  // Sizes that do not add up to the body are refused, never guessed.
  auto short_sizes = headers;
  short_sizes["x-file-sizes"] = std::to_string(a.size()) + "," + std::to_string(b.size() - 1);
  EXPECT_EQ(answer(call("load_cc_payloads_cmd", a + b, short_sizes)),
            "ERR: invalid args `files` for command `load_cc_payloads_cmd`: the body is longer than the file sizes add up to");
}

TEST(CcCommands, ExportRoundTripOfLoadedCurves) {
  TempDir dir;
  write_text(dir.path() / "S1_CC_3P8V.bin", make_cp({.samples = ramp(16, 3.6f, 0.025f), .interval_s = 60.0f, .sign = -1}));
  const json curves = ok_json(call("load_cc_paths_cmd", json({{"paths", {dir.str("S1_CC_3P8V.bin")}}}).dump()));
  ASSERT_EQ(curves.size(), 1u);

  // 0.5 mA for 900 s is 0.125 mAh.
  json args = {{"outputPath", dir.str("out/run1.xlsx")}, {"curves", curves}, {"fmt", "CSV"}, {"currentMa", 0.5}};
  EXPECT_EQ(ok_json(call("export_cc_curves_cmd", args.dump())),
            json({dir.str("out/run1_curve.csv"), dir.str("out/run1_segments.csv"), dir.str("out/run1_dqdv.csv")}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out/run1.xlsx"));
  const std::string curve_csv = read_text(dir.path() / "out/run1_curve.csv");
  EXPECT_NE(curve_csv.find("\nS1,charge,900,900,"), std::string::npos) << curve_csv;
  EXPECT_NE(curve_csv.find(",1,S1_CC_3P8V.bin,1.25000000e-1,\n"), std::string::npos) << curve_csv;

  args["fmt"] = "xlsx";
  args["activeMassMg"] = nullptr;
  args["dqdvStepV"] = nullptr;
  EXPECT_EQ(ok_json(call("export_cc_curves_cmd", args.dump())), json({dir.str("out/run1.xlsx")}));

  // A curve whose lists disagree is refused with a text, never read past its end.
  json broken = curves;
  broken[0]["total_time_s"].erase(broken[0]["total_time_s"].end() - 1);
  args["curves"] = broken;
  const std::string refused = answer(call("export_cc_curves_cmd", args.dump()));
  EXPECT_NE(refused.find("逐点数据长度不一致"), std::string::npos) << refused;
}

}  // namespace
}  // namespace nerovix
