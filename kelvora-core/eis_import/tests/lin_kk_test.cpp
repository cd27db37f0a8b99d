// Lin-KK: verdicts on spectra whose Kramers–Kronig consistency is known analytically.
#include "eis_import/lin_kk.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/synth.h"

namespace kelvora {
namespace {

using testing::log_grid_desc;
using testing::rc;
using testing::spectrum_of;
using testing::zarc;

SpectrumData rc_spectrum() {
  return spectrum_of(log_grid_desc(5, -1, 10), [](double f) { return 10.0 + rc(f, 100.0, 1e-3); });
}

TEST(LinKk, KramersKronigConsistentSpectraPass) {
  struct Case {
    const char* name;
    SpectrumData spectrum;
  };
  const std::vector<Case> cases = {
      {"RC", rc_spectrum()},
      {"ZARC", spectrum_of(log_grid_desc(5, -1, 10),
                           [](double f) { return 10.0 + zarc(f, 50.0, 10e-3, 0.7); })},
      {"two RC", spectrum_of(log_grid_desc(5, -1, 10), [](double f) {
         return 10.0 + rc(f, 50.0, 1e-5) + rc(f, 100.0, 0.1);
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_lin_kk(c.spectrum, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, "pass") << r->message;
    EXPECT_LE(r->rms_residual_pct, 1.0);
    EXPECT_LE(r->max_residual_pct, 3.0);
    EXPECT_GT(r->mu_criterion, 0.85);
    EXPECT_GE(r->n_rc_elements, 4u);
    EXPECT_EQ(r->freq_hz.size(), 61u);
    EXPECT_EQ(r->residual_real_pct.size(), 61u);
    EXPECT_EQ(r->residual_imag_pct.size(), 61u);
    EXPECT_NE(r->message.find("Lin-KK 通过：RMS 残差"), std::string::npos);
  }
}

TEST(LinKk, DriftingSpectrumDoesNotPass) {
  // R and τ drift by 30 % over the sweep (time runs from high to low frequency): the points no
  // longer belong to one linear, time-invariant system.
  const auto freq = log_grid_desc(5, -1, 10);
  SpectrumData s = spectrum_of(freq, [](double) { return std::complex<double>(); });
  for (std::size_t i = 0; i < freq.size(); ++i) {
    const double drift = 1.0 + 0.3 * static_cast<double>(i) / static_cast<double>(freq.size() - 1);
    const auto z = 10.0 + rc(freq[i], 100.0 * drift, 1e-3 * drift);
    s.z_real_ohm[i] = z.real();
    s.z_imag_ohm[i] = z.imag();
  }
  const auto r = run_lin_kk(s, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(r->status, "pass") << r->message;
}

TEST(LinKk, NoisySpectrumResidualsMatchTheNoiseLevel) {
  // 0.5 % relative Gaussian noise on a ZARC: the residuals must reflect the noise (neither
  // swallowed by over-fitting nor inflated by under-fitting).
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 0.005);
  SpectrumData s = spectrum_of(log_grid_desc(5, -1, 10),
                               [](double f) { return 10.0 + zarc(f, 50.0, 10e-3, 0.7); });
  for (std::size_t i = 0; i < s.freq_hz.size(); ++i) {
    const double mod = std::hypot(s.z_real_ohm[i], s.z_imag_ohm[i]);
    s.z_real_ohm[i] += mod * noise(rng);
    s.z_imag_ohm[i] += mod * noise(rng);
  }
  const auto r = run_lin_kk(s, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, "pass") << r->message;
  EXPECT_GT(r->rms_residual_pct, 0.2);
  EXPECT_LT(r->rms_residual_pct, 0.7);
}

TEST(LinKk, PointSelection) {
  const SpectrumData base = rc_spectrum();  // 61 points, 100 kHz … 0.1 Hz
  struct Case {
    const char* name;
    std::optional<double> lo, hi;
    std::optional<std::vector<std::size_t>> excluded;
    std::size_t expected_points;  // 0: the fewer-than-8 error
  };
  const std::vector<Case> cases = {
      {"upper bound 0 ignored", std::nullopt, 0.0, std::nullopt, 61},
      {"negative upper bound ignored", std::nullopt, -5.0, std::nullopt, 61},
      {"lower bound 0 keeps all", 0.0, std::nullopt, std::nullopt, 61},
      {"window 1 Hz … 1 kHz", 1.0 - 1e-9, 1000.0 + 1e-9, std::nullopt, 31},
      {"lower above upper", 100.0, 10.0, std::nullopt, 0},
      {"indices beyond the spectrum", std::nullopt, std::nullopt, std::vector<std::size_t>{61, 1000}, 61},
      {"three excluded", std::nullopt, std::nullopt, std::vector<std::size_t>{0, 5, 60}, 58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_lin_kk(base, c.lo, c.hi, c.excluded);
    if (c.expected_points == 0) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "有效频点少于 8 个，无法执行线性 Kramers–Kronig 校验。");
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->freq_hz.size(), c.expected_points);
    }
  }
}

TEST(LinKk, UnusablePointsAreLeftOutAndIndicesReferToTheSpectrum) {
  // Ten points, one NaN and one zero frequency: 8 usable. Excluding index 9 (a usable point,
  // counted in the spectrum's own order) leaves 7.
  SpectrumData s = spectrum_of(log_grid_desc(4, -0.5, 2), [](double f) { return 10.0 + rc(f, 100.0, 1e-3); });
  ASSERT_EQ(s.freq_hz.size(), 10u);
  s.z_imag_ohm[2] = std::nan("");
  s.freq_hz[4] = 0.0;
  const auto eight = run_lin_kk(s, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(eight.ok()) << eight.error();
  EXPECT_EQ(eight->freq_hz.size(), 8u);
  EXPECT_LE(eight->n_rc_elements, 8u);
  for (double f : eight->freq_hz) EXPECT_GT(f, 0.0);
  const auto seven = run_lin_kk(s, std::nullopt, std::nullopt, std::vector<std::size_t>{9});
  ASSERT_FALSE(seven.ok());
  EXPECT_EQ(seven.error(), "有效频点少于 8 个，无法执行线性 Kramers–Kronig 校验。");
}

TEST(LinKk, RangeErrors) {
  SpectrumData huge = rc_spectrum();
  huge.z_real_ohm[3] = 1.5e308;
  huge.z_imag_ohm[3] = 1.5e308;  // |Z| overflows
  auto r = run_lin_kk(huge, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "阻抗模值或角频率超出有限浮点数范围，无法执行线性 Kramers–Kronig 校验。");

  SpectrumData tiny = rc_spectrum();
  // Positive subnormal frequencies: ω is finite and positive, 1/ω_min is not.
  for (std::size_t i = 0; i < tiny.freq_hz.size(); ++i)
    tiny.freq_hz[i] = 1e-310 * static_cast<double>(tiny.freq_hz.size() - i);
  r = run_lin_kk(tiny, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "特征弛豫时间尺度溢出，无法执行线性 Kramers–Kronig 校验。");
}

TEST(LinKk, VerdictTextsQuoteTheNumbers) {
  // A spectrum with a step in Z' halfway: no KK model follows it, the residuals are large.
  SpectrumData s = rc_spectrum();
  for (std::size_t i = 30; i < s.freq_hz.size(); ++i) s.z_real_ohm[i] += 40.0;
  const auto r = run_lin_kk(s, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->status, "fail");
  char expected[256];
  std::snprintf(expected, sizeof expected, "Lin-KK 未通过：RMS 残差 %.2f%%，最大残差 %.2f%%（M=%zu），",
                r->rms_residual_pct, r->max_residual_pct, r->n_rc_elements);
  EXPECT_EQ(r->message.rfind(expected, 0), 0u) << r->message;
  EXPECT_NE(r->message.find("谱图可能存在非稳态漂移或强噪声。"), std::string::npos);
}

TEST(LinKk, VerdictThresholdsAndTexts) {
  struct Case {
    double rms, max;
    const char* status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {0.8, 2.9, "pass", "Lin-KK 通过：RMS 残差 0.80%（M=12，μ=0.91），数据满足线性与因果稳态假设。"},
      {1.0, 3.0, "pass", "Lin-KK 通过：RMS 残差 1.00%（M=12，μ=0.91），数据满足线性与因果稳态假设。"},
      {0.8, 3.5, "warn", "Lin-KK 边缘警告：RMS 残差 0.80%，最大残差 3.50%（M=12，μ=0.91），低频或高频可能存在轻微漂移。"},
      {2.5, 9.0, "warn", "Lin-KK 边缘警告：RMS 残差 2.50%，最大残差 9.00%（M=12，μ=0.91），低频或高频可能存在轻微漂移。"},
      {2.51, 9.0, "fail", "Lin-KK 未通过：RMS 残差 2.51%，最大残差 9.00%（M=12），谱图可能存在非稳态漂移或强噪声。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rms << " " << c.max);
    const LinKkVerdict v = lin_kk_verdict(c.rms, c.max, 12, 0.9061);
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.message, c.message);
  }
}

TEST(LinKk, RelativeRms) {
  auto r = relative_rms({3.0}, {4.0}, 0, 1);
  ASSERT_TRUE(r.ok());
  EXPECT_NEAR(*r, std::sqrt(12.5), 1e-12);
  r = relative_rms({0.0, 0.0}, {0.0, 0.0}, 0, 2);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 0.0);
  // No intermediate overflow: values near the top of the double range.
  r = relative_rms({1e300, 1e300}, {1e300, 1e300}, 0, 2);
  ASSERT_TRUE(r.ok());
  EXPECT_NEAR(*r / 1e300, 1.0, 1e-12);
  r = relative_rms({1.0, std::nan("")}, {1.0, 1.0}, 0, 2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "阻抗残差出现非有限值，无法计算均方根。");
}

}  // namespace
}  // namespace kelvora
