/*
 * Measures how firmly the data pin down each fitted parameter. The residual of detail::Problem is
 * differentiated around the fitted values, and the resulting JᵀJ feeds the sensitivity,
 * collinearity, rank and covariance steps. Their order matters: the first two mark parameters as
 * unidentifiable, and the covariance is then built without them. Indices are nested: `ident` and
 * `sensitive` point into `free`, which points into the full parameter list. student_t_95 turns
 * standard errors into intervals.
 */
#include "fitting/identifiability.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "fitting/problem.h"

namespace kelvora::fitting {

double student_t_95(std::size_t dof) {
  static constexpr std::array<double, 20> kTable = {
      12.7062047364, 4.3026527299, 3.1824463053, 2.7764451052, 2.5705818356, 2.4469118511, 2.3646242516,
      2.3060041352,  2.2621571628, 2.228138852,  2.2009851601, 2.1788128297, 2.1603686565, 2.1447866879,
      2.1314495456,  2.1199052992, 2.1098155778, 2.1009220402, 2.0930240544, 2.0859634473};
  // Zero degrees of freedom use the ν = 1 entry, 12.706, and so give a very wide interval.
  const std::size_t nu = std::max<std::size_t>(dof, 1);
  if (nu <= 20) return kTable[nu - 1];
  // t = z + (z³+z)/(4ν) + (5z⁵+16z³+3z)/(96ν²) + (3z⁷+19z⁵+17z³−15z)/(384ν³), z the normal 97.5 % point.
  constexpr double z = 1.959963984540054;
  // The numerators are the bracketed polynomials already evaluated at z, for instance z³ + z =
  // 9.489. At ν = 21 the sum is about 2.0796, which continues smoothly from the last table entry,
  // 2.0860.
  const double v = static_cast<double>(nu);
  return z + 9.489084921194248 / (4 * v) + 270.95986711100267 / (96 * v * v) + 981.4462769309653 / (384 * v * v * v);
}

IdentifiabilityReport analyze_identifiability(std::span<const double> freq_hz, std::span<const Impedance> data,
                                              std::span<const double> weights, std::span<const double> params,
                                              std::span<const double> lower, std::span<const double> upper,
                                              const FitModelRef& model, std::span<const std::string> param_names,
                                              double s2) {
  IdentifiabilityReport rep;
  const std::size_t P = params.size();
  // A NaN s2 passes the sign test and is stopped by isfinite. Zero is accepted and gives intervals
  // of zero width.
  if (P == 0 || s2 < 0.0 || !std::isfinite(s2)) return rep;

  const detail::Problem prob(freq_hz, data, weights, model, lower, upper, P);
  auto name_of = [&](std::size_t i) { return i < param_names.size() ? param_names[i] : "p" + std::to_string(i); };

  std::vector<std::size_t> free;
  for (std::size_t i = 0; i < P; ++i) {
    if (prob.is_free(i)) {
      free.push_back(i);
    } else {
      rep.confidence_intervals[name_of(i)] = {params[i], params[i]};
      rep.flags["fixed_" + name_of(i)] = 1.0;
    }
  }
  const std::size_t F = free.size();
  if (F == 0) return rep;

  // σ_i = max(|p_i|, b_i, 1e-20), b_i = |lower_i| when finite.
  auto sigma = [&](std::size_t i) {
    // The bound keeps the scale meaningful for a parameter fitted at or near zero: value 0 with
    // lower bound 1e-9 gives σ = 1e-9. The step size, the sensitivities and the percentage errors
    // all use this scale.
    const double b = std::isfinite(prob.lower(i)) ? std::fabs(prob.lower(i)) : 0.0;
    return std::max({std::fabs(params[i]), b, 1e-20});
  };

  // Central-difference Jacobian of the free parameters (column u of jac_t is row u here).
  const std::size_t R = prob.residual_size();
  std::vector<double> p(params.begin(), params.end());
  std::vector<Impedance> z0(prob.points()), zs(prob.points());
  std::vector<double> r0(R), rp(R), rm(R);
  prob.residual(p, z0, r0);
  Matrix jac_t(F, R);
  for (std::size_t u = 0; u < F; ++u) {
    const std::size_t i = free[u];
    const double h = std::max(sigma(i) * 1e-7, 1e-20);
    const double pi = p[i];
    // Clipping keeps the model from being evaluated outside the bounds. A parameter resting on a
    // bound gets a one-sided difference, which is why the divisor is the real distance hi − lo and
    // not 2h. With p = lower = 1, h is 1e-7, lo equals p and r0 stands in for the lower residual.
    const double hi = std::min(pi + h, prob.upper(i));
    const double lo = std::max(pi - h, prob.lower(i));
    std::span<double> col(&jac_t.data[u * R], R);
    if (hi - lo > 0.0) {
      if (hi == pi) {
        rp = r0;
      } else {
        p[i] = hi;
        prob.residual(p, zs, rp);
      }
      if (lo == pi) {
        rm = r0;
      } else {
        p[i] = lo;
        prob.residual(p, zs, rm);
      }
      // p is shared by all columns, so the fitted value must be back in place before the next
      // parameter is moved.
      p[i] = pi;
      for (std::size_t k = 0; k < R; ++k) col[k] = (rp[k] - rm[k]) / (hi - lo);
    } else {
      prob.fd_column(p, i, z0, zs, col);
    }
  }

  Matrix a(F, F);  // JᵀJ over the free parameters
  for (std::size_t u = 0; u < F; ++u) {
    for (std::size_t v = u; v < F; ++v) {
      double s = 0.0;
      for (std::size_t k = 0; k < R; ++k) s += jac_t.data[u * R + k] * jac_t.data[v * R + k];
      a(u, v) = a(v, u) = s;
    }
  }

  // Sensitivity: a_j = √max(A_jj, 0)·σ_j against the largest.
  std::vector<bool> unident(F, false);
  std::vector<double> sens(F);
  double largest = -std::numeric_limits<double>::infinity();
  for (std::size_t u = 0; u < F; ++u) {
    sens[u] = std::sqrt(std::max(a(u, u), 0.0)) * sigma(free[u]);
    // fmax skips a NaN sensitivity, so one bad column does not spoil the reference for the others;
    // the isfinite test below flags that column itself.
    largest = std::fmax(largest, sens[u]);
  }
  std::vector<std::size_t> sensitive;
  for (std::size_t u = 0; u < F; ++u) {
    unident[u] = sens[u] <= 1e-8 * largest || largest <= 0.0 || !std::isfinite(sens[u]) || a(u, u) <= 1e-28;
    if (!unident[u]) sensitive.push_back(u);
  }

  auto normalised = [&](std::size_t u, std::size_t v) {
    return a(u, v) / std::max(std::sqrt(a(u, u) * a(v, v)), 1e-30);
  };

  // Collinearity: 1 − R² of each sensitive column regressed on the others, from the correlation matrix.
  const std::size_t S = sensitive.size();
  if (S >= 2) {
    Matrix c(S, S);
    for (std::size_t x = 0; x < S; ++x) {
      for (std::size_t y = 0; y < S; ++y) {
        c(x, y) = x == y ? 1.0 : std::min(1.0, std::max(-1.0, normalised(sensitive[x], sensitive[y])));
      }
    }
    std::vector<bool> collinear(S, false);
    for (std::size_t x = 0; x < S; ++x) {
      // The ridge goes only into the matrix being solved. c_minus stays without it, so that q
      // measures the misfit against the actual correlations.
      Matrix m(S - 1, S - 1), c_minus(S - 1, S - 1);
      std::vector<double> cv(S - 1);
      for (std::size_t y = 0, yy = 0; y < S; ++y) {
        if (y == x) continue;
        cv[yy] = c(x, y);
        for (std::size_t w = 0, ww = 0; w < S; ++w) {
          if (w == x) continue;
          c_minus(yy, ww) = c(y, w);
          m(yy, ww) = c(y, w) + (yy == ww ? 1e-12 : 0.0);
          ++ww;
        }
        ++yy;
      }
      const std::vector<double> beta = lm_normal_equations(m, cv);
      double cb = 0.0, bcb = 0.0;
      for (std::size_t y = 0; y < S - 1; ++y) {
        cb += cv[y] * beta[y];
        for (std::size_t w = 0; w < S - 1; ++w) bcb += beta[y] * c_minus(y, w) * beta[w];
      }
      // This is the squared length left of unit column x after subtracting its regression on the
      // others. For two columns with correlation 0.9, beta is 0.9 and q = 1 − 1.62 + 0.81 = 0.19;
      // with correlation 0.9999999, q is about 2e-7 and the column counts as collinear.
      double q = 1.0 - 2.0 * cb + bcb;
      // A NaN from a failed solve becomes 0 and therefore counts as collinear; small negative
      // rounding errors are also lifted to 0.
      q = std::isnan(q) ? 0.0 : std::max(q, 0.0);
      collinear[x] = q == std::numeric_limits<double>::infinity() || q < 1e-6;
    }
    for (std::size_t x = 0; x < S; ++x) {
      if (collinear[x]) unident[sensitive[x]] = true;
    }
  }

  // Rank.
  const bool any_unident = std::find(unident.begin(), unident.end(), true) != unident.end();
  // One unidentifiable parameter already settles the rank, so the elimination below runs only when
  // none was marked.
  bool deficient = any_unident;
  if (!deficient) {
    std::vector<double> d(F);
    double dmax = -std::numeric_limits<double>::infinity();
    for (std::size_t u = 0; u < F; ++u) {
      const double s = sigma(free[u]);
      d[u] = a(u, u) * s * s;
      dmax = std::fmax(dmax, d[u]);
    }
    deficient = dmax <= 1e-24;
    for (std::size_t u = 0; u < F && !deficient; ++u) deficient = d[u] <= 1e-13 * dmax || !std::isfinite(d[u]);
    if (!deficient) {
      Matrix nm(F, F);
      for (std::size_t u = 0; u < F; ++u) {
        for (std::size_t v = 0; v < F; ++v) nm(u, v) = normalised(u, v);
      }
      for (std::size_t col = 0; col < F && !deficient; ++col) {
        std::size_t piv = col;
        double best = std::fabs(nm(col, col));
        for (std::size_t row = col + 1; row < F; ++row) {
          if (std::fabs(nm(row, col)) > best) {
            best = std::fabs(nm(row, col));
            piv = row;
          }
        }
        if (piv != col) {
          for (std::size_t k = 0; k < F; ++k) std::swap(nm(col, k), nm(piv, k));
        }
        const double pv = nm(col, col);
        // The negated comparison is also true for a NaN pivot. The fixed limit of 1e-8 works
        // because the matrix was normalised to a unit diagonal.
        if (!(std::fabs(pv) >= 1e-8) || !std::isfinite(pv)) {
          deficient = true;
          break;
        }
        for (std::size_t row = col + 1; row < F; ++row) {
          const double f = nm(row, col) / pv;
          for (std::size_t k = col; k < F; ++k) nm(row, k) -= f * nm(col, k);
        }
      }
    }
  }
  if (deficient) rep.flags["jacobian_rank_deficient"] = 1.0;
  for (std::size_t u = 0; u < F; ++u) {
    if (unident[u]) rep.flags["unidentifiable_" + name_of(free[u])] = 1.0;
  }

  // Covariance of the identifiable parameters from the scaled, ridged normal matrix.
  std::vector<std::size_t> ident;  // indices into the free list
  for (std::size_t u = 0; u < F; ++u) {
    if (!unident[u]) ident.push_back(u);
  }
  const std::size_t K = ident.size();
  Matrix cov(K, K);
  if (K > 0) {
    std::vector<double> e(K);
    // Scaling brings the diagonal to about 1, so the 1e-12 ridge weighs the same on ohms as on
    // tiny capacitances. Dividing the solution by e[k]·e[l] returns the covariance to the
    // parameters' own units.
    for (std::size_t k = 0; k < K; ++k) e[k] = std::sqrt(std::max(std::fabs(a(ident[k], ident[k])), 1e-30));
    Matrix b(K, K);
    for (std::size_t k = 0; k < K; ++k) {
      for (std::size_t l = 0; l < K; ++l) b(k, l) = a(ident[k], ident[l]) / (e[k] * e[l]) + (k == l ? 1e-12 : 0.0);
    }
    std::vector<double> unit(K, 0.0);
    for (std::size_t l = 0; l < K; ++l) {
      unit.assign(K, 0.0);
      unit[l] = 1.0;
      const std::vector<double> col = lm_normal_equations(b, unit);
      for (std::size_t k = 0; k < K; ++k) cov(k, l) = col[k] / (e[k] * e[l]);
    }
  }

  const std::size_t residual_entries = R;
  // F counts every free parameter, including those marked unidentifiable.
  const std::size_t dof = residual_entries > F ? residual_entries - F : 0;
  const double t = student_t_95(dof);
  for (std::size_t k = 0; k < K; ++k) {
    const std::size_t i = free[ident[k]];
    const double v = cov(k, k) * s2;
    // A parameter skipped here has neither an interval nor an "se_pct_" flag, just like an
    // unidentifiable one.
    if (v < 0.0 || !std::isfinite(v)) continue;
    const double se = std::sqrt(v);
    rep.confidence_intervals[name_of(i)] = {params[i] - t * se, params[i] + t * se};
    // The percentage is relative to σ, not to the bare value, so a parameter at zero does not
    // divide by zero. A value of 50 with a standard error of 5 gives 10.
    rep.flags["se_pct_" + name_of(i)] = 100.0 * se / sigma(i);
  }

  // Unidentifiable parameters are missing from cov, so their coupling would not show up in the
  // maximum; starting at 1 reports it as complete. With a single free parameter there is no pair,
  // and the result stays NaN.
  const bool start_at_one = any_unident && F >= 2;
  double x = start_at_one ? 1.0 : 0.0;
  bool any_pair = false;
  for (std::size_t k = 0; k < K; ++k) {
    for (std::size_t l = k + 1; l < K; ++l) {
      if (!(cov(k, k) > 0.0 && cov(l, l) > 0.0)) continue;
      any_pair = true;
      const double rho = std::fabs(cov(k, l) / std::sqrt(cov(l, l) * cov(k, k)));
      if (!std::isnan(rho)) x = std::max(x, std::min(rho, 1.0));
    }
  }
  rep.correlation_matrix_max = (any_pair || start_at_one) ? x : std::numeric_limits<double>::quiet_NaN();
  return rep;
}

}  // namespace kelvora::fitting
