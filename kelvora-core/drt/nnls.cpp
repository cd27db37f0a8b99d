#include "drt/nnls.h"

#include <algorithm>
#include <cmath>

#include "drt/drt_system.h"

namespace kelvora::drt {

namespace {

// Σ a_q·b_q with four running sums, so the additions do not wait on each other.
inline double dot(const double* a, const double* b, std::size_t len) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t q = 0;
  for (; q + 4 <= len; q += 4) {
    s0 += a[q] * b[q];
    s1 += a[q + 1] * b[q + 1];
    s2 += a[q + 2] * b[q + 2];
    s3 += a[q + 3] * b[q + 3];
  }
  for (; q < len; ++q) s0 += a[q] * b[q];
  return (s0 + s1) + (s2 + s3);
}

}  // namespace

bool cholesky_factor(double* a, std::size_t k) {
  for (std::size_t i = 0; i < k; ++i) {
    double* row_i = a + i * k;
    for (std::size_t j = 0; j <= i; ++j) {
      const double* row_j = a + j * k;
      // s = a[i][j] − Σ_{q<j} l[i][q]·l[j][q]
      const double s = row_i[j] - dot(row_i, row_j, j);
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

namespace {

// cholesky_solve on a factor stored with row stride `stride` ≥ k.
void cholesky_solve_strided(const double* l, std::size_t stride, double* y, std::size_t k) {
  // Forward: l·u = rhs.
  for (std::size_t i = 0; i < k; ++i) {
    const double* row = l + i * stride;
    y[i] = (y[i] - dot(row, y, i)) / row[i];
  }
  // Backward: lᵀ·y = u, column by column of lᵀ (rows of l), so memory is read in order.
  for (std::size_t ii = k; ii-- > 0;) {
    const double* row = l + ii * stride;
    y[ii] /= row[ii];
    const double v = y[ii];
    for (std::size_t q = 0; q < ii; ++q) y[q] -= row[q] * v;
  }
}

}  // namespace

void cholesky_solve(const double* l, double* y, std::size_t k) { cholesky_solve_strided(l, k, y, k); }

void cholesky_solve_columns(const double* l, double* b, std::size_t k, std::size_t cols) {
  // Row operations on B: each step is an update of a whole row, which vectorises.
  for (std::size_t i = 0; i < k; ++i) {
    double* bi = b + i * cols;
    const double* li = l + i * k;
    for (std::size_t q = 0; q < i; ++q) {
      const double f = li[q];
      const double* bq = b + q * cols;
      for (std::size_t c = 0; c < cols; ++c) bi[c] -= f * bq[c];
    }
    const double d = li[i];
    for (std::size_t c = 0; c < cols; ++c) bi[c] /= d;
  }
  for (std::size_t ii = k; ii-- > 0;) {
    double* bi = b + ii * cols;
    const double* li = l + ii * k;
    const double d = li[ii];
    for (std::size_t c = 0; c < cols; ++c) bi[c] /= d;
    for (std::size_t q = 0; q < ii; ++q) {
      const double f = li[q];
      double* bq = b + q * cols;
      for (std::size_t c = 0; c < cols; ++c) bq[c] -= f * bi[c];
    }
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

namespace {

// The Cholesky factor of H_PP for the passive set P (ascending indices), kept from one inner
// iteration to the next: an index entering or leaving P changes the factor by a rank-one
// downdate or update of its trailing block (O(|P|²)) instead of a new factorisation (O(|P|³)).
// A pivot s = a_ii − Σ l_i·² that is not finite or ≤ 1e-26 makes the kept factor invalid; the
// next solve then factorises H_PP anew and, if that fails too, uses Gaussian elimination.
class PassiveFactor {
 public:
  PassiveFactor(const std::vector<double>& h, std::size_t p) : h_(h), p_(p), l_(p * p, 0.0) {
    idx_.reserve(p);
  }

  // Brings the factor to the passive set given by the flags.
  void sync(const std::vector<char>& passive) {
    target_.clear();
    for (std::size_t k = 0; k < p_; ++k) {
      if (passive[k]) target_.push_back(k);
    }
    if (!valid_) {
      idx_ = target_;
      return;
    }
    // Leaving indices first, then entering ones, each keeping idx_ sorted.
    for (std::size_t pos = idx_.size(); pos-- > 0;) {
      if (!passive[idx_[pos]]) {
        remove_at(pos);
        if (!valid_) {
          idx_ = target_;
          return;
        }
      }
    }
    for (std::size_t k : target_) {
      const auto it = std::lower_bound(idx_.begin(), idx_.end(), k);
      if (it != idx_.end() && *it == k) continue;
      insert_at(static_cast<std::size_t>(it - idx_.begin()), k);
      if (!valid_) {
        idx_ = target_;
        return;
      }
    }
  }

  const std::vector<std::size_t>& indices() const { return idx_; }

  // Solves H_PP·z = rhs in place (rhs ordered like indices()).
  void solve(double* rhs) {
    const std::size_t m = idx_.size();
    if (valid_) {
      cholesky_solve_strided(l_.data(), p_, rhs, m);
      return;
    }
    h_pp_.resize(m * m);
    for (std::size_t a = 0; a < m; ++a) {
      const double* row = h_.data() + idx_[a] * p_;
      for (std::size_t b = 0; b < m; ++b) h_pp_[a * m + b] = row[idx_[b]];
    }
    factor_ = h_pp_;
    if (cholesky_factor(factor_.data(), m)) {
      for (std::size_t a = 0; a < m; ++a) std::copy_n(factor_.data() + a * m, a + 1, l_.data() + a * p_);
      valid_ = true;
      cholesky_solve_strided(l_.data(), p_, rhs, m);
    } else {
      gauss_solve(h_pp_.data(), rhs, m);
    }
  }

 private:
  double& at(std::size_t i, std::size_t j) { return l_[i * p_ + j]; }

  static bool good_pivot(double s) { return std::isfinite(s) && s > 1e-26; }

  // Index k enters P at position r.
  void insert_at(std::size_t r, std::size_t k) {
    const std::size_t m = idx_.size();
    // New row r: l·(leading factor)ᵀ = H[P_<r][k]; pivot s = H[k][k] − l·l.
    vec_.resize(m + 1);
    double* l = vec_.data();
    for (std::size_t j = 0; j < r; ++j) {
      l[j] = (h_[idx_[j] * p_ + k] - dot(l_.data() + j * p_, l, j)) / at(j, j);
    }
    const double s = h_[k * p_ + k] - dot(l, l, r);
    if (!good_pivot(s)) {
      valid_ = false;
      return;
    }
    const double d = std::sqrt(s);
    // Column r of the rows below, then shift those rows down and their columns ≥ r right.
    tail_.resize(m - r);
    for (std::size_t i = r; i < m; ++i) {
      tail_[i - r] = (h_[idx_[i] * p_ + k] - dot(l_.data() + i * p_, l, r)) / d;
    }
    for (std::size_t i = m; i-- > r;) {
      double* from = l_.data() + i * p_;
      double* to = l_.data() + (i + 1) * p_;
      std::copy_n(from + r, i - r + 1, to + r + 1);
      std::copy_n(from, r, to);
      to[r] = tail_[i - r];
    }
    std::copy_n(l, r, l_.data() + r * p_);
    at(r, r) = d;
    idx_.insert(idx_.begin() + static_cast<std::ptrdiff_t>(r), k);
    // The trailing block loses tail·tailᵀ (rank-one downdate).
    rank_one(r + 1, tail_.data(), -1.0);
  }

  // The index at position r leaves P.
  void remove_at(std::size_t r) {
    const std::size_t m = idx_.size();
    tail_.resize(m - r - 1);
    for (std::size_t i = r + 1; i < m; ++i) {
      double* from = l_.data() + i * p_;
      double* to = l_.data() + (i - 1) * p_;
      tail_[i - r - 1] = from[r];
      std::copy_n(from, r, to);
      std::copy_n(from + r + 1, i - r, to + r);
    }
    idx_.erase(idx_.begin() + static_cast<std::ptrdiff_t>(r));
    // The trailing block gains tail·tailᵀ (rank-one update).
    rank_one(r, tail_.data(), 1.0);
  }

  // L_T·L_Tᵀ ± v·vᵀ for the trailing block starting at row/column `first`.
  void rank_one(std::size_t first, double* v, double sign) {
    const std::size_t m = idx_.size();
    for (std::size_t j = first; j < m; ++j) {
      const double ljj = at(j, j);
      const double vj = v[j - first];
      // Pivot of the new factor: l_jj² ∓ v_j² (the downdate's difference taken as a product).
      const double s = sign < 0 ? (ljj - vj) * (ljj + vj) : ljj * ljj + vj * vj;
      if (!good_pivot(s)) {
        valid_ = false;
        return;
      }
      const double rr = std::sqrt(s);
      const double c = rr / ljj;
      const double inv_c = ljj / rr;
      const double sn = vj / ljj;
      const double signed_sn = sign * sn;
      at(j, j) = rr;
      for (std::size_t i = j + 1; i < m; ++i) {
        double& lij = at(i, j);
        lij = (lij + signed_sn * v[i - first]) * inv_c;
        v[i - first] = c * v[i - first] - sn * lij;
      }
    }
  }

  const std::vector<double>& h_;
  std::size_t p_;
  std::vector<double> l_;  // lower factor of H_PP, row stride p_
  std::vector<std::size_t> idx_;
  std::vector<std::size_t> target_;
  std::vector<double> vec_, tail_, h_pp_, factor_;
  bool valid_ = true;  // the empty factor is valid
};

}  // namespace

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
  std::vector<double> rhs;
  PassiveFactor factor(h, p);
  const std::size_t limit = 4 * p + 80;
  const auto clear_blocked = [&] { std::fill(blocked.begin(), blocked.end(), 0); };

  for (std::size_t outer = 0; outer < limit; ++outer) {
    // Gradient of the negative objective, w = c − H·x, over the free, unblocked indices.
    std::size_t newest = p;
    double best_w = 0.0;
    for (std::size_t k = 0; k < p; ++k) {
      if (passive[k] || blocked[k]) continue;
      // Zero entries of x add exact zeros: the full row product equals the sum over x_j ≠ 0.
      const double w = c[k] - dot(h.data() + k * p, x.data(), p);
      if (w > tol && (newest == p || w > best_w)) {
        best_w = w;
        newest = k;
      }
    }
    if (newest == p) break;
    passive[newest] = 1;

    for (std::size_t inner = 0; inner < limit; ++inner) {
      // Unconstrained minimiser on the passive set: H_PP·z_P = c_P.
      factor.sync(passive);
      const std::vector<std::size_t>& idx = factor.indices();
      const std::size_t m = idx.size();
      rhs.resize(m);
      for (std::size_t a = 0; a < m; ++a) rhs[a] = c[idx[a]];
      factor.solve(rhs.data());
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
