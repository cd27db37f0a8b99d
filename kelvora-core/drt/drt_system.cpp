/*
 * Turns measured impedance points into the matrices of a regularised least-squares problem with
 * one Gaussian basis function per kept frequency. The inductance mode is normalised first, because
 * point selection tests only for mode 3 and assembly only for mode 2. Selection yields clean
 * descending frequencies, and assembly relies on that order when it takes the first as the
 * highest. Assembly fills the kernel and roughness matrices, then accumulates the normal equations
 * row by row from them. The quadrature weights are the one piece of shared state, built once and
 * then only read.
 */
#include "drt/drt_system.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <string>

namespace kelvora::drt {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kTwoSqrtLn2 = 1.6651092223153954;
constexpr double kSqrtHalfPi = 1.2533141373155001;
constexpr int kQuadHalf = 65;  // nodes v_k = 0.1·k, k = −65…65

// Gauss weights w_k = exp(−v_k²) of the quadrature nodes.
const std::array<double, 2 * kQuadHalf + 1>& quadrature_weights() {
  // A function-local static is initialised once, on the first call, even with several threads. The
  // outermost weight is exp(−42.25) ≈ 4.5e-19, so cutting the sum at |v| = 6.5 loses next to
  // nothing.
  static const std::array<double, 2 * kQuadHalf + 1> w = [] {
    std::array<double, 2 * kQuadHalf + 1> out{};
    for (int k = -kQuadHalf; k <= kQuadHalf; ++k) {
      const double v = 0.1 * k;
      out[static_cast<std::size_t>(k + kQuadHalf)] = std::exp(-v * v);
    }
    return out;
  }();
  return w;
}

// M[i][m] for a = ε·ln(f_i/f_m): −ε·(a² − 1)·exp(−a²/2)·√(π/2), 0 beyond a² > 120.
double roughness_entry(double epsilon, double ln_ratio) {
  const double a = epsilon * ln_ratio;
  const double a2 = a * a;
  // At a² = 120 the exponential is already about 9e-27. The diagonal, a = 0, gives ε·√(π/2), and
  // entries turn negative once |a| exceeds 1.
  if (a2 > 120.0) return 0.0;
  return -epsilon * (a2 - 1.0) * std::exp(-a2 / 2.0) * kSqrtHalfPi;
}

}  // namespace

std::string unsupported_inductance_mode_text(std::uint32_t mode) {
  return "不支持的电感处理模式: " + std::to_string(mode) +
         "（支持：1=无电感, 2=L-DRT联合拟合电感, 3=剔除Z''>0）";
}

Result<std::uint32_t> normalize_inductance_mode(std::uint32_t mode) {
  if (mode == 0 || mode == 1) return std::uint32_t{1};
  if (mode == 2 || mode == 3) return mode;
  return Err(unsupported_inductance_mode_text(mode));
}

Result<DrtPoints> select_drt_points(std::span<const double> freq_hz, std::span<const double> z_real_ohm,
                                    std::span<const double> z_imag_ohm, std::uint32_t inductance_mode) {
  const std::size_t len = std::min({freq_hz.size(), z_real_ohm.size(), z_imag_ohm.size()});
  struct Triple {
    double f, zr, zi;
  };
  std::vector<Triple> kept;
  kept.reserve(len);
  for (std::size_t i = 0; i < len; ++i) {
    const double f = freq_hz[i];
    const double zr = z_real_ohm[i];
    const double zi = z_imag_ohm[i];
    if (!std::isfinite(f) || !std::isfinite(zr) || !std::isfinite(zi) || !(f > 0.0)) continue;
    if (inductance_mode == 3 && zi > 0.0) continue;
    kept.push_back({f, zr, zi});
  }
  // Descending order puts the highest frequency first, and stability means the earliest input row
  // survives among equal frequencies.
  std::stable_sort(kept.begin(), kept.end(), [](const Triple& a, const Triple& b) { return a.f > b.f; });

  DrtPoints pts;
  for (const Triple& t : kept) {
    if (!pts.freq_hz.empty()) {
      // The comparison is with the last kept point, not the last one seen. Two equal frequencies
      // would produce identical basis functions and so identical matrix columns. The division is
      // defined because only f > 0 got this far.
      const double prev = pts.freq_hz.back();
      if (std::abs(t.f - prev) / prev < 1e-12) continue;
    }
    pts.freq_hz.push_back(t.f);
    pts.z_real_ohm.push_back(t.zr);
    pts.z_imag_ohm.push_back(t.zi);
  }
  if (pts.size() < 6) return Err("有效阻抗频点不足（少于 6 个），无法计算原生 DRT。");
  return pts;
}

