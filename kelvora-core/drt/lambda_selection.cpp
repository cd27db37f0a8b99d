/*
 * Chooses the regularisation strength λ for a DRT system and returns it with the matching
 * solution. A manual or default λ is solved once. The GCV and L-curve modes solve a fixed grid of
 * λ, score each solution by misfit, roughness and effective degrees of freedom, and let a chooser
 * pick an index into that scan. Both choosers expect λ in ascending order, because they treat the
 * first and last entries as the search bounds. Doubtful picks produce warning texts beside the
 * result, while errors come from checking the options.
 */
#include "drt/lambda_selection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "drt/drt_system.h"
#include "drt/nnls.h"
#include "drt/number_text.h"

namespace kelvora::drt {
namespace {

constexpr double kTwoPi = 6.283185307179586;

std::string join_warnings(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

std::optional<std::string> warning_or_none(const std::vector<std::string>& parts) {
  if (parts.empty()) return std::nullopt;
  return join_warnings(parts);
}

std::string lambda_text(double v) { return exp_form(v, 2); }

}  // namespace

// Quarter-decade steps upward from 1e-5: k = 0 gives 1e-5, k = 4 gives 1e-4 and k = 8 gives 1e-3.
double scan_lambda(std::size_t k) { return std::pow(10.0, -5.0 + static_cast<double>(k) / 4.0); }

// Solves for one λ and scores the result. The solution goes out through x so that the caller can
// keep it and need not solve again for the chosen λ.
DrtLambdaCandidate evaluate_lambda_candidate(const DrtSystem& s, double lambda, std::vector<double>& x) {
  x = solve_drt_nnls(s, lambda);
  const std::size_t n = s.n;
  const std::size_t p = s.p;
  const std::size_t k0 = s.k0;
  // R_s sits just before the basis coefficients: x[0] when k0 is 1, x[1] when k0 is 2, where x[0]
  // is the scaled inductance.
  const double rs = x[k0 - 1];
  const double x_l = k0 == 2 ? x[0] : 0.0;
  const double* c = x.data() + k0;

  // RSS = Σ_i (Z'_model − Z')² + (Z''_model − Z'')², absolute.
  double rss = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double zr = rs;
    // x_L is L·s_L, so dividing by s_l restores the reactance ω_i·L.
    double zi = k0 == 2 ? x_l * kTwoPi * s.points.freq_hz[i] / s.s_l : 0.0;
    const double* are = s.a_re.data() + i * n;
    const double* aim = s.a_im.data() + i * n;
    for (std::size_t m = 0; m < n; ++m) {
      zr += are[m] * c[m];
      zi += aim[m] * c[m];
    }
    const double dr = zr - s.points.z_real_ohm[i];
    const double di = zi - s.points.z_imag_ohm[i];
    rss += dr * dr + di * di;
  }

  // Roughness cᵀMc.
  double rough = 0.0;
  for (std::size_t l = 0; l < n; ++l) {
    if (c[l] == 0.0) continue;
    const double* m_row = s.m.data() + l * n;
    for (std::size_t m = 0; m < n; ++m) rough += c[l] * m_row[m] * c[m];
  }

  // Effective degrees of freedom: trace of the influence matrix on the active unknowns,
  // tr((G_AA + λM_AA)⁻¹ G_AA).
  const double n_obs = 2.0 * static_cast<double>(n);
  // Unknowns resting at zero are left out, as they add no freedom to the fit. If nothing is
  // active, dof stays 0.
  std::vector<std::size_t> active;
  for (std::size_t k = 0; k < p; ++k) {
    if (x[k] > 1e-12) active.push_back(k);
  }
  double dof = 0.0;
  if (!active.empty()) {
    const std::size_t a = active.size();
    std::vector<double> k_mat(a * a);
    for (std::size_t r = 0; r < a; ++r) {
      for (std::size_t q = 0; q < a; ++q) {
        const std::size_t kr = active[r];
        const std::size_t kq = active[q];
        double v = s.g[kr * p + kq];
        // Only basis coefficients are penalised; R_s and the inductance have no row in M, hence
        // the shift by k0.
        if (kr >= k0 && kq >= k0) v += lambda * s.m[(kr - k0) * n + (kq - k0)];
        // A tiny diagonal term helps a nearly singular block to factorise.
        if (r == q) v += 5e-14;
        k_mat[r * a + q] = v;
      }
    }
    // Right-hand sides: the columns of G_AA, solved together when K factorises.
    std::vector<double> rhs(a * a);
    for (std::size_t r = 0; r < a; ++r) {
      for (std::size_t q = 0; q < a; ++q) rhs[r * a + q] = s.g[active[r] * p + active[q]];
    }
    // The factorisation works on a copy because the fallback below needs k_mat intact.
    std::vector<double> factor = k_mat;
    double trace = 0.0;
    if (cholesky_factor(factor.data(), a)) {
      cholesky_solve_columns(factor.data(), rhs.data(), a, a);
      for (std::size_t q = 0; q < a; ++q) {
        // The trace needs just the diagonal of the solved matrix. A non-finite entry is skipped so
        // that it cannot turn the whole sum into NaN.
        if (std::isfinite(rhs[q * a + q])) trace += rhs[q * a + q];
      }
    } else {
      // Without a Cholesky factor, each column is solved separately, with a fresh copy of the
      // matrix every time.
      std::vector<double> y(a);
      std::vector<double> scratch;
      for (std::size_t col = 0; col < a; ++col) {
        for (std::size_t r = 0; r < a; ++r) y[r] = rhs[r * a + col];
        scratch = k_mat;
        gauss_solve(scratch.data(), y.data(), a);
        if (std::isfinite(y[col])) trace += y[col];
      }
    }
    // Rounding can push the trace outside its meaningful range, from 0 to the 2n observations.
    dof = std::min(std::max(trace, 0.0), n_obs);
  }

