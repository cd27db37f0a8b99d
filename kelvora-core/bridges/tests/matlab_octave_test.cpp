// The bridge function kelvora_batch_drt.m run for real, in GNU Octave standing in for MATLAB, with
// a small stand-in of the toolbox solver (tests/drttools_standin): the curves it writes must show
// the relaxation of known RC circuits, read back by the DRT result reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "bridge_test_support.h"
#include "bridges/matlab_drt.h"

namespace kelvora::bridges {
namespace {

namespace fs = std::filesystem;
namespace bt = kelvora::bridges::testing;  // gtest's own stays ::testing
using bt::EventLog;
using bt::make_spectrum;
using bt::read_file;
using bt::TempDir;

constexpr double kTwoPi = 6.283185307179586;

bool octave_installed() { return fs::exists("/usr/bin/octave"); }

// "matlab -batch STATEMENT" as Octave runs it.
fs::path write_octave_matlab(const fs::path& dir) {
  const fs::path exe = dir / "bin" / "matlab";
  bt::write_file(exe,
                "#!/bin/sh\n"
                "[ \"$1\" = \"-batch\" ] && [ $# -eq 2 ] || { echo \"usage: matlab -batch STATEMENT\" >&2; exit 90; }\n"
                "exec /usr/bin/octave --no-gui --no-window-system --norc --quiet --eval \"$2\"\n");
  fs::permissions(exe, fs::perms::owner_all);
  return exe;
}

// R0 + R1 / (1 + jωτ) at ten frequencies per decade from 100 kHz down to 10 mHz.
SpectrumData rc_spectrum(const std::string& path, double r0, double r1, double tau_s) {
  std::vector<double> f, re, im;
  for (int k = 0; k <= 70; ++k) {
    const double fr = std::pow(10.0, 5.0 - 0.1 * k);
    const double wt = kTwoPi * fr * tau_s;
    f.push_back(fr);
    re.push_back(r0 + r1 / (1 + wt * wt));
    im.push_back(-r1 * wt / (1 + wt * wt));
  }
  return make_spectrum(path, f, re, im);
}

MatlabDrtSettings octave_settings(const fs::path& exe) {
  MatlabDrtSettings s;
  s.matlab_exe = exe.string();
  s.drttools_dir = std::string(NEROVIX_BRIDGE_TESTS_DIR) + "/drttools_standin";
  s.matlab_bridge_dir = std::string(NEROVIX_RESOURCES_DIR) + "/matlab_bridge";
  return s;
}

TEST(MatlabBridgeFunction, InvertsEachStagedSpectrumIntoResultFilesTheReaderAccepts) {
  if (!octave_installed()) GTEST_SKIP() << "GNU Octave is not installed";
  TempDir dir;
  const fs::path exe = write_octave_matlab(dir.path());
  struct Truth {
    double r1, log10_tau;
    const char* label;
  };
  const std::vector<Truth> truth = {{50.0, -3.0, "t30m"}, {20.0, -1.0, "t2h"}};
  const std::vector<SpectrumData> spectra = {
      rc_spectrum("/lab/cellA_t30m.txt", 10.0, 50.0, 1e-3),
      rc_spectrum("/lab/cellA_t2h.txt", 10.0, 20.0, 1e-1),
      make_spectrum("/lab/empty.txt", {}, {}, {}),  // no points: reported and skipped
  };
  EventLog log;
  Result<MatlabDrtRunResult> r = run_matlab_drt_batch(octave_settings(exe), spectra,
                                                      (dir.path() / "lab's runs").string(), "logtau", {-3.0, 0.0},
                                                      spectra.size(), log.sink());
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->return_code, 0) << r->stderr;
  EXPECT_NE(r->stderr.find("kelvora_batch_drt: empty.txt: fewer than 3 usable points"), std::string::npos)
      << r->stderr;

  // Ready, then the three staged files in name order.
  ASSERT_EQ(log.events.size(), 4u) << r->stdout;
  EXPECT_EQ(log.events[0].current, 0u);
  EXPECT_EQ(log.events[0].message, "MATLAB 引擎就绪，正在初始化 DRTtools 求解器…");
  EXPECT_EQ(log.events[1], (MatlabDrtProgress{1, 3, "cellA_t2h.txt", "MATLAB DRT 反演中 (1/3): cellA_t2h.txt"}));
  EXPECT_EQ(log.events[3].file_name, "empty.txt");

  ASSERT_EQ(r->output_files.size(), 2u);
  ASSERT_EQ(r->curves.size(), 2u);
  for (std::size_t k = 0; k < truth.size(); ++k) {
    SCOPED_TRACE(truth[k].label);
    const MatlabDrtCurve& c = r->curves[k];
    EXPECT_EQ(c.file_label, truth[k].label);
    // One RC element: a single DRT peak at its time constant holding its resistance.
    const auto peak = std::max_element(c.gamma_ohm.begin(), c.gamma_ohm.end()) - c.gamma_ohm.begin();
    EXPECT_NEAR(c.log10_tau[peak], truth[k].log10_tau, 0.1);
    const double area = std::accumulate(c.cell_area_ohm.begin(), c.cell_area_ohm.end(), 0.0);
    EXPECT_NEAR(area, truth[k].r1, 0.05 * truth[k].r1);
    // The preamble carries the series resistance.
    const std::string text = read_file(r->output_files[k]);
    ASSERT_EQ(text.rfind("L, ", 0), 0u) << text.substr(0, 80);
    const std::size_t rline = text.find("\r\nR, ");
    ASSERT_NE(rline, std::string::npos);
    EXPECT_NEAR(std::stod(text.substr(rline + 5)), 10.0, 0.5);
    EXPECT_NE(text.find("\r\ntau, gamma(tau)\r\n"), std::string::npos);
  }
  ASSERT_TRUE(r->workbook_path.has_value());
  EXPECT_TRUE(fs::is_regular_file(*r->workbook_path));
}

TEST(MatlabBridgeFunction, AMissingToolboxFailsTheBatchWithAReason) {
  if (!octave_installed()) GTEST_SKIP() << "GNU Octave is not installed";
  TempDir dir;
  MatlabDrtSettings s = octave_settings(write_octave_matlab(dir.path()));
  s.drttools_dir = (dir.path() / "no toolbox").string();
  EventLog log;
  Result<MatlabDrtRunResult> r =
      run_matlab_drt_batch(s, {rc_spectrum("/lab/a.txt", 1, 1, 1e-3)}, (dir.path() / "out").string(), "logtau",
                           {}, 1, log.sink());
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(r->return_code, 0);
  EXPECT_NE(r->stderr.find("DRTtools folder not found: " + s.drttools_dir), std::string::npos) << r->stderr;
  EXPECT_TRUE(log.events.empty());  // never ready
  EXPECT_TRUE(r->output_files.empty());
  EXPECT_EQ(r->workbook_path, std::nullopt);
}

}  // namespace
}  // namespace kelvora::bridges