double basis_epsilon(const std::vector<double>& f, double fwhm_coeff) {
  const double c = (std::isfinite(fwhm_coeff) && fwhm_coeff > 0.0) ? fwhm_coeff : 0.5;
  double mean = 0.0;
  if (f.size() >= 2) {
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < f.size(); ++i) sum += std::log(1.0 / f[i + 1]) - std::log(1.0 / f[i]);
    mean = sum / static_cast<double>(f.size() - 1);
  }
  // The basis has full width at half maximum 2√(ln 2)/ε, which makes it the mean spacing divided
  // by c. At ten points per decade the spacing is 0.230, so c = 0.5 gives ε ≈ 3.62 and a width of
  // 0.46, two spacings. The floor prevents division by zero when there is no spacing.
  return c * kTwoSqrtLn2 / std::max(std::abs(mean), 1e-12);
}

// Substituting v = ε·y turns the basis into the fixed weight exp(−v²), so the same nodes serve
// every ε. As a check, at t = 0 the real part is √π/(2ε), because the kernel values at W and −W
// add up to 1.
void drt_kernel(double t, double epsilon, double& re, double& im) {
  const auto& w = quadrature_weights();
  const double inv_eps = 1.0 / epsilon;
  const double step = 0.1 * inv_eps;  // W_{k+1} − W_k
  const double shrink = std::exp(-step);
  const double grow = std::exp(step);
  double sum_re = 0.0;
  double sum_im = 0.0;
  // One exponential per node serves both kernels, with q = e^{−|W|}:
  // 1/(1 + e^{2W}) = q²/(1 + q²) for W ≥ 0 and 1/(1 + q²) otherwise; 1/(2 cosh W) = q/(1 + q²).
  // Along the nodes q changes by the constant factor e^{∓0.1/ε}; it is recomputed exactly at
  // the first node and where W changes sign, so the rounding drift stays below ~1e-14.
  double q = 0.0;
  bool have_q = false;
  bool prev_nonneg = false;
  for (int k = -kQuadHalf; k <= kQuadHalf; ++k) {
    const double big_w = t + (0.1 * k) * inv_eps;
    const bool nonneg = big_w >= 0.0;
    // A q that underflowed to 0 would stay 0 under multiplication, so it is recomputed as well.
    if (!have_q || nonneg != prev_nonneg || q == 0.0) {
      q = std::exp(-std::abs(big_w));
      have_q = true;
    } else {
      // W rises with k, so |W| grows on the non-negative side and shrinks on the negative side; q
      // moves the opposite way.
      q *= nonneg ? shrink : grow;
    }
    prev_nonneg = nonneg;
    const double wk = w[static_cast<std::size_t>(k + kQuadHalf)];
    const double q2 = q * q;
    const double inv = 1.0 / (1.0 + q2);
    sum_re += wk * (nonneg ? q2 * inv : inv);
    // Past |W| = 35 the factor is below 6.4e-16 and is left out.
    if (std::abs(big_w) <= 35.0) sum_im += wk * (q * inv);
  }
  re = 0.1 * inv_eps * sum_re;
  im = -0.1 * inv_eps * sum_im;
}

