// The spectrum import, inspection and Lin-KK commands, through run_command: JSON in, JSON out.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "dispatch_test_util.h"

namespace nerovix {
namespace {

using nlohmann::json;
using testing::answer;
using testing::call;
using testing::quoted;
using testing::TempDir;
using testing::write_text;

json ok_json(const CommandResult& r) {
  EXPECT_TRUE(r.ok()) << answer(r);
  return r.ok() ? json::parse(r->body) : json();
}

std::string bytes_json(const std::string& s) {
  json a = json::array();
  for (unsigned char c : s) a.push_back(static_cast<int>(c));
  return a.dump();
}

// 10 Ω + (100 Ω ∥ C, τ = 1 ms), 61 points from 100 kHz to 0.1 Hz, as a spectrum JSON object.
json rc_spectrum_json(std::size_t imag_points = 61) {
  json s = {{"metadata",
             {{"file_path", "rc.txt"}, {"technique", ""}, {"instrument_model", ""}, {"acquired_at", nullptr},
              {"note", ""}, {"header", json::object()}, {"source_format", "txt"}}}};
  std::vector<double> f, re, im;
  for (int k = 0; k <= 60; ++k) {
    const double fr = std::pow(10.0, 5.0 - k / 10.0), x = 2 * M_PI * fr * 1e-3;
    f.push_back(fr);
    re.push_back(10.0 + 100.0 / (1 + x * x));
    im.push_back(-100.0 * x / (1 + x * x));
  }
  im.resize(imag_points);
  s["freq_hz"] = f;
  s["z_real_ohm"] = re;
  s["z_imag_ohm"] = im;
  s["z_mod_ohm"] = re;
  s["phase_deg"] = re;
  return s;
}

TEST(EisImportCommands, ParseEisBytes) {
  const std::string csv = "freq,zreal,zimag\n1000,1.5,-0.5\n100,2.5,-1.5\n";
  const json s = ok_json(call("parse_eis_bytes_cmd", R"({"fileName":"cell.CSV","bytes":)" + bytes_json(csv) + "}"));
  EXPECT_EQ(s["metadata"]["file_path"], "cell.CSV");
  EXPECT_EQ(s["metadata"]["source_format"], "csv");
  EXPECT_EQ(s["freq_hz"], json({1000.0, 100.0}));
  EXPECT_EQ(s["z_imag_ohm"], json({-0.5, -1.5}));
  // The same file as the raw request body, its name (percent-encoded UTF-8) in a header.
  const json raw = ok_json(call("parse_eis_bytes_cmd", csv,
                                {{"content-type", "application/octet-stream"}, {"x-file-name", "%E7%94%B5%E6%B1%A0.CSV"}}));
  EXPECT_EQ(raw["metadata"]["file_path"], "电池.CSV");
  EXPECT_EQ(raw["freq_hz"], s["freq_hz"]);
  EXPECT_EQ(raw["z_imag_ohm"], s["z_imag_ohm"]);
  EXPECT_EQ(answer(call("parse_eis_bytes_cmd", csv, {{"content-type", "application/octet-stream"}})),
            "ERR: invalid args `fileName` for command `parse_eis_bytes_cmd`: missing or malformed x-file-name header");
  // A .bin name sends even a text to the binary reader.
  const auto r = call("parse_eis_bytes_cmd", R"({"fileName":"cell.bin","bytes":)" + bytes_json(csv) + "}");
  EXPECT_EQ(answer(r), "ERR: cell.bin does not look like a CHI impedance binary file");
}

TEST(EisImportCommands, ParseFileAndFolder) {
  const std::string fixture = std::string(NEROVIX_FIXTURES_DIR) + "/impedance.py/exampleDataCHInstruments.txt";
  const json s = ok_json(call("parse_file", R"({"path":)" + quoted(fixture) + "}"));
  EXPECT_EQ(s["freq_hz"].size(), 73u);
  EXPECT_EQ(s["metadata"]["acquired_at"], "2020-02-20T15:55:08");
  EXPECT_EQ(s["metadata"]["instrument_model"], "CHI660E");
  // A file of several sweeps answers the list of its sweeps; a file of one answers the record.
  const std::string looped = std::string(NEROVIX_FIXTURES_DIR) + "/yadg/mb.mpt";
  const json sweeps = ok_json(call("parse_file", R"({"path":)" + quoted(looped) + "}"));
  ASSERT_TRUE(sweeps.is_array());
  ASSERT_EQ(sweeps.size(), 8u);
  EXPECT_EQ(sweeps[7]["metadata"]["file_path"], looped);
  EXPECT_EQ(sweeps[7]["metadata"]["header"]["Sweep Index"], "8");
  EXPECT_EQ(sweeps[7]["freq_hz"].size(), 70u);
  // Reports, DRT results and workbooks name each sweep, so the sweeps of one file stay apart.
  const json batch = ok_json(call("fit_batch_spectra_cmd",
                                  json({{"spectra", {sweeps[0], sweeps[1]}}, {"modelKey", "custom:R0+C1||R1"}}).dump()));
  EXPECT_EQ(batch["items"][0]["label"], "mb · 扫频 1／8");
  EXPECT_EQ(batch["items"][1]["label"], "mb · 扫频 2／8");
  const json drt = ok_json(call("compute_native_drt_cmd", json({{"spectra", {sweeps[2]}}}).dump()));
  EXPECT_EQ(drt[0]["file_label"], "mb · 扫频 3／8");

  TempDir dir;
  EXPECT_EQ(answer(call("parse_file", R"({"path":)" + quoted(dir.str("none.txt")) + "}")),
            "ERR: 无法读取文件 " + dir.str("none.txt") + ": No such file or directory (os error 2)");
  EXPECT_EQ(answer(call("parse_folder", R"({"dir":)" + quoted(dir.str("absent")) + "}")),
            "ERR: 目录不存在: " + dir.str("absent"));
  write_text(dir.path() / "b.csv", "not a spectrum\n");
  EXPECT_EQ(answer(call("parse_folder", R"({"dir":)" + quoted(dir.path().string()) + "}")),
            "ERR: 所选文件夹中未找到有效的 EIS 阻抗文件（.bin / .mpt / .txt / .csv / .tsv）。");
  write_text(dir.path() / "S_10.txt", "10,1,-1\n5,2,-2\n");
  write_text(dir.path() / "S_9.txt", "10,1,-1\n5,2,-2\n");
  write_text(dir.path() / "c.xlsx", "10,1,-1\n5,2,-2\n");
  std::filesystem::create_directories(dir.path() / "d.txt");
  const json list = ok_json(call("parse_folder", R"({"dir":)" + quoted(dir.path().string()) + "}"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["metadata"]["file_path"], dir.str("S_9.txt"));
  EXPECT_EQ(list[1]["metadata"]["file_path"], dir.str("S_10.txt"));
}

TEST(EisImportCommands, InspectSpectrum) {
  json args = {{"spectrum", rc_spectrum_json()}};
  json r = ok_json(call("inspect_spectrum_data", args.dump()));
  EXPECT_EQ(r["n_points"], 61);
  EXPECT_EQ(r["quality"]["kk_status"], "not_run");
  EXPECT_EQ(r["segmentation"]["requested_mode"], "auto");
  EXPECT_EQ(r["segmentation"]["peak_indices"], json({28}));
  EXPECT_EQ(r["segmentation"]["split_indices"], json({57}));

  // Only the first two manual splits count.
  args["mode"] = "double";
  args["manualSplits"] = {50, 40, 3};
  r = ok_json(call("inspect_spectrum_data", args.dump()));
  EXPECT_EQ(r["segmentation"]["resolved_mode"], "double");
  EXPECT_EQ(r["segmentation"]["split_indices"], json({40, 50}));

  args = {{"spectrum", rc_spectrum_json(60)}, {"mode", nullptr}};
  r = ok_json(call("inspect_spectrum_data", args.dump()));
  EXPECT_EQ(r["n_points"], 60);
  EXPECT_EQ(r["quality"]["status"], "fail");
  EXPECT_EQ(r["segmentation"]["requested_mode"], "auto");
}

TEST(EisImportCommands, LinKk) {
  json args = {{"spectrum", rc_spectrum_json()}};
  json r = ok_json(call("run_lin_kk_cmd", args.dump()));
  EXPECT_EQ(r["status"], "pass");
  EXPECT_EQ(r["freq_hz"].size(), 61u);

  args["fMinHz"] = 1.0;
  args["fMaxHz"] = 100.0 + 1e-9;
  args["excludedIndices"] = {40};
  r = ok_json(call("run_lin_kk_cmd", args.dump()));
  EXPECT_EQ(r["freq_hz"].size(), 20u);

  args["fMinHz"] = 100.0;
  args["fMaxHz"] = 10.0;
  EXPECT_EQ(answer(call("run_lin_kk_cmd", args.dump())),
            "ERR: 有效频点少于 8 个，无法执行线性 Kramers–Kronig 校验。");
}

}  // namespace
}  // namespace nerovix
