/*
 * Turns measured impedance spectra into a distribution over log10 τ, one spectrum at a time or as
 * a batch. A solve selects the usable points, builds the fit system, takes λ and the solution from
 * the selection step, then evaluates that solution on an output grid and at the input frequencies,
 * and searches the grid for peaks. A batch first computes one τ range, so that its curves share a
 * grid. Locking a batch without a given λ takes two passes: a GCV scan per spectrum, then a solve
 * of every spectrum again at the median optimum. Input problems travel as error results, and the
 * two compute entry points also turn standard exceptions into such results.
 */
#include "drt/native_drt.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <unordered_map>

#include "drt/drt_system.h"
#include "eis_import/sweeps.h"
#include "drt/lambda_selection.h"
#include "drt/number_text.h"
#include "drt/parallel_chunks.h"
#include "drt/peaks.h"
#include "drt/short_label.h"

namespace kelvora::drt {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr const char* kWorkerFailureText = "原生 DRT 并行线程执行异常";
// An unexpected failure on the calling thread (no worker involved), followed by its reason.
constexpr const char* kUnexpectedFailurePrefix = "原生 DRT 计算异常: ";

// Own range of a spectrum from its highest and lowest kept frequency, snapped outward to half
// decades and extended by at least half a decade beyond the basis centres.
double range_lower(double f_max) {
  // Since log10(2π) ≈ 0.798 exceeds 0.5, the 2π term decides here. For f_max = 1e5 Hz it is
  // -5.798; doubled and floored that gives -12, so the range starts at -6.0.
  return std::floor(2.0 * std::min(std::log10(1.0 / (kTwoPi * f_max)), std::log10(1.0 / f_max) - 0.5)) / 2.0;
}
double range_upper(double f_min) {
  // Here the half-decade term decides, because dividing by 2π moves the other one down. For f_min
  // = 0.02 Hz, 1.699 + 0.5 = 2.199; doubled and rounded up that gives 5, so the range ends at 2.5.
  return std::ceil(2.0 * std::max(std::log10(1.0 / (kTwoPi * f_min)), std::log10(1.0 / f_min) + 0.5)) / 2.0;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The lead byte fixes the sequence length; 0 marks a stray continuation byte or an invalid
    // lead such as 0xF8.
    std::size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // Strips the length marker from the lead byte: the mask is 0x1F for two bytes, 0x0F for three
    // and 0x07 for four.
    std::uint32_t cp = len == 1 ? b0 : b0 & (0x7Fu >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    // Smallest code point that needs each length. Anything below it is an overlong form, such as
    // C0 80, which decodes to 0 although two bytes must encode at least 0x80.
    static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// File stem of a path: the last component (either separator, trailing ones ignored) without
// its last extension; a leading dot does not start an extension. None for "", ".", "..".
std::optional<std::string> file_stem(std::string_view path) {
  // Example: "data/run.01.csv/" loses the trailing slash, yields the name "run.01.csv" and returns
  // "run.01".
  std::size_t end = path.size();
  while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
  std::size_t begin = end;
  while (begin > 0 && path[begin - 1] != '/' && path[begin - 1] != '\\') --begin;
  const std::string_view name = path.substr(begin, end - begin);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

// Scaled sum of squares (LAPACK nrm2 style): Σ v² = scale²·ssq without overflow.
struct ScaledSumSquares {
  // A scale of 0 means that nothing nonzero was added yet. The starting ssq of 1 then has no
  // effect, because the first value multiplies it by (0/a)² and an empty sum returns 0·1.
  double scale = 0.0;
  double ssq = 1.0;
  void add(double v) {
    if (v == 0.0) return;
    const double a = std::abs(v);
    // A new largest value becomes the scale and the old sum is re-expressed in it, so the squared
    // ratios stay at or below 1. Adding 3 and then 4 gives ssq = 1 + 9/16 = 1.5625 at scale 4,
    // hence a root of 4·1.25 = 5.
    if (scale < a) {
      ssq = 1.0 + ssq * (scale / a) * (scale / a);
      scale = a;
    } else {
      ssq += (a / scale) * (a / scale);
    }
  }
  double sqrt_sum() const { return scale * std::sqrt(ssq); }
};

}  // namespace

std::string drt_file_label(const std::string& file_path) {
  const std::optional<std::string> stem = file_stem(file_path);
  // A stem that is not valid UTF-8 gets the same fallback as a missing one, so broken bytes do not
  // reach the result's label.
  if (!stem || !valid_utf8(*stem)) return "spectrum";
  return short_spectrum_label(*stem);
}

bool is_lock_mode(const std::optional<std::string>& lambda_mode) {
  if (!lambda_mode) return false;
  const std::string m = trim_lower_ascii(*lambda_mode);
  return m == "locked" || m == "batch_locked" || m == "batch-locked";
}

std::size_t available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask is asked first because it respects a process pinned to a few cores, where
  // the hardware count would start too many workers. The call can fail, for example when the
  // kernel's mask is larger than cpu_set_t.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned hc = std::thread::hardware_concurrency();
  return hc > 0 ? hc : 4;
}

Result<double> native_drt_relative_rms(const std::vector<double>& zr, const std::vector<double>& zi,
                                       const std::vector<double>& mr, const std::vector<double>& mi) {
  // Vectors of unequal length are compared over their common prefix.
  const std::size_t n = std::min({zr.size(), zi.size(), mr.size(), mi.size()});
  ScaledSumSquares acc;
  for (std::size_t i = 0; i < n; ++i) {
    // The floor keeps the division finite for a point at or near zero impedance. With Z = 3 - 4i
    // the modulus is 5, so an error of 0.05 in the real part counts as 0.01.
    const double mod = std::max(std::sqrt(zr[i] * zr[i] + zi[i] * zi[i]), 1e-6);
    const double r = (mr[i] - zr[i]) / mod;
    const double s = (mi[i] - zi[i]) / mod;
    // Must come before the accumulator, where a NaN would spread into the sum and an infinity
    // would spoil the scale.
    if (!std::isfinite(r) || !std::isfinite(s)) return Err("阻抗残差出现非有限值，无法计算均方根。");
    acc.add(r);
    acc.add(s);
  }
  if (n == 0) return 0.0;
  return acc.sqrt_sum() / std::sqrt(2.0 * static_cast<double>(n));
}

Result<NativeDrtResult> solve_native_drt(const SpectrumData& spectrum, const NativeDrtOptions& options,
                                         std::optional<TauRange> batch_range) {
  const Result<std::uint32_t> mode_r = normalize_inductance_mode(options.inductance_mode);
  if (!mode_r.ok()) return Err(mode_r.error());
  const std::uint32_t mode = *mode_r;

  Result<DrtPoints> pts_r = select_drt_points(spectrum.freq_hz, spectrum.z_real_ohm, spectrum.z_imag_ohm, mode);
  if (!pts_r.ok()) return Err(pts_r.error());
  const DrtSystem sys = build_drt_system(std::move(pts_r).value(), options.fwhm_coeff, mode);
  // The points were moved into the system, so from here on the kept frequencies are read from
  // there; this reference is valid as long as sys lives. The code below relies on their descending
  // order, with the highest frequency in front.
  const std::vector<double>& f = sys.points.freq_hz;
  const std::size_t n = sys.n;

  Result<LambdaSelection> sel_r = select_lambda_and_solve(sys, options);
  if (!sel_r.ok()) return Err(sel_r.error());
  LambdaSelection sel = std::move(sel_r).value();
  const std::vector<double>& x = sel.x;
  // The solution vector holds the basis coefficients from index k0 onward and the series
  // resistance just before them. In mode 2 its first entry is the inductance multiplied by s_l,
  // which the next line divides out again.
  const double rs = x[sys.k0 - 1];
  const double l_henry = mode == 2 ? x[0] / sys.s_l : 0.0;
  // Points into sel.x, which must therefore stay in place until the residual is done; the moves
  // below take other members of sel.
  const double* c = x.data() + sys.k0;

  NativeDrtResult out;
  out.file_label = drt_file_label(spectrum.metadata.file_path) + sweep_label_suffix(spectrum.metadata);
  out.lambda_used = sel.lambda_used;
  out.lambda_source = std::move(sel.lambda_source);
  out.lambda_scan = std::move(sel.lambda_scan);
  out.selection_warning = std::move(sel.selection_warning);
  out.rs_ohm = rs;
  out.l_henry = l_henry;
  out.inductance_mode = mode;
  out.valid_log10_tau_min = std::log10(1.0 / (kTwoPi * f.front()));
  out.valid_log10_tau_max = std::log10(1.0 / (kTwoPi * f.back()));

  // Output grid.
  const double lower = batch_range ? batch_range->first : range_lower(f.front());
  const double upper = batch_range ? batch_range->second : range_upper(f.back());
  // The density is clamped to 10…80 points per decade before doubling, so high precision reaches
  // 160 at most.
  double q = static_cast<double>(std::min<std::uint32_t>(std::max<std::uint32_t>(options.points_per_decade, 10), 80));
  if (options.high_precision) q *= 2.0;
  // A range from -6 to 2.5 at 20 points per decade gives 8.5·20 + 1 = 171 points, both ends
  // included.
  const double raw_count = std::round(std::max(upper - lower, 1.0) * q) + 1.0;
  // Clamping happens in floating point, before the conversion to an integer. The lower limit of 80
  // also keeps the divisor ng - 1 below from becoming zero.
  const std::size_t ng = static_cast<std::size_t>(std::min(std::max(raw_count, 80.0), 2400.0));
  out.log10_tau.resize(ng);
  out.tau_s.resize(ng);
  out.gamma_ohm.resize(ng);
  std::vector<double> ln_tau_m(n);
  // Basis centres lie at τ = 1/f, whereas the valid window above uses 1/(2πf). The centres
  // therefore sit about 0.8 decade higher, which is why the upper end of the range needs the extra
  // half decade.
  for (std::size_t m = 0; m < n; ++m) ln_tau_m[m] = std::log(1.0 / f[m]);
  const double eps = sys.epsilon;
  for (std::size_t j = 0; j < ng; ++j) {
    const double xj = lower + (upper - lower) * static_cast<double>(j) / static_cast<double>(ng - 1);
    const double tau = std::pow(10.0, xj);
    const double ln_tau = std::log(tau);
    double gamma = 0.0;
    for (std::size_t m = 0; m < n; ++m) {
      if (!(c[m] > 0.0)) continue;
      const double u = eps * (ln_tau - ln_tau_m[m]);
      // At the cutoff the Gaussian is already exp(-64), about 1.6e-28, so distant bases are
      // skipped without visible effect on the curve.
      if (std::abs(u) < 8.0) gamma += c[m] * std::exp(-u * u);
    }
    out.log10_tau[j] = xj;
    out.tau_s[j] = tau;
    out.gamma_ohm[j] = std::max(0.0, gamma);
  }

  // Model impedance at every entry of freq_hz (also those not used in the fit).
  const std::size_t n_freq = spectrum.freq_hz.size();
  // Both vectors keep the length and indexing of freq_hz. Entries whose frequency is not finite
  // and positive stay NaN, and the batch code later counts the finite ones.
  out.pred_real_ohm.assign(n_freq, std::numeric_limits<double>::quiet_NaN());
  out.pred_imag_ohm.assign(n_freq, std::numeric_limits<double>::quiet_NaN());
  // On a log-uniform sweep the ratios ω/f_m repeat across (frequency, basis) pairs, so each
  // distinct t = ln(ω/f_m), rounded to a 1e-12 step, is integrated once; over such a step the
  // kernels change by about 1e-12 relative.
  std::unordered_map<long long, std::pair<double, double>> kernel_cache;
  const auto kernel_at = [&](double t, double& re, double& im) {
    // Below 1e6 the scaled key stays under 1e18 and fits a long long. The negated comparison also
    // sends NaN down the direct path, since llround has no defined result for it.
    if (!(std::abs(t) < 1e6)) {
      drt_kernel(t, eps, re, im);
      return;
    }
    const long long key = std::llround(t * 1e12);
    const auto [it, fresh] = kernel_cache.try_emplace(key);
    // The kernel is computed at the rounded t, not at the caller's, so a cached value does not
    // depend on which pair asked first. On a log-uniform sweep of 61 frequencies, 3721 pairs share
    // about 121 ratios.
    if (fresh) drt_kernel(static_cast<double>(key) * 1e-12, eps, it->second.first, it->second.second);
    re = it->second.first;
    im = it->second.second;
  };
  for (std::size_t i = 0; i < n_freq; ++i) {
    const double fi = spectrum.freq_hz[i];
    if (!std::isfinite(fi) || !(fi > 0.0)) continue;
    const double omega = kTwoPi * fi;
    double zr = rs;
    double zi = mode == 2 ? omega * l_henry : 0.0;
    for (std::size_t m = 0; m < n; ++m) {
      if (c[m] == 0.0) continue;
      double re = 0.0;
      double im = 0.0;
      // The basis is centred at 1/f_m while the impedance depends on ω, so even the pair with
      // equal frequencies has t = ln(2π), not 0.
      kernel_at(std::log(omega / f[m]), re, im);
      zr += c[m] * re;
      zi += c[m] * im;
    }
    out.pred_real_ohm[i] = zr;
    out.pred_imag_ohm[i] = zi;
  }

  // Relative residual over the kept points, from the fit matrices.
  std::vector<double> model_re(n), model_im(n);
  for (std::size_t i = 0; i < n; ++i) {
    double zr = rs;
    double zi = mode == 2 ? kTwoPi * f[i] * l_henry : 0.0;
    // The matrices are stored by rows, n entries per kept frequency. They cover just the Gaussian
    // bases, so resistance and inductance are added separately above.
    const double* are = sys.a_re.data() + i * n;
    const double* aim = sys.a_im.data() + i * n;
    for (std::size_t m = 0; m < n; ++m) {
      zr += are[m] * c[m];
      zi += aim[m] * c[m];
    }
    model_re[i] = zr;
    model_im[i] = zi;
  }
  const Result<double> rms = native_drt_relative_rms(sys.points.z_real_ohm, sys.points.z_imag_ohm, model_re, model_im);
  if (!rms.ok()) return Err(rms.error());
  out.rms_rel_residual_pct = 100.0 * *rms;
  // Scaling to percent can overflow even when the fraction itself was finite.
  if (!std::isfinite(out.rms_rel_residual_pct)) return Err("DRT 相对残差超出数值范围。");

  DrtPeaks peaks = find_drt_peaks(out.log10_tau, out.tau_s, out.gamma_ohm, out.valid_log10_tau_min,
                                  out.valid_log10_tau_max, eps);
  out.peaks = std::move(peaks.physical);
  out.boundary_peaks = std::move(peaks.boundary);
  return out;
}

std::optional<TauRange> batch_tau_range(const std::vector<SpectrumData>& spectra, std::uint32_t inductance_mode) {
  double lower = std::numeric_limits<double>::infinity();
  double upper = -std::numeric_limits<double>::infinity();
  for (const SpectrumData& s : spectra) {
    // A point needs all three values, so entries beyond the shortest vector do not count.
    const std::size_t len = std::min({s.freq_hz.size(), s.z_real_ohm.size(), s.z_imag_ohm.size()});
    double f_max = -std::numeric_limits<double>::infinity();
    double f_min = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < len; ++i) {
      const double f = s.freq_hz[i];
      if (!std::isfinite(f) || !std::isfinite(s.z_real_ohm[i]) || !std::isfinite(s.z_imag_ohm[i]) || !(f > 0.0)) {
        continue;
      }
      // In mode 3, points with a positive imaginary part are left out, so they cannot widen the
      // shared range.
      if (inductance_mode == 3 && s.z_imag_ohm[i] > 0.0) continue;
      f_max = std::max(f_max, f);
      f_min = std::min(f_min, f);
    }
    // A spectrum without usable points still has its infinite starting values and is skipped,
    // leaving the range to the others.
    if (!std::isfinite(f_max) || !std::isfinite(f_min) || !(f_max > 0.0) || !(f_min > 0.0)) continue;
    // The range grows to the outermost ends: maxima of 1e5 and 1e6 Hz give -6 and -7, so the batch
    // starts at -7.
    lower = std::min(lower, range_lower(f_max));
    upper = std::max(upper, range_upper(f_min));
  }
  if (std::isfinite(lower) && std::isfinite(upper) && upper > lower) return TauRange{lower, upper};
  return std::nullopt;
}

Result<std::vector<NativeDrtResult>> solve_native_drt_parallel(const std::vector<SpectrumData>& spectra,
                                                               const NativeDrtOptions& options,
                                                               std::optional<TauRange> batch_range,
                                                               const std::optional<std::string>& source_override,
                                                               const std::optional<std::string>& warning_override) {
  // Workers may run this concurrently. It reads the shared inputs and changes just its own result,
  // and an error passes through without overrides.
  const auto solve_one = [&](std::size_t i) -> Result<NativeDrtResult> {
    Result<NativeDrtResult> r = solve_native_drt(spectra[i], options, batch_range);
    if (r.ok()) {
      if (source_override) r->lambda_source = *source_override;
      if (warning_override) r->selection_warning = *warning_override;
    }
    return r;
  };
  if (spectra.size() == 1) {
    // A single spectrum is solved on the calling thread; an unexpected failure (such as
    // memory exhaustion) still ends as an error text, never as an escaping exception.
    try {
      Result<NativeDrtResult> r = solve_one(0);
      if (!r.ok()) return Err(r.error());
      std::vector<NativeDrtResult> one;
      one.push_back(std::move(r).value());
      return one;
    } catch (const std::exception& e) {
      return Err(std::string(kUnexpectedFailurePrefix) + e.what());
    }
  }
  return run_in_chunks<NativeDrtResult>(spectra.size(), available_processors(), solve_one, kWorkerFailureText);
}

namespace {

Result<std::vector<NativeDrtResult>> native_drt_batch_impl(const std::vector<SpectrumData>& spectra,
                                                           const NativeDrtOptions& options) {
  if (spectra.empty()) return Err("请先导入并选择至少一张阻抗谱图。");
  // Checked before the range is computed, because batch_tau_range tests the raw mode number and
  // reports no error.
  if (options.inductance_mode > 3) return Err(unsupported_inductance_mode_text(options.inductance_mode));
  const std::optional<TauRange> range = batch_tau_range(spectra, options.inductance_mode);

  if (!is_lock_mode(options.lambda_mode)) {
    return solve_native_drt_parallel(spectra, options, range, std::nullopt, std::nullopt);
  }

  // A λ supplied by the user makes the scan needless, so one manual pass is enough. It is
  // validated here first, so that the error speaks of the batch lock.
  if (options.lambda_reg) {
    const double lambda = *options.lambda_reg;
    if (!std::isfinite(lambda) || !(lambda > 0.0)) {
      return Err("批处理锁定正则化系数 λ (" + shortest_decimal(lambda) + ") 无效，必须为大于 0 的有限正数");
    }
    NativeDrtOptions manual = options;
    // The lock mode is replaced by a manual one for the individual solves; the source override
    // then records that the value came from a lock.
    manual.lambda_mode = "manual";
    return solve_native_drt_parallel(spectra, manual, range, std::string("batch_locked_manual"), std::nullopt);
  }

  // First pass: every spectrum's own GCV scan.
  NativeDrtOptions gcv = options;
  gcv.lambda_mode = "gcv";
  gcv.lambda_reg.reset();
  Result<std::vector<NativeDrtResult>> first_r = solve_native_drt_parallel(spectra, gcv, range, std::nullopt, std::nullopt);
  if (!first_r.ok()) return Err(first_r.error());
  std::vector<NativeDrtResult> first = std::move(first_r).value();

  // Stable optima: interior GCV minima (dof < 0.8·N, else < 1.01·N).
  std::vector<double> optima;
  for (const NativeDrtResult& r : first) {
    const auto finite = std::count_if(r.pred_real_ohm.begin(), r.pred_real_ohm.end(),
                                      [](double v) { return std::isfinite(v); });
    // Each frequency gives two observations, with at least 6 frequencies assumed. For 61 finite
    // predictions this is 122, so the dof limit is 97.6 in the first try and 123.22 in the second.
    const double n_obs = 2.0 * static_cast<double>(std::max<std::ptrdiff_t>(finite, 6));
    if (r.lambda_scan.size() < 3) continue;
    std::optional<std::size_t> k = native_drt_interior_minimum(r.lambda_scan, n_obs, 0.8);
    if (!k) k = native_drt_interior_minimum(r.lambda_scan, n_obs, 1.01);
    // Collected as logarithms, because the λ candidates are spaced evenly in log10 and the median
    // is taken on that scale.
    if (k) optima.push_back(std::log10(r.lambda_scan[*k].lambda));
  }

  const BatchLock lock = batch_lock_lambda(optima, spectra.size());

  NativeDrtOptions manual = options;
  manual.lambda_mode = "manual";
  manual.lambda_reg = lock.lambda;
  Result<std::vector<NativeDrtResult>> second_r =
      solve_native_drt_parallel(spectra, manual, range, lock.source, lock.warning);
  if (!second_r.ok()) return Err(second_r.error());
  std::vector<NativeDrtResult> second = std::move(second_r).value();
  for (std::size_t i = 0; i < second.size() && i < first.size(); ++i) {
    // Manual solves return no scan, so the one from the first pass is handed over for display of
    // how λ was found. Both passes keep input order, so equal indices mean the same spectrum.
    second[i].lambda_scan = std::move(first[i].lambda_scan);
  }
  return second;
}

}  // namespace

Result<std::vector<NativeDrtResult>> compute_native_drt_batch(const std::vector<SpectrumData>& spectra,
                                                              const NativeDrtOptions& options) {
  // Worker failures are caught inside the workers; this catches what the calling thread may
  // meet itself (memory exhaustion while gathering results), so no exception leaves the module.
  try {
    return native_drt_batch_impl(spectra, options);
  } catch (const std::exception& e) {
    return Err(std::string(kUnexpectedFailurePrefix) + e.what());
  }
}

// Takes the optima by value because it sorts them.
BatchLock batch_lock_lambda(std::vector<double> log10_optima, std::size_t spectrum_count) {
  BatchLock lock;
  if (log10_optima.empty()) {
    lock.lambda = kDefaultLambda;
    lock.source = "batch_locked_default";
    lock.warning = "全批 GCV 均无内点局部极小值，已自动锁定标准稳健正则化参数 λ=" + exp_form(lock.lambda, 2) + "。";
    return lock;
  }
  std::sort(log10_optima.begin(), log10_optima.end());
  const std::size_t s = log10_optima.size();
  // An even count averages the middle two in log space: -4 and -3 give -3.5, so λ ≈ 3.16e-4, their
  // geometric mean.
  const double median =
      s % 2 == 1 ? log10_optima[s / 2] : (log10_optima[s / 2 - 1] + log10_optima[s / 2]) / 2.0;
  // The limits equal the ends of the candidate scan, 10^-5 and 10^0.
  lock.lambda = std::min(std::max(std::pow(10.0, median), 1e-5), 1.0);
  lock.source = "batch_locked_gcv";
  if (s < spectrum_count) {
    lock.warning = "批处理已锁定统一 λ=" + exp_form(lock.lambda, 2) + "（基于 " + std::to_string(s) + "/" +
                   std::to_string(spectrum_count) + " 张具有稳定内点极小值谱图的中位数，已自动屏蔽边界退化谱图的欠正则化跳变）。";
  }
  return lock;
}

Result<NativeDrtResult> compute_native_drt(const SpectrumData& spectrum, const NativeDrtOptions& options) {
  if (is_lock_mode(options.lambda_mode)) {
    Result<std::vector<NativeDrtResult>> batch = compute_native_drt_batch({spectrum}, options);
    if (!batch.ok()) return Err(batch.error());
    // Taking the front is valid because a successful batch returns one result per spectrum, and
    // one was passed in.
    return std::move(batch.value().front());
  }
  try {
    return solve_native_drt(spectrum, options, std::nullopt);
  } catch (const std::exception& e) {
    return Err(std::string(kUnexpectedFailurePrefix) + e.what());
  }
}

std::vector<double> union_valid_tau_grid(const std::vector<NativeDrtResult>& results) {
  if (results.empty()) return {};
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (const NativeDrtResult& r : results) {
    const double a = r.valid_log10_tau_min;
    const double b = r.valid_log10_tau_max;
    // Skips windows that are NaN, infinite, empty or reversed, so one bad result cannot spoil the
    // union.
    if (!std::isfinite(a) || !std::isfinite(b) || !(a < b)) continue;
    lo = std::min(lo, a);
    hi = std::max(hi, b);
  }
  // Uses the first grid for all results, which presumes that they were solved on a shared batch
  // range.
  const std::vector<double>& grid = results.front().log10_tau;
  if (std::isfinite(lo) && std::isfinite(hi) && hi > lo) {
    std::vector<double> kept;
    for (double x : grid) {
      // The bounds run from the lowest start to the highest end, so a gap between two separate
      // windows is kept as well. The small tolerance retains grid points that rounding put just
      // outside an end.
      if (lo - 1e-6 <= x && x <= hi + 1e-6) kept.push_back(x);
    }
    if (kept.size() >= 2) return kept;
  }
  return grid;
}

}  // namespace kelvora::drt