DrtSystem build_drt_system(DrtPoints points, double fwhm_coeff, std::uint32_t inductance_mode) {
  DrtSystem s;
  s.inductance_mode = inductance_mode;
  s.n = points.size();
  s.k0 = inductance_mode == 2 ? 2 : 1;
  s.p = s.n + s.k0;
  const std::size_t n = s.n;
  const std::vector<double>& f = points.freq_hz;
  // f[0] is the highest frequency, so the scaled inductance column ω_i/s_L stays at or below 1,
  // comparable with the R_s column. Anything that reads the inductance unknown must undo this
  // scale.
  s.s_l = std::max(kTwoPi * f[0], 1.0);
  s.epsilon = basis_epsilon(f, fwhm_coeff);
  const double eps = s.epsilon;

  // Uniform spacing in ln τ makes every matrix Toeplitz.
  double mean = 0.0;
  std::vector<double> d(n > 1 ? n - 1 : 0);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    d[i] = std::log(1.0 / f[i + 1]) - std::log(1.0 / f[i]);
    mean += d[i];
  }
  if (!d.empty()) mean /= static_cast<double>(d.size());
  double max_dev = 0.0;
  for (double di : d) max_dev = std::max(max_dev, std::abs((di - mean) / mean));
  s.toeplitz = mean > 0.0 && std::abs(mean) > 1e-15 && max_dev < 1e-5;

  s.a_re.assign(n * n, 0.0);
  s.a_im.assign(n * n, 0.0);
  s.m.assign(n * n, 0.0);
  const auto entry = [&](std::size_t i, std::size_t mm, double& re, double& im, double& rough) {
    // The basis centres are τ_m = 1/f_m, without 2π, so the argument ln(ω_i·τ_m) is ln 2π ≈ 1.84
    // on the diagonal rather than 0.
    drt_kernel(std::log(kTwoPi * f[i] / f[mm]), eps, re, im);
    rough = roughness_entry(eps, std::log(f[i] / f[mm]));
  };
  if (s.toeplitz) {
    // Both first row and first column are needed because the kernels are not symmetric in i and m.
    // Entry (5, 3) comes from col[2], entry (3, 5) from row[2]. This takes 2n evaluations instead
    // of n².
    std::vector<double> col_re(n), col_im(n), col_m(n), row_re(n), row_im(n), row_m(n);
    for (std::size_t k = 0; k < n; ++k) {
      entry(k, 0, col_re[k], col_im[k], col_m[k]);
      entry(0, k, row_re[k], row_im[k], row_m[k]);
    }
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t mm = 0; mm < n; ++mm) {
        const std::size_t at = i * n + mm;
        if (i >= mm) {
          s.a_re[at] = col_re[i - mm];
          s.a_im[at] = col_im[i - mm];
          s.m[at] = col_m[i - mm];
        } else {
          s.a_re[at] = row_re[mm - i];
          s.a_im[at] = row_im[mm - i];
          s.m[at] = row_m[mm - i];
        }
      }
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t mm = 0; mm < n; ++mm) {
        const std::size_t at = i * n + mm;
        entry(i, mm, s.a_re[at], s.a_im[at], s.m[at]);
      }
    }
  }

  // Normal equations over the design rows r_re = (0, 1, A_re[i]) / (1, A_re[i]) and
  // r_im = (ω_i/s_L, 0, A_im[i]) / (0, A_im[i]); upper triangle, then mirrored.
  const std::size_t p = s.p;
  const std::size_t k0 = s.k0;
  s.g.assign(p * p, 0.0);
  s.b.assign(p, 0.0);
  std::vector<double> r_re(p), r_im(p);
  for (std::size_t i = 0; i < n; ++i) {
    std::fill(r_re.begin(), r_re.end(), 0.0);
    std::fill(r_im.begin(), r_im.end(), 0.0);
    if (k0 == 2) {
      r_re[1] = 1.0;
      r_im[0] = kTwoPi * f[i] / s.s_l;
    } else {
      r_re[0] = 1.0;
    }
    std::copy_n(s.a_re.begin() + static_cast<std::ptrdiff_t>(i * n), n, r_re.begin() + static_cast<std::ptrdiff_t>(k0));
    std::copy_n(s.a_im.begin() + static_cast<std::ptrdiff_t>(i * n), n, r_im.begin() + static_cast<std::ptrdiff_t>(k0));
    for (std::size_t a = 0; a < p; ++a) {
      const double ra = r_re[a];
      const double ia = r_im[a];
      double* g_row = s.g.data() + a * p;
      for (std::size_t c = a; c < p; ++c) g_row[c] += ra * r_re[c] + ia * r_im[c];
      // b carries the factor 2 and g does not, so the misfit is xᵀGx − bᵀx plus a constant.
      s.b[a] += 2.0 * (points.z_real_ohm[i] * ra + points.z_imag_ohm[i] * ia);
    }
  }
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t c = 0; c < a; ++c) s.g[a * p + c] = s.g[c * p + a];
  }
  // The move has to come last, since f refers to the frequencies inside points.
  s.points = std::move(points);
  return s;
}

}  // namespace kelvora::drt
