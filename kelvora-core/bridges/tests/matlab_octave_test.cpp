// The bridge function kelvora_batch_drt.m run for real, in GNU Octave standing in for MATLAB, on
// the published DRTtools toolbox: every option of a request must reach the toolbox, and the curves
// read back must show the relaxations of a circuit with known elements. A copy of the toolbox with
// one file replaced stands for a toolbox that misbehaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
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
using bt::ScopedEnv;
using bt::TempDir;

constexpr double kTwoPi = 6.283185307179586;

// R0 + jωL + 20 Ω ‖ (τ 0.1 ms) + 40 Ω ‖ (τ 0.1 s), ten frequencies per decade from 100 kHz to 10 mHz.
constexpr double kR0 = 5.0, kL = 2e-6;
SpectrumData two_arc_spectrum(const std::string& path, double series_l) {
  std::vector<double> f, re, im;
  for (int k = 0; k <= 70; ++k) {
    const double fr = std::pow(10.0, 5.0 - 0.1 * k);
    const double w = kTwoPi * fr;
    const std::complex<double> j(0, 1);
    const std::complex<double> z = kR0 + j * w * series_l + 20.0 / (1.0 + j * w * 1e-4) + 40.0 / (1.0 + j * w * 1e-1);
    f.push_back(fr);
    re.push_back(z.real());
    im.push_back(z.imag());
  }
  return make_spectrum(path, f, re, im);
}

MatlabDrtSettings octave_settings(const fs::path& exe) {
  MatlabDrtSettings s;
  s.matlab_exe = exe.string();
  s.drttools_dir = bt::drttools_fixture_dir().string();
  s.matlab_bridge_dir = bt::matlab_bridge_source_dir().string();
  return s;
}

// The number after "{key}, " on the line that starts with it in a result file; none when absent.
std::optional<double> preamble_value(const std::string& text, const std::string& key) {
  const std::string head = key + ", ";
  const std::size_t at = text.rfind(head, 0) == 0 ? 0 : text.find("\n" + head);
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(text.c_str() + at + (at == 0 ? 0 : 1) + head.size(), nullptr);
}

// Area of γ over ln τ between two log10 τ bounds.
double area_between(const MatlabDrtCurve& c, double lo, double hi) {
  double sum = 0;
  for (std::size_t i = 0; i < c.log10_tau.size(); ++i) {
    if (c.log10_tau[i] >= lo && c.log10_tau[i] < hi) sum += c.cell_area_ohm[i];
  }
  return sum;
}

// log10 τ of the largest γ between two bounds.
double peak_between(const MatlabDrtCurve& c, double lo, double hi) {
  double best = -1, at = NAN;
  for (std::size_t i = 0; i < c.log10_tau.size(); ++i) {
    if (c.log10_tau[i] >= lo && c.log10_tau[i] < hi && c.gamma_ohm[i] > best) {
      best = c.gamma_ohm[i];
      at = c.log10_tau[i];
    }
  }
  return at;
}

TEST(MatlabBridgeFunction, EveryOptionReachesTheToolboxAndTheCurvesShowTheKnownCircuit) {
  if (!bt::octave_installed()) GTEST_SKIP() << "GNU Octave is not installed";
  TempDir dir;
  const fs::path exe = bt::write_octave_matlab(dir.path());
  struct Case {
    const char* label;
    std::uint32_t drt_type = 1;
    const char* derivative = "1st-order";
    const char* data = "Combined Re-Im Data";
    std::uint32_t inductance = 1;
    const char* shape = "FWHM Coefficient";
    double coeff = 0.5;
    bool knows_r = true;
    double l_expected = 0;  // NaN: the data cannot tell
    bool ascending = false;  // the spectrum's points from low to high frequency
  };
  const std::vector<Case> cases = {
      {"γ over τ (defaults)"},
      // The other three layouts must give the same curve once read back: frequency is 1/(2πτ), g is γ/τ.
      {"γ over frequency", 2},
      {"g over τ", 3},
      {"g over frequency", 4},
      {"2nd-order derivative", 1, "2nd-order"},
      {"real part only", 1, "1st-order", "Re Data"},
      {"imaginary part only", 1, "1st-order", "Im Data", 1, "FWHM Coefficient", 0.5, false},
      {"series inductance fitted", 1, "1st-order", "Combined Re-Im Data", 2, "FWHM Coefficient", 0.5, true, kL},
      {"real part cannot tell the inductance", 1, "1st-order", "Re Data", 2, "FWHM Coefficient", 0.5, true, NAN},
      {"inductive points left out", 1, "1st-order", "Combined Re-Im Data", 3},
      // ε = 3.6 is about what the FWHM coefficient 0.5 gives at ten points per decade.
      {"shape factor", 1, "1st-order", "Combined Re-Im Data", 1, "Shape Factor", 3.6},
      {"points from low to high frequency", 1, "1st-order", "Combined Re-Im Data", 1, "FWHM Coefficient", 0.5, true, 0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MatlabDrtSettings s = octave_settings(exe);
    s.drt_type = c.drt_type;
    s.derivative_order = c.derivative;
    s.data_used = c.data;
    s.inductance_mode = c.inductance;
    s.shape_control = c.shape;
    s.coeff_value = c.coeff;
    EventLog log;
    std::vector<SpectrumData> spectra = {two_arc_spectrum("/lab/cell_SOC50.txt", kL)};
    if (c.ascending) {
      std::reverse(spectra[0].freq_hz.begin(), spectra[0].freq_hz.end());
      std::reverse(spectra[0].z_real_ohm.begin(), spectra[0].z_real_ohm.end());
      std::reverse(spectra[0].z_imag_ohm.begin(), spectra[0].z_imag_ohm.end());
    }
    Result<MatlabDrtRunResult> r =
        run_matlab_drt_batch(s, spectra, (dir.path() / "out").string(), "logtau", {-2.5}, 1, log.sink());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->return_code, 0) << r->stderr;
    ASSERT_EQ(r->curves.size(), 1u) << r->stderr;
    const MatlabDrtCurve& curve = r->curves[0];
    EXPECT_EQ(curve.file_label, "SOC50");
    EXPECT_NEAR(peak_between(curve, -6, -2.5), -4.0, 0.1);
    EXPECT_NEAR(peak_between(curve, -2.5, 3), -1.0, 0.1);
    EXPECT_NEAR(area_between(curve, -9, -2.5), 20.0, 1.0);
    EXPECT_NEAR(area_between(curve, -2.5, 9), 40.0, 2.0);

    const std::string text = read_file(r->output_files[0]);
    const std::optional<double> rs = preamble_value(text, "R");
    const std::optional<double> ls = preamble_value(text, "L");
    ASSERT_TRUE(rs && ls) << text.substr(0, 120);
    if (c.knows_r) {
      EXPECT_NEAR(*rs, kR0, 0.3);
    } else {
      EXPECT_TRUE(std::isnan(*rs)) << *rs;
    }
    if (std::isnan(c.l_expected)) {
      EXPECT_TRUE(std::isnan(*ls)) << *ls;
    } else {
      EXPECT_NEAR(*ls, c.l_expected, 0.15 * kL);
    }
  }
}

