/*
 * Turns a weighting name into residual weights and runs the iterative fit whose weights follow the
 * model. normalize_weighting reduces free text to one of four names, which build_fit_weights
 * expects in exactly that form. calc_modulus_reweight alternates between computing weights from
 * the current model with calc_modulus_weights and running lm_optimize under them until the
 * parameters settle, then checks whether that standstill is a real minimum. Weight vectors hold
 * two entries per point, real part first.
 */
#include "fitting/weighting.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fitting/problem.h"

namespace kelvora::fitting {
namespace {

// Unicode White_Space at either end of a UTF-8 text.
std::size_t white_space_len_at(std::string_view s, std::size_t i) {
  // char may be signed, so bytes from 0x80 up would compare as negative without the cast. The
  // index must lie inside the text.
  const auto b = static_cast<unsigned char>(s[i]);
  if (b == 0x20 || (b >= 0x09 && b <= 0x0D)) return 1;
  // substr shortens the piece near the end of the text, so a cut-off sequence compares unequal and
  // nothing is read past the end.
  auto seq = [&](std::string_view bytes) { return s.substr(i, bytes.size()) == bytes ? bytes.size() : 0; };
  for (std::string_view ws : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                              "\xE2\x81\x9F", "\xE3\x80\x80"}) {
    if (std::size_t n = seq(ws)) return n;
  }
  if (b == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    const auto c = static_cast<unsigned char>(s[i + 2]);
    if (c >= 0x80 && c <= 0x8A) return 3;  // U+2000–U+200A
  }
  return 0;
}

// Returns a view into the caller's text, so the result is valid only as long as that text is.
std::string_view trim_white_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = white_space_len_at(s, i);
    if (n == 0) break;
    i += n;
  }
  s.remove_prefix(i);
  // From the back: try every white-space length ending at the end.
  bool again = true;
  while (again && !s.empty()) {
    again = false;
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
      const std::size_t at = s.size() - len;
      // The match must reach exactly to the end. For a trailing U+3000 (E3 80 80), lengths 1 and 2
      // start on a continuation byte and fail, and length 3 matches.
      if (white_space_len_at(s, at) == len) {
        s.remove_suffix(len);
        again = true;
        break;
      }
    }
  }
  return s;
}

// Changes only A to Z and leaves the bytes of multi-byte characters alone, independent of the
// locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string normalize_weighting(std::optional<std::string_view> name) {
  if (!name) return "modulus";
  const std::string n = ascii_lower(trim_white_space(*name));
  if (n == "unit") return "unit";
  if (n == "proportional") return "proportional";
  if (n == "calc_modulus" || n == "calc-modulus" || n == "calcmodulus") return "calc_modulus";
  return "modulus";
}

