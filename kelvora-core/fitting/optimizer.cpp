#include "fitting/optimizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fitting/problem.h"

namespace kelvora::fitting {
namespace detail {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace
}  // namespace detail

namespace {
// Longest step of one log coordinate: a factor e³ ≈ 20 per iteration.
constexpr double kMaxLogStep = 3.0;
}  // namespace

namespace detail {

Problem::Problem(std::span<const double> freq_hz, std::span<const Impedance> data, std::span<const double> weights,
                 const circuits::FitModelRef& model, std::span<const double> lower, std::span<const double> upper,
                 std::size_t param_count)
    : n_(std::min(freq_hz.size(), data.size())),
      eval_(model, freq_hz.first(std::min(freq_hz.size(), data.size()))),
      data_(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n_)),
      w_re_(n_, 1.0),
      w_im_(n_, 1.0),
      lower_(param_count, -kInf),
      upper_(param_count, kInf) {
  if (weights.size() == 2 * n_) {
    for (std::size_t j = 0; j < n_; ++j) {
      w_re_[j] = weights[2 * j];
      w_im_[j] = weights[2 * j + 1];
    }
  } else {
    for (std::size_t j = 0; j < n_ && j < weights.size(); ++j) w_re_[j] = w_im_[j] = weights[j];
  }
  for (std::size_t i = 0; i < param_count; ++i) {
    if (i < lower.size()) lower_[i] = lower[i];
    if (i < upper.size()) upper_[i] = upper[i];
  }
}

std::size_t Problem::free_count() const {
  std::size_t m = 0;
  for (std::size_t i = 0; i < param_count(); ++i) m += is_free(i) ? 1 : 0;
  return m;
}

void Problem::residual_from(std::span<const Impedance> z, std::span<double> r) const {
  for (std::size_t j = 0; j < n_; ++j) {
    r[2 * j] = w_re_[j] * (z[j].real() - data_[j].real());
    r[2 * j + 1] = w_im_[j] * (z[j].imag() - data_[j].imag());
  }
}

double Problem::residual(std::span<const double> p, std::span<Impedance> z, std::span<double> r) const {
  eval_.eval(p, z);
  residual_from(z, r);
  return sum_squares(r.first(2 * n_));
}

double Problem::residual(std::span<const double> p, std::span<Impedance> z, std::span<double> r,
                         std::span<Impedance> parts) const {
  eval_.eval_parts(p, z, parts);
  residual_from(z, r);
  return sum_squares(r.first(2 * n_));
}

double Problem::fd_step(std::size_t i, double pi) const {
  const double lo = lower_[i], hi = upper_[i];
  const double a = std::isfinite(lo) ? std::fabs(lo) : 0.0;
  double h = std::max(std::max(std::fabs(pi), a), 1e-20) * 1e-7;
  h = std::max(h, 1e-20);
  if (pi + h <= hi) return h;
  if (pi - h >= lo) return -h;
  const double q = (hi - lo) / 4.0;
  return pi + q <= hi ? q : -q;
}

void Problem::fd_quotient(std::span<const Impedance> z0, std::span<const Impedance> zs, double step,
                          std::span<double> col) const {
  for (std::size_t j = 0; j < n_; ++j) {
    col[2 * j] = (zs[j].real() - z0[j].real()) * w_re_[j] / step;
    col[2 * j + 1] = (zs[j].imag() - z0[j].imag()) * w_im_[j] / step;
  }
}

void Problem::fd_column(std::vector<double>& p, std::size_t i, std::span<const Impedance> z0,
                        std::span<Impedance> zs, std::span<double> col) const {
  const double pi = p[i];
  const double step = fd_step(i, pi);
  p[i] = pi + step;
  eval_.eval(p, zs);
  p[i] = pi;
  fd_quotient(z0, zs, step, col);
}

void Problem::fd_column(std::vector<double>& p, std::size_t i, std::span<const Impedance> z0,
                        std::span<const Impedance> parts0, std::span<Impedance> zs, std::span<double> col) const {
  const double pi = p[i];
  const double step = fd_step(i, pi);
  p[i] = pi + step;
  eval_.eval_changed(p, i, parts0, zs);
  p[i] = pi;
  fd_quotient(z0, zs, step, col);
}

double sum_squares(std::span<const double> r) {
  double s = 0.0;
  for (double v : r) s += v * v;
  return s;
}

void solve_augmented(std::span<double> aug, std::size_t n, std::span<double> x) {
  const std::size_t w = n + 1;
  auto at = [&](std::size_t r, std::size_t c) -> double& { return aug[r * w + c]; };
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t piv = c;
    double best = std::fabs(at(c, c));
    for (std::size_t r = c + 1; r < n; ++r) {
      const double m = std::fabs(at(r, c));
      if (m > best) {
        best = m;
        piv = r;
      }
    }
    if (piv != c) {
      for (std::size_t k = 0; k < w; ++k) std::swap(at(c, k), at(piv, k));
    }
    const double d = at(c, c);
    if (std::fabs(d) >= 1e-30) {
      for (std::size_t r = c + 1; r < n; ++r) {
        const double f = at(r, c) / d;
        for (std::size_t k = c; k < w; ++k) at(r, k) -= f * at(c, k);
      }
    }
  }
  for (std::size_t ii = n; ii-- > 0;) {
    const double d = at(ii, ii);
    if (std::fabs(d) < 1e-30) {
      x[ii] = 0.0;
      continue;
    }
    double s = at(ii, n);
    for (std::size_t k = ii + 1; k < n; ++k) s -= at(ii, k) * x[k];
    x[ii] = s / d;
  }
}

}  // namespace detail

