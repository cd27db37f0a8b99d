// `run_matlab_drt` through the dispatcher against a stand-in MATLAB, with the events the page
// receives; the Windows places of the MATLAB search, laid out in temporary folders.
#include <gtest/gtest.h>


#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridges/tests/bridge_test_support.h"
#include "commands/resources.h"
#include "dispatch_test_util.h"
#include "lib/json.h"
#include "shell/event_hub.h"

namespace nerovix {
namespace {

namespace fs = std::filesystem;
using testing::answer;
using testing::call;
using testing::ScopedEnv;
using testing::TempDir;

// The payloads of the "matlab-drt-progress" events queued for one page, as sent.
std::vector<std::string> progress_events(shell::EventHub::Subscription& sub) {
  std::vector<std::string> out;
  const std::string frames = sub.next(std::chrono::milliseconds(0));
  const std::string head = "event: matlab-drt-progress\ndata: ";
  for (std::size_t pos = frames.find(head); pos != std::string::npos; pos = frames.find(head, pos + 1)) {
    const std::size_t start = pos + head.size();
    out.push_back(frames.substr(start, frames.find('\n', start) - start));
  }
  return out;
}

std::string spectrum_json(const std::string& path, double tau_s) {
  kelvora::SpectrumData s;
  s.metadata.file_path = path;
  for (double f : {1e3, 100.0, 10.0, 1.0}) {
    const double wt = 6.283185307179586 * f * tau_s;
    s.freq_hz.push_back(f);
    s.z_real_ohm.push_back(2 + 10 / (1 + wt * wt));
    s.z_imag_ohm.push_back(-10 * wt / (1 + wt * wt));
    s.z_mod_ohm.push_back(0);
    s.phase_deg.push_back(0);
  }
  kelvora::Result<std::string> text = kelvora::json::to_json(s);
  return text ? *text : "null";
}

// The first row of a sheet, read by openpyxl, cells joined by ",".
std::string first_row(const std::string& book, const std::string& sheet) {
  int status = 0;
  return kelvora::testing::run_python(
      "import openpyxl, sys; ws = openpyxl.load_workbook(sys.argv[1])[sys.argv[2]]; "
      "print(','.join(str(c.value) for c in ws[1]))",
      {book, sheet}, &status, /*with_stderr=*/true);
}

TEST(RunMatlabDrtCommand, AnnouncesTheRunThenForwardsMatlabsProgressAndAnswersTheResult) {
  TempDir dir;
  const fs::path exe = kelvora::bridges::testing::write_fake_matlab(dir.path());
  ScopedEnv mode("FAKE_MATLAB_MODE", "ok");
  ScopedEnv limit("VQX_MATLAB_TIMEOUT_SECS", std::nullopt);
  auto sub = shell::EventHub::global().subscribe();

  const std::string out_dir = (dir.path() / "out").string();
  const std::string body = R"({"req":{"spectra":[)" + spectrum_json("/d/a_SOC10.txt", 1e-3) + "," +
                           spectrum_json("/d/b_SOC50.txt", 1e-2) + "," + spectrum_json("/d/c_SOC90.txt", 1e-1) +
                           R"(],"output_dir":)" + testing::quoted(out_dir) + R"(,"matlab_exe":)" +
                           testing::quoted(exe.string()) + R"(,"drttools_dir":"/t","matlab_bridge_dir":"/b"}})";
  const std::string reply = answer(call("run_matlab_drt", body));
  ASSERT_EQ(reply.rfind("ERR", 0), std::string::npos) << reply;

  const std::vector<std::string> sent = progress_events(*sub);
  shell::EventHub::global().unsubscribe(sub);
  ASSERT_EQ(sent.size(), 5u);
  // The body's own event comes first, before MATLAB starts; the keys in record order.
  EXPECT_EQ(sent[0],
            R"({"current":0,"total":3,"file_name":"","message":"正在后台启动 MATLAB 引擎并加载 DRTtools（共 3 张谱图）…"})");
  std::vector<nlohmann::json> events;
  for (const std::string& e : sent) events.push_back(nlohmann::json::parse(e));
  EXPECT_EQ(events[1]["message"], "MATLAB 引擎就绪，正在初始化 DRTtools 求解器…");
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(events[1 + k]["current"], k);
    EXPECT_EQ(events[1 + k]["total"], 3);
  }
  EXPECT_EQ(events[4]["file_name"], "c_SOC90.txt");