  DrtLambdaCandidate cand;
  cand.lambda = lambda;
  cand.residual_norm = std::sqrt(rss);
  // Rounding can leave cᵀMc slightly below zero, and the square root would then be NaN.
  cand.roughness_norm = std::sqrt(std::max(rough, 0.0));
  // The score punishes both misfit and flexibility. With n_obs = 60 and rss = 0.01, dof = 10
  // scores 0.01·60/50² = 2.4e-4, while dof = 30 scores 6.7e-4. The floor keeps the score finite
  // when dof reaches n_obs.
  const double denom = std::max(n_obs - dof, 1e-6);
  cand.gcv_score = rss * n_obs / (denom * denom);
  cand.effective_dof = dof;
  return cand;
}

std::optional<std::size_t> native_drt_interior_minimum(std::span<const DrtLambdaCandidate> scan, double n_obs,
                                                       double factor) {
  const std::size_t count = scan.size();
  if (count <= 2) return std::nullopt;
  std::optional<std::size_t> best;
  for (std::size_t k = 1; k + 1 < count; ++k) {
    const double g = scan[k].gcv_score;
    const double left = scan[k - 1].gcv_score;
    const double right = scan[k + 1].gcv_score;
    // One side must be strictly higher, so a wholly flat stretch does not count. In 5, 3, 3, 4
    // both middle entries qualify, and the strict comparison below keeps the first.
    const bool local_min = left >= g && right >= g && (left > g || right > g);
    if (!local_min || !(scan[k].effective_dof < factor * n_obs)) continue;
    if (!best || g < scan[*best].gcv_score) best = k;
  }
  return best;
}

// Takes the global GCV minimum when it lies inside the scan; at either end it prefers an interior
// local minimum, because a minimum at a bound may only mean that the curve is still falling there.
LambdaChoice choose_gcv_lambda(std::span<const DrtLambdaCandidate> scan, double n_obs) {
  const std::size_t count = scan.size();
  LambdaChoice choice;
  if (count == 0) return choice;
  const std::size_t last = count - 1;

  // Ties keep the smaller index, which is the smaller λ.
  std::size_t y = 0;
  for (std::size_t k = 1; k < count; ++k) {
    if (scan[k].gcv_score < scan[y].gcv_score) y = k;
  }
  // The first pass demands dof below 80% of the observations. The second effectively drops that
  // limit, since evaluate_lambda_candidate caps dof at n_obs.
  std::optional<std::size_t> interior = native_drt_interior_minimum(scan, n_obs, 0.8);
  if (!interior) interior = native_drt_interior_minimum(scan, n_obs, 1.01);

  std::vector<std::string> warnings;
  choice.source = "gcv";
  if (y > 0 && y < last) {
    choice.index = y;
  } else if (y == last && interior) {
    choice.index = *interior;
    warnings.push_back("GCV 全局最小值位于上界端点 (λ=" + lambda_text(scan[y].lambda) + ")，已采纳内点局部极小值 (λ=" +
                       lambda_text(scan[*interior].lambda) + ")。");
  } else if (y == last) {
    // A scan with a single entry also lands here, as index 0 is then the last one.
    choice.index = y;
    warnings.push_back("GCV 曲线在搜索区间内最优值落在上界端点 (λ=" + lambda_text(scan[y].lambda) +
                       ")，建议检查极化信号强度或手动核验 λ。");
  } else if (interior) {
    choice.index = *interior;
    warnings.push_back("GCV 全局最小值退化至搜索下界 (λ=" + lambda_text(scan[0].lambda) + ")，已自动采纳内点局部极小值 (λ=" +
                       lambda_text(scan[*interior].lambda) + ") 以抑制低频阻塞尾引发的欠正则化峰分裂。");
  } else {
    // With no minimum to trust, take the entry closest to λ = 1e-3 on the log axis: 1e-5 is at
    // distance 2, 1e-3 at distance 0.
    std::size_t pick = 0;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < count; ++k) {
      const double d = std::abs(std::log10(scan[k].lambda) + 3.0);
      if (d < best) {
        best = d;
        pick = k;
      }
    }
    choice.index = pick;
    choice.source = "gcv_fallback_default";
    warnings.push_back("GCV 评分单调滑向搜索下界 (λ=" + lambda_text(scan[0].lambda) + ") 且无内点极小值，已回退稳健正则化值 (λ=" +
                       lambda_text(scan[pick].lambda) + ")。");
  }