using detail::Problem;

std::vector<double> residual_vector(std::span<const double> freq_hz, std::span<const Impedance> data,
                                    std::span<const double> weights, std::span<const double> params,
                                    const FitModelRef& model) {
  const Problem prob(freq_hz, data, weights, model, {}, {}, params.size());
  std::vector<Impedance> z(prob.points());
  std::vector<double> r(prob.residual_size());
  prob.residual(params, z, r);
  return r;
}

Matrix fd_jacobian(std::span<const double> freq_hz, std::span<const Impedance> data,
                   std::span<const double> weights, std::span<const double> params,
                   std::span<const double> lower, std::span<const double> upper, const FitModelRef& model) {
  const Problem prob(freq_hz, data, weights, model, lower, upper, params.size());
  const std::size_t rows = prob.residual_size(), cols = params.size();
  Matrix jac(rows, cols);
  std::vector<double> p(params.begin(), params.end());
  std::vector<Impedance> z0(prob.points()), zs(prob.points());
  std::vector<double> col(rows);
  prob.model(p, z0);
  for (std::size_t i = 0; i < cols; ++i) {
    if (!prob.is_free(i)) continue;
    prob.fd_column(p, i, z0, zs, col);
    for (std::size_t r = 0; r < rows; ++r) jac(r, i) = col[r];
  }
  return jac;
}

std::vector<double> lm_normal_equations(const Matrix& a, std::span<const double> b) {
  const std::size_t n = a.rows;
  std::vector<double> aug(n * (n + 1));
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n; ++c) aug[r * (n + 1) + c] = c < a.cols ? a(r, c) : 0.0;
    aug[r * (n + 1) + n] = r < b.size() ? b[r] : 0.0;
  }
  std::vector<double> x(n, 0.0);
  detail::solve_augmented(aug, n, x);
  return x;
}