// Any name other than "unit" and "proportional" takes the modulus branch, which is how
// "calc_modulus" gets its first weights.
std::vector<double> build_fit_weights(std::span<const Impedance> measured, std::string_view canonical_name) {
  const std::size_t n = measured.size();
  std::vector<double> w(2 * n, 1.0);
  if (canonical_name == "unit" || n == 0) return w;

  std::vector<double> moduli(n);
  for (std::size_t j = 0; j < n; ++j) moduli[j] = std::hypot(measured[j].real(), measured[j].imag());
  // Total order of doubles: NaN sorts after +∞ (a positive NaN, as hypot gives).
  std::sort(moduli.begin(), moduli.end(), [](double a, double b) {
    // A plain a < b is not a valid ordering for std::sort once a NaN is present.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  const double m = moduli[n / 2];
  // The floor scales with the median so that one near-zero point cannot dominate the fit. With a
  // median of 5 it is 5e-4, limiting a modulus weight to 2000. The constants take over for very
  // small spectra, or when the median itself is NaN.
  const double f_mod = std::isnan(m) ? 1e-6 : std::max(m * 1e-4, 1e-6);
  const double f_prop = std::isnan(m) ? 1e-5 : std::max(m * 0.01, 1e-5);
  // std::max(v, floor) returns its first argument when that is NaN, so NaN needs its own branch.
  auto floored = [](double v, double floor) { return std::isnan(v) ? floor : std::max(v, floor); };

  if (canonical_name == "proportional") {
    for (std::size_t j = 0; j < n; ++j) {
      w[2 * j] = 1.0 / floored(std::fabs(measured[j].real()), f_prop);
      w[2 * j + 1] = 1.0 / floored(std::fabs(measured[j].imag()), f_prop);
    }
    return w;
  }
  for (std::size_t j = 0; j < n; ++j) {
    const double v = 1.0 / floored(std::hypot(measured[j].real(), measured[j].imag()), f_mod);
    w[2 * j] = w[2 * j + 1] = v;
  }
  return w;
}

std::vector<double> calc_modulus_weights(std::span<const Impedance> model, std::span<const Impedance> measured) {
  const std::size_t n = std::min(model.size(), measured.size());
  std::vector<double> w(2 * n);
  auto finite = [](Impedance z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); };
  for (std::size_t j = 0; j < n; ++j) {
    // Stays 1 only if neither the model nor the measured value is finite. The 1e-12 minimum below
    // keeps a weight from exceeding 1e12.
    double d = 1.0;
    if (finite(model[j])) {
      d = std::max(std::hypot(model[j].real(), model[j].imag()), 1e-12);
    } else if (finite(measured[j])) {
      d = std::max(std::hypot(measured[j].real(), measured[j].imag()), 1e-12);
    }
    w[2 * j] = w[2 * j + 1] = 1.0 / d;
  }
  return w;
}

// Each pass freezes the weights at the current vector and runs a complete optimisation under them.
// Input beyond the shorter of the frequency and measurement lists is ignored.
CalcModulusResult calc_modulus_reweight(std::span<const double> freq_hz, std::span<const Impedance> measured,
                                        std::span<const double> start, const FitModelRef& model,
                                        std::span<const double> lower, std::span<const double> upper,
                                        std::uint64_t iteration_budget) {
  const std::size_t P = start.size();
  const std::size_t N = std::min(freq_hz.size(), measured.size());
  const auto freq = freq_hz.first(N);
  const auto data = measured.first(N);
  const circuits::ModelEvaluator ev(model, freq);
  // Bounds with missing entries as ±∞, as the optimiser reads them.
  const detail::Problem bounds_only(freq, data, {}, model, lower, upper, P);

  CalcModulusResult res;
  std::vector<double> p(start.begin(), start.end());
  std::vector<Impedance> z(N);
  std::vector<double> r(2 * N);

  // Overwrites the shared buffer z with the model values at v.
  auto weights_at = [&](std::span<const double> v) {
    ev.eval(v, z);
    return calc_modulus_weights(z, data);
  };
  // Recomputes the weights at the final p, because those of the last pass belong to the vector
  // before it. Reported cost, weights and parameters thus refer to the same point.
  auto finish = [&](CalcModulusResult out) {
    out.weights = weights_at(p);
    const detail::Problem prob(freq, data, out.weights, model, lower, upper, P);
    out.cost = prob.residual(p, z, r);
    out.params = p;
    return out;
  };

  if (bounds_only.free_count() == 0) {
    res.converged = true;
    return finish(res);
  }

  // Divisor for relative changes. Including the lower bound keeps it from collapsing near zero: a
  // value of 0 with lower bound 1e-9 is measured against 1e-9.
  auto scale = [&](std::size_t i, double v) {
    return std::max({std::fabs(v), std::fabs(bounds_only.lower(i)), 1e-20});
  };

  std::vector<double> w;
  bool small_change = false;
  while (true) {
    w = weights_at(p);
    LmResult pass = lm_optimize(freq, data, w, p, model, lower, upper, iteration_budget);
    ++res.passes;
    res.stop_code = pass.stop_code;
    res.evaluations = pass.evaluations;

    double change = 0.0;
    for (std::size_t i = 0; i < P; ++i) {
      if (!bounds_only.is_free(i)) continue;
      const double ratio = std::fabs(pass.params[i] - p[i]) / scale(i, p[i]);
      // std::max(change, NaN) would return change and hide the failure, so non-finite values are
      // turned into an infinite change.
      if (!std::isfinite(pass.params[i]) || !std::isfinite(ratio)) {
        change = std::numeric_limits<double>::infinity();
        break;
      }
      change = std::max(change, ratio);
    }
    // Must follow the comparison, which needs the old vector. From here on w still holds the
    // weights of the pass, taken before p moved.
    p = std::move(pass.params);
    if (std::isfinite(change) && change < 1e-7) {
      small_change = true;
      break;
    }
    // Tested after the small-change check, so a 40th pass that settles still counts. Otherwise
    // small_change stays false and the result is not converged.
    if (res.passes >= 40) break;
  }

  if (small_change) {
    res.converged = [&] {
      const std::uint8_t code = static_cast<std::uint8_t>(res.stop_code);
      // A pass stopped by its limit also shows no movement: with a budget of 0 the change is 0,
      // yet code 4 must not count as convergence.
      if (code >= 4 && code <= 6) return false;
      const detail::Problem prob(freq, data, w, model, lower, upper, P);
      // Fills r under the weights of the last pass. The gradient and the cost comparison below
      // both reuse it, so it has to run first.
      const double cost = prob.residual(p, z, r);
      if (cost <= 1e-12) return true;

      const Matrix jac = fd_jacobian(freq, data, w, p, lower, upper, model);
      // If no free parameter affects any residual, standing still says nothing about a minimum.
      bool any_sensitive = false;
      for (std::size_t i = 0; i < P && !any_sensitive; ++i) {
        if (!prob.is_free(i)) continue;
        for (std::size_t k = 0; k < jac.rows; ++k) {
          if (jac(k, i) != 0.0) {
            any_sensitive = true;
            break;
          }
        }
      }
      if (!any_sensitive) return false;

      // One damped Gauss–Newton step: A = JᵀJ + 0.001·diag(max(JᵀJ_ii, 1e-30)), δ = A⁻¹·Jᵀr.
      Matrix a(P, P);
      std::vector<double> g(P, 0.0);
      for (std::size_t i = 0; i < P; ++i) {
        for (std::size_t k = 0; k < jac.rows; ++k) g[i] += jac(k, i) * r[k];
        for (std::size_t l = 0; l < P; ++l) {
          double s = 0.0;
          for (std::size_t k = 0; k < jac.rows; ++k) s += jac(k, i) * jac(k, l);
          a(i, l) = s;
        }
      }
      // A diagonal of 4 becomes 4.004, and a zero one becomes 1e-33 instead of staying 0.
      for (std::size_t i = 0; i < P; ++i) a(i, i) += std::max(a(i, i), 1e-30) * 0.001;
      const std::vector<double> delta = lm_normal_equations(a, g);
      std::vector<double> trial(P);
      double rho = 0.0;
      for (std::size_t i = 0; i < P; ++i) {
        // Clamping first means that only movement the bounds allow counts: a parameter on its
        // bound with an outward step adds nothing to rho.
        trial[i] = std::min(prob.upper(i), std::max(prob.lower(i), p[i] - delta[i]));
        if (std::isfinite(delta[i])) rho = std::max(rho, std::fabs(trial[i] - p[i]) / scale(i, p[i]));
      }
      // The probing step would move no parameter by 0.1 % or more, so p counts as settled without
      // another cost evaluation.
      if (rho < 0.001) return true;
      std::vector<Impedance> zt(N);
      std::vector<double> rt(2 * N);
      prob.residual(trial, zt, rt);
      if (rt.empty()) return false;
      double d = 0.0;
      for (std::size_t k = 0; k < rt.size(); ++k) d += r[k] * r[k] - rt[k] * rt[k];
      // d is the old cost minus the trial cost. A drop from 2.0 to 1.9 gives 0.1 and returns
      // false, since a better point is still within reach; a step that raises the cost confirms p.
      return d < 0.0 || !std::isfinite(d);
    }();
  }
  return finish(res);
}

}  // namespace kelvora::fitting