TEST(MatlabBridgeFunction, RefusesOptionsItDoesNotKnowBeforeTheToolboxIsReady) {
  if (!bt::octave_installed()) GTEST_SKIP() << "GNU Octave is not installed";
  TempDir dir;
  const fs::path exe = bt::write_octave_matlab(dir.path());
  struct Case {
    const char* label;
    void (*change)(MatlabDrtSettings&);
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"method", [](MatlabDrtSettings& s) { s.method = "bht"; }, "method must be one of \"simple\"; got \"bht\""},
      {"derivative order", [](MatlabDrtSettings& s) { s.derivative_order = "3rd-order"; },
       "derivative_order must be one of \"1st-order\", \"2nd-order\"; got \"3rd-order\""},
      {"DRT type", [](MatlabDrtSettings& s) { s.drt_type = 5; },
       "drt_type must be a whole number from 1 to 4, got \"5\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MatlabDrtSettings s = octave_settings(exe);
    c.change(s);
    EventLog log;
    Result<MatlabDrtRunResult> r = run_matlab_drt_batch(s, {two_arc_spectrum("/lab/a.txt", 0)},
                                                        (dir.path() / "out").string(), "logtau", {}, 1, log.sink());
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(r->return_code, 0);
    EXPECT_NE(r->stderr.find(c.reason), std::string::npos) << r->stderr;
    EXPECT_TRUE(log.events.empty());  // never ready
    EXPECT_TRUE(r->output_files.empty());
  }
}

TEST(MatlabBridgeFunction, AToolboxThatMisbehavesLeavesNoResultOrMeetsTheTimeLimit) {
  if (!bt::octave_installed()) GTEST_SKIP() << "GNU Octave is not installed";
  TempDir dir;
  const fs::path exe = bt::write_octave_matlab(dir.path());
  const std::vector<SpectrumData> spectra = {two_arc_spectrum("/lab/a.txt", 0), two_arc_spectrum("/lab/b.txt", 0)};

  // A mapping step that gives no finite DRT: both spectra are reported and the batch fails.
  MatlabDrtSettings s = octave_settings(exe);
  s.drttools_dir = bt::copy_drttools(dir.path() / "nan toolbox").string();
  bt::write_file(fs::path(s.drttools_dir) / "src" / "map_array_to_gamma.m",
                 "function [out_gamma, freq_fine] = map_array_to_gamma(freq_map, freq_coll, x, epsilon, rbf_type)\n"
                 "out_gamma = NaN(numel(freq_map), 1);\nfreq_fine = freq_map;\nend\n");
  EventLog log;
  Result<MatlabDrtRunResult> r =
      run_matlab_drt_batch(s, spectra, (dir.path() / "out").string(), "logtau", {}, 2, log.sink());
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(r->return_code, 0);
  for (const char* name : {"a.txt", "b.txt"}) {
    EXPECT_NE(r->stderr.find(std::string("kelvora_batch_drt: ") + name + ": the toolbox gave a DRT that is not finite"),
              std::string::npos)
        << r->stderr;
  }
  EXPECT_NE(r->stderr.find("none of the 2 spectra could be inverted"), std::string::npos) << r->stderr;
  EXPECT_TRUE(r->output_files.empty());
  EXPECT_EQ(log.events.size(), 3u);  // ready, then both spectra

  // A toolbox that never returns: the time limit ends Octave.
  ScopedEnv limit("VQX_MATLAB_TIMEOUT_SECS", "2");
  s.drttools_dir = bt::copy_drttools(dir.path() / "hanging toolbox").string();
  bt::write_file(fs::path(s.drttools_dir) / "src" / "compute_epsilon.m",
                 "function out_val = compute_epsilon(freq, coeff, rbf_type, shape_control)\n"
                 "while true\n  pause(0.05);\nend\nend\n");
  r = run_matlab_drt_batch(s, spectra, (dir.path() / "out").string(), "logtau", {}, 2, log.sink());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "MATLAB DRT 进程执行超时（超过 2.0 秒），已安全终止。");
}

}  // namespace
}  // namespace kelvora::bridges