  const nlohmann::json result = nlohmann::json::parse(reply);
  EXPECT_EQ(result["return_code"], 0);
  ASSERT_EQ(result["curves"].size(), 3u);
  EXPECT_EQ(result["curves"][1]["file_label"], "SOC50");
  ASSERT_TRUE(result["workbook_path"].is_string());
  // Without logtau_breaks the run bins at −3 and 0.
  EXPECT_EQ(first_row(result["workbook_path"], "drt_quant_area"),
            "sample,time_min,total_area,logtau_lt_neg3,logtau_neg3_to_0,logtau_ge_0\n");
}

TEST(RunMatlabDrtCommand, RefusesAnEmptyRequestWithoutAnyEvent) {
  auto sub = shell::EventHub::global().subscribe();
  EXPECT_EQ(answer(call("run_matlab_drt",
                        R"({"req":{"spectra":[],"output_dir":"/nowhere","matlab_exe":"m","drttools_dir":"t",)"
                        R"("matlab_bridge_dir":"b"}})")),
            "ERR: 没有提供待分析的阻抗谱图。");
  EXPECT_TRUE(progress_events(*sub).empty());
  shell::EventHub::global().unsubscribe(sub);
  EXPECT_FALSE(fs::exists("/nowhere"));
}

TEST(FindMatlab, SearchesTheWindowsPlacesDriveByDrive) {
  TempDir dir;
  const fs::path d = dir.path();
  auto touch = [](const fs::path& p) { kelvora::bridges::testing::write_file(p, ""); };
  // Drive folders standing in for D:\, C:\ and E:\.
  touch(d / "D1" / "Program Files" / "MATLAB" / "R2023a" / "bin" / "matlab.exe");
  touch(d / "C1" / "Program Files" / "MATLAB" / "R2024b" / "bin" / "matlab.exe");
  touch(d / "C2" / "Program Files" / "MATLAB" / "R2023b" / "bin" / "matlab.exe");
  touch(d / "C2" / "Program Files" / "MATLAB" / "R2024a" / "bin" / "matlab.exe");
  touch(d / "C3" / "Program Files" / "MATLAB" / "R2024b" / "bin" / "matlab.exe");
  touch(d / "C3" / "MATLAB" / "bin" / "matlab.exe");
  touch(d / "C4" / "Program Files" / "Polyspace" / "R2021a" / "bin" / "matlab.exe");
  touch(d / "C4" / "Matlabs" / "R2020a" / "bin" / "matlab.exe");
  touch(d / "E1" / "MATLAB" / "R2022a" / "bin" / "matlab");  // a Linux name on a drive is not matlab.exe
  struct Case {
    const char* label;
    std::vector<fs::path> drives;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"D before C, whatever the release", {d / "D1", d / "C1"}, "D1/Program Files/MATLAB/R2023a/bin/matlab.exe"},
      {"newest release of a drive", {d / "C2"}, "C2/Program Files/MATLAB/R2024a/bin/matlab.exe"},
      {"the fixed folder before any release", {d / "C3"}, "C3/MATLAB/bin/matlab.exe"},
      {"Matlabs releases before Polyspace", {d / "C4"}, "C4/Matlabs/R2020a/bin/matlab.exe"},
      {"nothing on the drive", {d / "E1"}, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<fs::path> found = commands::find_matlab_exe(commands::MatlabSearchEnv{}, c.drives);
    EXPECT_EQ(found ? fs::relative(*found, d).string() : "none", c.expected);
  }
  // The installation roots of Linux come before the drives.
  touch(d / "usr" / "MATLAB" / "R2019a" / "bin" / "matlab");
  commands::MatlabSearchEnv env;
  env.install_roots = {d / "usr"};
  EXPECT_EQ(commands::find_matlab_exe(env, {d / "C1"}), d / "usr" / "MATLAB" / "R2019a" / "bin" / "matlab");
}

}  // namespace
}  // namespace nerovix