  const double dof = scan[choice.index].effective_dof;
  // For 30 frequencies n_obs is 60, and the warning starts at dof = 45.
  if (dof >= 0.75 * n_obs) {
    warnings.push_back("有效自由度接近饱和 (dof=" + fixed_form(dof, 1) + "/" + shortest_decimal(n_obs) +
                       ")，可能存在欠正则化振荡风险。");
  }
  double g_max = -std::numeric_limits<double>::infinity();
  for (const DrtLambdaCandidate& c : scan) g_max = std::max(g_max, c.gcv_score);
  // Scores between 0.96 and 1.00 differ by 4% of the maximum and count as flat. Testing g_max
  // first avoids dividing by zero when every score is 0.
  if (g_max > 0.0 && (g_max - scan[y].gcv_score) / g_max < 0.05) {
    warnings.push_back("GCV 评分曲线较为平坦，不同 λ 下泛化误差差异极小。");
  }
  choice.warning = warning_or_none(warnings);
  return choice;
}

// Looks for the corner of log roughness against log residual, using each interior entry with its
// two neighbours. Fewer than three entries give no triple and lead to the middle-entry fallback.
LambdaChoice choose_l_curve_lambda(std::span<const DrtLambdaCandidate> scan, double n_obs) {
  const std::size_t count = scan.size();
  LambdaChoice choice;
  if (count == 0) return choice;
  std::vector<double> rho(count), eta(count);
  for (std::size_t k = 0; k < count; ++k) {
    // The floor keeps the logarithm finite for a zero norm.
    rho[k] = std::log(std::max(scan[k].residual_norm, 1e-30));
    eta[k] = std::log(std::max(scan[k].roughness_norm, 1e-30));
  }

  double best_kappa = -std::numeric_limits<double>::infinity();
  std::optional<std::size_t> best_k;
  for (std::size_t k = 1; k + 1 < count; ++k) {
    // A roughness close to zero has a logarithm set by rounding or by the floor, and would show up
    // as a false bend.
    if (!(scan[k - 1].roughness_norm > 1e-12 && scan[k].roughness_norm > 1e-12 &&
          scan[k + 1].roughness_norm > 1e-12)) {
      continue;
    }
    // Along increasing λ the residual must not fall and the roughness must not rise.
    if (!(eta[k] - eta[k - 1] <= 1e-6 && rho[k] - rho[k - 1] >= -1e-6 && rho[k + 1] - rho[k] >= -1e-6 &&
          eta[k + 1] - eta[k] <= 1e-6)) {
      continue;
    }
    const double dr1 = rho[k] - rho[k - 1];
    const double de1 = eta[k] - eta[k - 1];
    const double dr2 = rho[k + 1] - rho[k];
    const double de2 = eta[k + 1] - eta[k];
    const double s1 = std::hypot(dr1, de1);
    const double s2 = std::hypot(dr2, de2);
    const double s3 = std::hypot(rho[k + 1] - rho[k - 1], eta[k + 1] - eta[k - 1]);
    // Nearly coincident points would make the curvature's denominator vanish.
    if (!(s1 >= 1e-6 && s2 >= 1e-6 && s3 >= 1e-6)) continue;
    // Signed curvature of the circle through the three points; positive at the corner of an L.
    const double kappa = 2.0 * (dr1 * de2 - de1 * dr2) / (s1 * s2 * s3);
    if (kappa > best_kappa) {
      best_kappa = kappa;
      best_k = k;
    }
  }

  std::vector<std::string> warnings;
  if (!std::isfinite(best_kappa) || best_kappa <= 0.05 || !best_k) {
    choice.index = count / 2;
    choice.source = "l_curve_no_corner";
    // If no triple was accepted, best_kappa is still −∞ and is reported as 0.
    const double shown = std::isnan(best_kappa) ? 0.0 : std::max(best_kappa, 0.0);
    warnings.push_back("未检测到拐点：L-curve 曲率平坦 (max κ=" + fixed_form(shown, 3) + ")，已回退中间候选 λ=" +
                       lambda_text(scan[choice.index].lambda) + "，建议改用 GCV 或手动核验。");
  } else {
    choice.index = *best_k;
    choice.source = "l_curve";
    // These are the outermost entries that can be tested, so the true corner may lie beyond the
    // scan.
    if (*best_k == 1 || *best_k == count - 2) {
      warnings.push_back("L-curve 最大曲率拐点紧邻搜索区间边界 (λ=" + lambda_text(scan[*best_k].lambda) +
                         ")，建议核验边界外候选值。");
    }
  }
  const double dof = scan[choice.index].effective_dof;
  if (dof >= 0.75 * n_obs) {
    warnings.push_back("L-curve 选定参数的有效自由度接近饱和 (dof=" + fixed_form(dof, 1) + "/" +
                       shortest_decimal(n_obs) + ")，建议警惕过拟合。");
  }
  choice.warning = warning_or_none(warnings);
  return choice;
}

