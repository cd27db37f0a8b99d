#include "drt/nnls.h"

#include <algorithm>
#include <cmath>

#include "drt/drt_system.h"

namespace kelvora::drt {

bool cholesky_factor(double* a, std::size_t k) {
  for (std::size_t i = 0; i < k; ++i) {
    double* row_i = a + i * k;
    for (std::size_t j = 0; j <= i; ++j) {
      const double* row_j = a + j * k;
      double s = row_i[j];
      for (std::size_t q = 0; q < j; ++q) s -= row_i[q] * row_j[q];
      if (j == i) {
        if (!std::isfinite(s) || s <= 1e-26) return false;
        row_i[i] = std::sqrt(s);
      } else {
        row_i[j] = s / row_j[j];
      }
    }
  }
  return true;
}

void cholesky_solve(const double* l, double* y, std::size_t k) {
  // l·u = rhs (forward), then lᵀ·y = u (backward).
  for (std::size_t i = 0; i < k; ++i) {
    double s = y[i];
    const double* row = l + i * k;
    for (std::size_t q = 0; q < i; ++q) s -= row[q] * y[q];
    y[i] = s / row[i];
  }
  for (std::size_t ii = k; ii-- > 0;) {
    double s = y[ii];
    for (std::size_t q = ii + 1; q < k; ++q) s -= l[q * k + ii] * y[q];
    y[ii] = s / l[ii * k + ii];
  }
}

void gauss_solve(double* a, double* rhs, std::size_t k) {
  for (std::size_t col = 0; col < k; ++col) {
    std::size_t pivot = col;
    double best = std::abs(a[col * k + col]);
    for (std::size_t r = col + 1; r < k; ++r) {
      const double v = std::abs(a[r * k + col]);
      if (v > best) {
        best = v;
        pivot = r;
      }
    }
    if (pivot != col) {
      std::swap_ranges(a + pivot * k, a + pivot * k + k, a + col * k);
      std::swap(rhs[pivot], rhs[col]);
    }
    const double piv = a[col * k + col];
    if (!(std::abs(piv) >= 1e-30)) continue;
    for (std::size_t r = col + 1; r < k; ++r) {
      const double f = a[r * k + col] / piv;
      for (std::size_t q = col; q < k; ++q) a[r * k + q] -= f * a[col * k + q];
      rhs[r] -= f * rhs[col];
    }
  }
  for (std::size_t ii = k; ii-- > 0;) {
    const double d = a[ii * k + ii];
    if (!(std::abs(d) >= 1e-30)) {
      rhs[ii] = 0.0;
      continue;
    }
    double s = rhs[ii];
    for (std::size_t q = ii + 1; q < k; ++q) s -= a[ii * k + q] * rhs[q];
    rhs[ii] = s / d;
  }
}

std::vector<double> solve_quadratic_nnls(const std::vector<double>& h, const std::vector<double>& c,
                                         std::size_t p) {
  std::vector<double> x(p, 0.0);
  if (p == 0) return x;

  double c_max = 0.0;
  for (double v : c) c_max = std::max(c_max, std::abs(v));
  const double tol = std::max(c_max, 1.0) * 1e-11;

  std::vector<char> passive(p, 0);
  std::vector<char> blocked(p, 0);
  std::vector<double> z(p, 0.0);
  std::vector<std::size_t> idx;  // passive indices, ascending
  std::vector<double> h_pp;
  std::vector<double> rhs;
  std::vector<double> factor_copy;
  const std::size_t limit = 4 * p + 80;

  const auto passive_indices = [&] {
    idx.clear();
    for (std::size_t k = 0; k < p; ++k) {
      if (passive[k]) idx.push_back(k);
    }
  };
  const auto clear_blocked = [&] { std::fill(blocked.begin(), blocked.end(), 0); };

  for (std::size_t outer = 0; outer < limit; ++outer) {
    // Gradient of the negative objective, w = c − H·x, over the free, unblocked indices.
    std::size_t newest = p;
    double best_w = 0.0;
    for (std::size_t k = 0; k < p; ++k) {
      if (passive[k] || blocked[k]) continue;
      double w = c[k];
      const double* row = h.data() + k * p;
      for (std::size_t j = 0; j < p; ++j) {
        if (x[j] != 0.0) w -= row[j] * x[j];
      }
      if (w > tol && (newest == p || w > best_w)) {
        best_w = w;
        newest = k;
      }
    }
    if (newest == p) break;
    passive[newest] = 1;

    for (std::size_t inner = 0; inner < limit; ++inner) {
      // Unconstrained minimiser on the passive set: H_PP·z_P = c_P.
      passive_indices();
      const std::size_t m = idx.size();
      h_pp.resize(m * m);
      rhs.resize(m);
      for (std::size_t a = 0; a < m; ++a) {
        const double* row = h.data() + idx[a] * p;
        for (std::size_t b = 0; b < m; ++b) h_pp[a * m + b] = row[idx[b]];
        rhs[a] = c[idx[a]];
      }
      factor_copy = h_pp;
      if (cholesky_factor(factor_copy.data(), m)) {
        cholesky_solve(factor_copy.data(), rhs.data(), m);
      } else {
        gauss_solve(h_pp.data(), rhs.data(), m);
      }
      std::fill(z.begin(), z.end(), 0.0);
      bool all_positive = true;
      for (std::size_t a = 0; a < m; ++a) {
        const double v = std::isfinite(rhs[a]) ? rhs[a] : 0.0;
        z[idx[a]] = v;
        if (!(v > 0.0)) all_positive = false;
      }

      if (all_positive) {
        for (std::size_t k = 0; k < p; ++k) x[k] = passive[k] ? z[k] : 0.0;
        clear_blocked();
        break;
      }
      if (z[newest] <= 0.0 && x[newest] == 0.0) {
        passive[newest] = 0;
        blocked[newest] = 1;
        break;
      }
      // Step from x towards z until the first passive variable reaches zero.
      double alpha = 1.0;
      for (std::size_t k : idx) {
        if (z[k] <= 0.0) alpha = std::min(alpha, x[k] / std::max(x[k] - z[k], 1e-30));
      }
      if (alpha <= 0.0) {
        passive[newest] = 0;
        blocked[newest] = 1;
        break;
      }
      clear_blocked();
      for (std::size_t k = 0; k < p; ++k) {
        if (passive[k]) {
          x[k] += alpha * (z[k] - x[k]);
          if (x[k] <= 1e-14) {
            x[k] = 0.0;
            passive[k] = 0;
          }
        } else {
          x[k] = 0.0;
        }
      }
    }
  }
  return x;
}

std::vector<double> solve_drt_nnls(const DrtSystem& s, double lambda) {
  const std::size_t p = s.p;
  const std::size_t n = s.n;
  std::vector<double> h(p * p);
  for (std::size_t i = 0; i < p * p; ++i) h[i] = 2.0 * s.g[i];
  for (std::size_t i = 0; i < n; ++i) {
    double* row = h.data() + (s.k0 + i) * p + s.k0;
    const double* m_row = s.m.data() + i * n;
    for (std::size_t j = 0; j < n; ++j) row[j] += 2.0 * lambda * m_row[j];
  }
  for (std::size_t k = 0; k < p; ++k) h[k * p + k] += 1e-13;
  return solve_quadratic_nnls(h, s.b, p);
}

}  // namespace kelvora::drt
