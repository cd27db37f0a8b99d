// Quality checks, outlier screen and robust statistics.
#include "eis_import/quality.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/synth.h"

namespace kelvora {
namespace {

using testing::log_grid_desc;
using testing::rc;
using testing::spectrum_of;

SpectrumData clean(std::size_t n = 41) {
  SpectrumData s = spectrum_of(log_grid_desc(5, -1, 10), [](double f) { return 10.0 + rc(f, 100.0, 1e-3); });
  for (auto* v : {&s.freq_hz, &s.z_real_ohm, &s.z_imag_ohm, &s.z_mod_ohm, &s.phase_deg}) v->resize(n);
  return s;
}

std::vector<std::string> messages(const QualityReport& r) {
  std::vector<std::string> out;
  for (const auto& i : r.issues) out.push_back(i.severity + " " + i.message);
  return out;
}

TEST(Quality, CleanSpectrumPasses) {
  const QualityReport r = assess_spectrum_quality(clean());
  EXPECT_EQ(r.status, "pass");
  EXPECT_TRUE(r.issues.empty());
  EXPECT_EQ(r.kk_status, "not_run");
  EXPECT_EQ(r.kk_message, "KK/Z-HIT 未执行。");
  EXPECT_TRUE(r.suspected_outlier_indices.empty());
}

TEST(Quality, Checks) {
  struct Case {
    const char* name;
    std::function<void(SpectrumData&)> spoil;
    std::string status;
    std::vector<std::string> issues;
  };
  const std::vector<Case> cases = {
      {"empty", [](SpectrumData& s) { s = SpectrumData{}; }, "fail", {"error 数据点过少，无法稳定拟合。"}},
      {"five points", [](SpectrumData& s) { s = clean(5); }, "fail", {"error 数据点过少，无法稳定拟合。"}},
      {"20/20/19 entries", [](SpectrumData& s) { s = clean(20); s.z_imag_ohm.pop_back(); }, "fail",
       {"error 阻抗谱频率、实部与虚部数组长度不一致。"}},
      {"NaN in Z''", [](SpectrumData& s) { s.z_imag_ohm[10] = NAN; }, "fail", {"error 谱图中存在非有限值。"}},
      {"zero frequency", [](SpectrumData& s) { s.freq_hz.back() = 0.0; }, "fail", {"error 频率必须为正值。"}},
      {"rising sweep", [](SpectrumData& s) {
         std::reverse(s.freq_hz.begin(), s.freq_hz.end());
         std::reverse(s.z_real_ohm.begin(), s.z_real_ohm.end());
         std::reverse(s.z_imag_ohm.begin(), s.z_imag_ohm.end());
       }, "warn", {"warning 频率序列不是严格降序。"}},
      {"near-duplicate at 1000 Hz", [](SpectrumData& s) {
         s.freq_hz = std::vector<double>(s.freq_hz.size());
         for (std::size_t i = 0; i < s.freq_hz.size(); ++i) s.freq_hz[i] = 1e6 / std::pow(1.5, i);
         s.freq_hz[0] = 1000 + 1e-10;  // out of order and a duplicate of the 1000 below
         s.freq_hz[20] = 1000;
       }, "warn", {"warning 频率序列不是严格降序。", "warning 检测到重复频点。"}},
      {"near-duplicate below 1 Hz", [](SpectrumData& s) {
         s.freq_hz[40] = 0.5;
         s.freq_hz[39] = 0.5 + 5e-13;
       }, "warn", {"warning 检测到重复频点。"}},
      {"negative Z'", [](SpectrumData& s) { s.z_real_ohm[3] = -1.0; }, "warn", {"warning 检测到负实部阻抗。"}},
      {"first Z'' positive", [](SpectrumData& s) { s.z_imag_ohm[0] = 0.5; }, "pass", {"info 高频端虚部起点高于零。"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpectrumData s = clean();
    c.spoil(s);
    const QualityReport r = assess_spectrum_quality(s);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(messages(r), c.issues);
    EXPECT_EQ(r.kk_status, "not_run");
  }
  // 0.5 and 0.5 + 5e-12 are no duplicates (tolerance 1e-12 there).
  SpectrumData s = clean();
  s.freq_hz[40] = 0.5;
  s.freq_hz[39] = 0.5 + 5e-12;
  EXPECT_EQ(assess_spectrum_quality(s).status, "pass");
}

TEST(Quality, OutlierScreenOnAStraightLine) {
  // Z' = i, −Z'' = i, 60 points in falling frequency: nothing stands out. Raising −Z'' of
  // point 30 by 5 makes the curvature and the turning angle jump at 29, 30 and 31.
  SpectrumData s;
  for (int i = 0; i < 60; ++i) {
    s.freq_hz.push_back(1e5 * std::pow(10.0, -i / 10.0));
    s.z_real_ohm.push_back(i);
    s.z_imag_ohm.push_back(-i);
  }
  EXPECT_TRUE(screen_outliers(s).empty());
  EXPECT_EQ(assess_spectrum_quality(s).status, "pass");
  s.z_imag_ohm[30] -= 5.0;
  EXPECT_EQ(screen_outliers(s), (std::vector<std::size_t>{29, 30, 31}));
  const QualityReport r = assess_spectrum_quality(s);
  EXPECT_EQ(r.suspected_outlier_indices, (std::vector<std::size_t>{29, 30, 31}));
  EXPECT_EQ(messages(r), (std::vector<std::string>{"warning 检测到 3 个可能异常点。"}));
  EXPECT_EQ(r.status, "warn");
}

TEST(Quality, ScreenRunsDespiteErrorsButNotOnNonFiniteValues) {
  // Seven points: the too-few error, yet the screen runs (it needs 7).
  SpectrumData seven;
  for (int i = 0; i < 7; ++i) {
    seven.freq_hz.push_back(1000.0 / (i + 1));
    seven.z_real_ohm.push_back(i);
    seven.z_imag_ohm.push_back(i == 3 ? -20.0 : -i);
  }
  QualityReport r = assess_spectrum_quality(seven);
  EXPECT_EQ(r.status, "fail");
  EXPECT_FALSE(r.suspected_outlier_indices.empty());
  // A NaN: no screen, no outlier issue.
  SpectrumData s = clean();
  s.z_imag_ohm[25] *= 1.3;
  s.z_real_ohm[2] = INFINITY;
  r = assess_spectrum_quality(s);
  EXPECT_TRUE(r.suspected_outlier_indices.empty());
  EXPECT_EQ(messages(r), (std::vector<std::string>{"error 谱图中存在非有限值。"}));
}

TEST(RobustStatistics, MedianAndScaledMad) {
  EXPECT_EQ(median({3, NAN, 1}), 2.0);
  EXPECT_EQ(median({}), 0.0);
  EXPECT_EQ(median({NAN, INFINITY}), 0.0);
  EXPECT_EQ(median({5, 1, 3}), 3.0);
  EXPECT_DOUBLE_EQ(scaled_mad({1, 2, 3, 4, 100}), 1.4826);
  EXPECT_EQ(scaled_mad({}), 0.0);
  EXPECT_EQ(collect_finite({1, NAN, -INFINITY, 2}), (std::vector<double>{1, 2}));
}

}  // namespace
}  // namespace kelvora
