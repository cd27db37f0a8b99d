#include "eis_import/quality.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kelvora {

std::vector<double> collect_finite(const std::vector<double>& values) {
  std::vector<double> out;
  out.reserve(values.size());
  for (double v : values)
    if (std::isfinite(v)) out.push_back(v);
  return out;
}

double median(const std::vector<double>& values) {
  std::vector<double> v = collect_finite(values);
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  const std::size_t n = v.size();
  if (n % 2 == 1) return v[n / 2];
  return (v[n / 2 - 1] + v[n / 2]) * 0.5;
}

double scaled_mad(const std::vector<double>& values) {
  const double m = median(values);
  std::vector<double> dev;
  dev.reserve(values.size());
  for (double v : values)
    if (std::isfinite(v)) dev.push_back(std::fabs(v - m));
  if (dev.empty()) return 0.0;
  return median(dev) * 1.4826;
}

namespace {

std::size_t point_count(const SpectrumData& s) {
  return std::min({s.freq_hz.size(), s.z_real_ohm.size(), s.z_imag_ohm.size()});
}

bool all_finite_prefix(const SpectrumData& s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(s.freq_hz[i]) || !std::isfinite(s.z_real_ohm[i]) ||
        !std::isfinite(s.z_imag_ohm[i]))
      return false;
  return true;
}

// A divisor kept at least 1e-30 in size, with its sign (a zero counts as positive).
double guard_divisor(double d) {
  if (std::fabs(d) >= 1e-30) return d;
  return d < 0.0 ? -1e-30 : 1e-30;
}

}  // namespace

std::vector<std::size_t> screen_outliers(const SpectrumData& spectrum) {
  const std::size_t n = point_count(spectrum);
  if (n < 7 || !all_finite_prefix(spectrum, n)) return {};
  std::vector<double> s(n), x(n), g(n);
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = -spectrum.z_imag_ohm[i];
    x[i] = spectrum.z_real_ohm[i];
    g[i] = std::log10(std::max(spectrum.freq_hz[i], 1e-30));
  }
  // A: |s[i−1] − 2 s[i] + s[i+1]|.
  std::vector<double> A(n, 0.0), B(n, 0.0), C(n, 0.0);
  for (std::size_t i = 1; i + 1 < n; ++i) A[i] = std::fabs(s[i - 1] - 2.0 * s[i] + s[i + 1]);
  // B: |θ[i] − θ[i−1]| with θ[i] = atan2(s[i+1] − s[i], x[i+1] − x[i]), not wrapped.
  std::vector<double> theta(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) theta[i] = std::atan2(s[i + 1] - s[i], x[i + 1] - x[i]);
  for (std::size_t i = 1; i + 1 < n; ++i) B[i] = std::fabs(theta[i] - theta[i - 1]);
  // C: curvature of d = ds/dlog10 f (one-sided at the ends, central inside).
  std::vector<double> d(n);
  d[0] = (s[1] - s[0]) / guard_divisor(g[1] - g[0]);
  for (std::size_t i = 1; i + 1 < n; ++i)
    d[i] = (s[i + 1] - s[i - 1]) / guard_divisor(g[i + 1] - g[i - 1]);
  d[n - 1] = (s[n - 1] - s[n - 2]) / guard_divisor(g[n - 1] - g[n - 2]);
  for (std::size_t i = 1; i + 1 < n; ++i) C[i] = std::fabs(d[i - 1] - 2.0 * d[i] + d[i + 1]);

  // T = median(F) + k·max(scaled_mad(F), 1e-12).
  const auto threshold = [](const std::vector<double>& F, double k) {
    return median(F) + k * std::max(scaled_mad(F), 1e-12);
  };
  const double ta = threshold(A, 6.0), tb = threshold(B, 6.0), tc = threshold(C, 7.0);
  std::vector<std::size_t> out;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const int votes = (A[i] > ta) + (B[i] > tb) + (C[i] > tc);
    if (votes >= 2) out.push_back(i);
  }
  return out;
}

QualityReport assess_spectrum_quality(const SpectrumData& spectrum) {
  QualityReport report;
  report.kk_status = "not_run";
  report.kk_message = "KK/Z-HIT 未执行。";
  const auto& f = spectrum.freq_hz;
  const auto& re = spectrum.z_real_ohm;
  const auto& im = spectrum.z_imag_ohm;
  const std::size_t n = point_count(spectrum);
  const auto add = [&](const char* severity, std::string message) {
    report.issues.push_back(QualityIssue{severity, std::move(message)});
  };

  if (n < 8) add("error", "数据点过少，无法稳定拟合。");
  if (f.size() != re.size() || f.size() != im.size()) add("error", "阻抗谱频率、实部与虚部数组长度不一致。");
  const bool finite = all_finite_prefix(spectrum, n);
  if (!finite) add("error", "谱图中存在非有限值。");
  if (std::any_of(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n), [](double v) { return v <= 0.0; }))
    add("error", "频率必须为正值。");
  bool rising = false;
  for (std::size_t i = 1; i < n && !rising; ++i) rising = f[i] >= f[i - 1];  // NaN pairs compare false
  if (rising) add("warning", "频率序列不是严格降序。");
  if (n >= 2) {
    std::vector<double> sorted;
    sorted.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      if (std::isfinite(f[i])) sorted.push_back(f[i]);
    std::sort(sorted.begin(), sorted.end(),
              [](double a, double b) { return std::strong_order(a, b) < 0; });
    bool duplicate = false;
    for (std::size_t i = 1; i < sorted.size() && !duplicate; ++i) {
      const double a = sorted[i - 1], b = sorted[i];
      duplicate = std::fabs(b - a) <= std::max({std::fabs(a), std::fabs(b), 1.0}) * 1e-12;
    }
    if (duplicate) add("warning", "检测到重复频点。");
  }
  if (std::any_of(re.begin(), re.begin() + static_cast<std::ptrdiff_t>(n), [](double v) { return v < 0.0; }))
    add("warning", "检测到负实部阻抗。");
  if (n >= 1 && im[0] > 0.0) add("info", "高频端虚部起点高于零。");
  if (finite) {
    report.suspected_outlier_indices = screen_outliers(spectrum);
    if (!report.suspected_outlier_indices.empty())
      add("warning", "检测到 " + std::to_string(report.suspected_outlier_indices.size()) + " 个可能异常点。");
  }

  const auto has = [&](std::string_view severity) {
    return std::any_of(report.issues.begin(), report.issues.end(),
                       [&](const QualityIssue& i) { return i.severity == severity; });
  };
  report.status = has("error") ? "fail" : has("warning") ? "warn" : "pass";
  return report;
}

}  // namespace kelvora