LmResult lm_optimize(std::span<const double> freq_hz, std::span<const Impedance> data,
                     std::span<const double> weights, std::vector<double> start, const FitModelRef& model,
                     std::span<const double> lower, std::span<const double> upper,
                     std::uint64_t iteration_budget) {
  const std::size_t P = start.size();
  const Problem prob(freq_hz, data, weights, model, lower, upper, P);
  const std::size_t R = prob.residual_size();
  const std::size_t m = prob.free_count();

  LmResult res;
  std::vector<double>& p = res.params;
  p = std::move(start);

  std::vector<Impedance> z(prob.points()), z_trial(prob.points()), z_step(prob.points());
  std::vector<Impedance> parts(prob.parts_size()), parts_trial(prob.parts_size());  // the model's cached parts at z
  std::vector<double> r(R), r_trial(R);
  Matrix jac_t(P, R);  // Jacobian stored transposed: one row per parameter
  Matrix jtj(P, P);
  std::vector<double> g(P), delta(P), p_trial(P), aug(P * (P + 1));
  std::vector<char> active(P, 0), log_coord(P, 0), clipped(P, 0);
  std::vector<double> jac_scale(P, 1.0), last_step(P, 0.0), radius(P, kMaxLogStep);
  // Log coordinates for parameters that are positive and may range over more than a decade.
  for (std::size_t i = 0; i < P; ++i)
    log_coord[i] = prob.is_free(i) && prob.lower(i) > 0.0 && p[i] > 0.0 && prob.upper(i) > 10.0 * prob.lower(i);

  double cost = prob.residual(p, z, r, parts);
  res.evaluations = 1;
  res.cost = cost;
  if (m == 0 || !(std::isfinite(cost) && cost > 0.0)) {
    res.stop_code = !std::isfinite(cost) ? LmStop::NonFinite : (m > 0 ? LmStop::ZeroRss : LmStop::Fixed);
    return res;
  }

  auto scale = [&](std::size_t i, double v) {
    return std::max({std::fabs(v), std::fabs(prob.lower(i)), 1e-20});
  };

  double lambda = 0.001;
  bool need_jacobian = true;
  while (true) {
    if (res.iterations >= iteration_budget) {
      res.stop_code = LmStop::IterationLimit;
      break;
    }
    if (need_jacobian) {
      // J at the current vector: the model values there are already in z (the base evaluation of the
      // forward differences), so only the m shifted evaluations are run; the count is that of a full
      // Jacobian, m + 1.
      for (std::size_t i = 0; i < P; ++i) {
        std::span<double> col(&jac_t.data[i * R], R);
        if (prob.is_free(i)) {
          prob.fd_column(p, i, z, parts, z_step, col);
        } else {
          std::fill(col.begin(), col.end(), 0.0);
        }
      }
      res.evaluations += m + 1;
      // g = Jᵀr and JᵀJ. Row i's products are formed four at a time: four independent sums, each
      // still accumulated in k order, so the values are those of one sum after the other.
      bool finite = true;
      for (std::size_t i = 0; i < P; ++i) {
        const double* ci = &jac_t.data[i * R];
        // Operand t of row i: r for t = 0 (→ g_i), else column i + t − 1 (→ JᵀJ_{i, i+t−1}).
        auto operand = [&](std::size_t t) { return t == 0 ? r.data() : &jac_t.data[(i + t - 1) * R]; };
        auto store = [&](std::size_t t, double v) {
          if (t == 0) {
            g[i] = v;
          } else {
            jtj(i, i + t - 1) = jtj(i + t - 1, i) = v;
          }
          finite = finite && std::isfinite(v);
        };
        const std::size_t count = P - i + 1;
        std::size_t t = 0;
        for (; t + 4 <= count; t += 4) {
          const double *b0 = operand(t), *b1 = operand(t + 1), *b2 = operand(t + 2), *b3 = operand(t + 3);
          double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
          for (std::size_t k = 0; k < R; ++k) {
            s0 += ci[k] * b0[k];
            s1 += ci[k] * b1[k];
            s2 += ci[k] * b2[k];
            s3 += ci[k] * b3[k];
          }
          store(t, s0);
          store(t + 1, s1);
          store(t + 2, s2);
          store(t + 3, s3);
        }
        for (; t < count; ++t) {
          const double* b = operand(t);
          double s = 0.0;
          for (std::size_t k = 0; k < R; ++k) s += ci[k] * b[k];
          store(t, s);
        }
      }
      if (!finite) {
        res.stop_code = LmStop::NonFinite;
        break;
      }
      if (check_bounded_stationarity(jtj, g, cost, p, prob.lower_bounds(), prob.upper_bounds())) {
        res.stop_code = LmStop::Stationary;
        break;
      }
      need_jacobian = false;
    }

    // The step is taken in working coordinates u: u_i = ln p_i for a positive parameter whose bounds
    // span more than a decade (resistances, capacitances, inductances, time constants), u_i = p_i
    // otherwise (exponents, parameters that may be zero or negative). ∂r/∂u_i = p_i·∂r/∂p_i, so JᵀJ and g
    // are scaled by p_i on both sides. A step in u is multiplicative in p: it cannot throw a resistance
    // from 100 Ω onto its bound at 1e8 Ω in one move, as a linear step with the result clipped can.
    for (std::size_t i = 0; i < P; ++i) jac_scale[i] = log_coord[i] ? p[i] : 1.0;
    // A parameter on a bound whose descent direction −g_i leaves the interval is held there (δ_i = 0)
    // and left out of the system.
    for (std::size_t i = 0; i < P; ++i) {
      active[i] =
          !prob.is_free(i) || (p[i] <= prob.lower(i) && g[i] > 0.0) || (p[i] >= prob.upper(i) && g[i] < 0.0);
    }
    for (std::size_t i = 0; i < P; ++i) {
      for (std::size_t l = 0; l < P; ++l)
        aug[i * (P + 1) + l] = (active[i] || active[l]) ? 0.0 : jtj(i, l) * jac_scale[i] * jac_scale[l];
      const double h = jtj(i, i) * jac_scale[i] * jac_scale[i];
      aug[i * (P + 1) + i] = active[i] ? 1.0 : h + std::max(h, 1e-30) * lambda;
      aug[i * (P + 1) + P] = active[i] ? 0.0 : g[i] * jac_scale[i];
    }
    detail::solve_augmented(aug, P, delta);
    ++res.iterations;

    if (!std::all_of(delta.begin(), delta.end(), [](double d) { return std::isfinite(d); })) {
      lambda *= 10.0;
      if (lambda > 1e12) {
        res.stop_code = LmStop::NonFinite;
        break;
      }
      continue;
    }

    // Trust radius per log coordinate: a component longer than its radius is cut to it (the ℓ∞ trust
    // region, projected component by component). A parameter whose cut steps change direction from one
    // accepted step to the next is oscillating across a minimum it cannot resolve at that length: its
    // radius shrinks fourfold; cut again in the same direction it doubles back up to kMaxLogStep.
    for (std::size_t i = 0; i < P; ++i) {
      clipped[i] = log_coord[i] && std::fabs(delta[i]) > radius[i];
      if (clipped[i]) delta[i] = std::clamp(delta[i], -radius[i], radius[i]);
    }

    // Trial vector clamped into the bounds; ρ = max |p′_i − p_i| / s_i.
    double rho = 0.0;
    for (std::size_t i = 0; i < P; ++i) {
      const double moved = log_coord[i] ? p[i] * std::exp(-delta[i]) : p[i] - delta[i];
      p_trial[i] = std::min(prob.upper(i), std::max(prob.lower(i), moved));
      rho = std::max(rho, std::fabs(p_trial[i] - p[i]) / scale(i, p[i]));
    }
    if (rho == 0.0) {
      lambda *= 10.0;
      if (lambda > 1e12) {
        res.stop_code = LmStop::DampingLimit;
        break;
      }
      continue;
    }

    const double cost_trial = prob.residual(p_trial, z_trial, r_trial, parts_trial);
    ++res.evaluations;
    double reduction = 0.0;  // D = Σ (r_k² − r′_k²), term by term
    for (std::size_t k = 0; k < R; ++k) reduction += r[k] * r[k] - r_trial[k] * r_trial[k];

    if (std::isfinite(cost_trial) && reduction > 0.0) {
      const double cost_before = cost;
      for (std::size_t i = 0; i < P; ++i) {
        if (clipped[i])
          radius[i] = last_step[i] * delta[i] < 0.0 ? 0.25 * radius[i] : std::min(kMaxLogStep, 2.0 * radius[i]);
        last_step[i] = delta[i];
      }
      p.swap(p_trial);
      r.swap(r_trial);
      z.swap(z_trial);
      parts.swap(parts_trial);
      cost = cost_trial;
      res.cost = cost;
      if (cost_trial == 0.0) {
        res.stop_code = LmStop::ZeroRss;
        break;
      }
      // ρ < 1e-7 and D / max(C, DBL_MIN) < 1e-8
      if (rho < 1e-7 && reduction / std::max(cost_before, 2.2250738585072014e-308) < 1e-8) {
        res.stop_code = LmStop::SmallStep;
        break;
      }
      lambda = std::max(lambda / 10.0, 1e-20);
      need_jacobian = true;
      continue;
    }

    lambda *= 10.0;
    if (lambda > 1e12) {
      res.stop_code = std::isfinite(cost_trial) ? LmStop::DampingLimit : LmStop::NonFinite;
      break;
    }
  }
  res.cost = cost;
  return res;
}

}  // namespace kelvora::fitting