Result<LambdaSelection> select_lambda_and_solve(const DrtSystem& system, const NativeDrtOptions& options) {
  enum class Mode { Manual, Default, Gcv, LCurve };
  Mode mode = Mode::Default;
  // Affects the wording of the error only, separating a requested manual mode from one implied by
  // a bare λ.
  bool explicit_manual = false;
  if (options.lambda_mode) {
    const std::string m = trim_lower_ascii(*options.lambda_mode);
    if (m == "manual") {
      mode = Mode::Manual;
      explicit_manual = true;
    } else if (m == "default" || m == "drttools_default") {
      mode = Mode::Default;
    } else if (m == "gcv") {
      mode = Mode::Gcv;
    } else if (m == "l_curve" || m == "l-curve" || m == "lcurve") {
      mode = Mode::LCurve;
    } else {
      return Err("不支持的正则化选参模式: '" + m + "'（支持：batch_locked, default, manual, gcv, l_curve）");
    }
  } else if (options.lambda_reg) {
    // A λ given without a mode means manual. With a default, GCV or L-curve mode, lambda_reg is
    // not read.
    mode = Mode::Manual;
  }

  LambdaSelection sel;
  if (mode == Mode::Manual || mode == Mode::Default) {
    double lambda = kDefaultLambda;
    sel.lambda_source = "drttools_default";
    if (mode == Mode::Manual) {
      if (!options.lambda_reg) return Err("手动正则化模式必须提供大于 0 的 λ 参数");
      lambda = *options.lambda_reg;
      if (!std::isfinite(lambda) || !(lambda > 0.0)) {
        return Err(std::string(explicit_manual ? "手动正则化系数 λ (" : "正则化系数 λ (") + shortest_decimal(lambda) +
                   ") 无效，必须为大于 0 的有限正数");
      }
      sel.lambda_source = "manual";
    }
    sel.lambda_used = lambda;
    sel.x = solve_drt_nnls(system, lambda);
    return sel;
  }

  // Every frequency contributes two observations, Z' and Z'', the same count used in the GCV
  // score.
  const double n_obs = 2.0 * static_cast<double>(system.n);
  // solutions[k] belongs to lambda_scan[k], so one index selects both the λ and its solution.
  std::vector<std::vector<double>> solutions(kLambdaScanCount);
  sel.lambda_scan.reserve(kLambdaScanCount);
  for (std::size_t k = 0; k < kLambdaScanCount; ++k) {
    sel.lambda_scan.push_back(evaluate_lambda_candidate(system, scan_lambda(k), solutions[k]));
  }
  const LambdaChoice choice = mode == Mode::Gcv ? choose_gcv_lambda(sel.lambda_scan, n_obs)
                                                : choose_l_curve_lambda(sel.lambda_scan, n_obs);
  sel.lambda_used = sel.lambda_scan[choice.index].lambda;
  sel.lambda_source = choice.source;
  sel.selection_warning = choice.warning;
  sel.x = std::move(solutions[choice.index]);
  return sel;
}

}  // namespace kelvora::drt
