/*
 * Finds the peaks of a γ curve over log10 τ and describes each by position, height, area and an
 * estimated exponent n. Local maxima are filtered by prominence, then measured between their
 * neighbouring valleys. The measured width, less the share of the basis function, is turned into n
 * by numerically inverting the ZARC width formula. Finished peaks are sorted by τ and split by
 * whether their refined position lies in the measured window.
 */
#include "drt/peaks.h"

#include <algorithm>
#include <cmath>

namespace kelvora::drt {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr double kLn10 = 2.302585092994046;
constexpr double kTwoSqrtLn2 = 1.6651092223153954;
// Equals zarc_fwhm_decades(0.4), the widest peak the bisection has to handle; change it together
// with that lower limit of n.
constexpr double kWidthAtN04 = 3.212449663014234;

}  // namespace

// Full width at half maximum of a ZARC peak in decades of τ; n = 0.5 gives about 2.29. The width
// shrinks to zero as n nears 1, and the inner max keeps rounding from pushing the acosh argument
// below 1.
double zarc_fwhm_decades(double n) {
  if (n >= 0.999999999999) return 0.0;
  return 2.0 * std::acosh(std::max(2.0 + std::cos(kPi * n), 1.0)) / (n * kLn10);
}

double cpe_n_from_width(double w_int) {
  if (!std::isfinite(w_int)) return 0.85;
  if (w_int == 0.0) return 1.0;
  if (w_int >= kWidthAtN04) return 0.4;
  double lo = 0.4;
  double hi = 1.0;
  // For a width of 2.29 the first midpoint 0.7 has a width of only 1.09, so hi drops to 0.7 and
  // the search closes in on about 0.5.
  for (int step = 0; step < 48; ++step) {
    const double mid = (lo + hi) / 2.0;
    const double n = std::min(1.0, std::max(1e-4, mid));
    // The ZARC width falls as n rises.
    if (zarc_fwhm_decades(n) > w_int) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return (lo + hi) / 2.0;
}

// Expects x ascending as log10 of tau, with tau positive. Spans of unequal length are read up to
// the shortest, and fewer than five points or a curve without a positive value give no peaks.
DrtPeaks find_drt_peaks(std::span<const double> x, std::span<const double> tau, std::span<const double> g,
                        double lo, double hi, double epsilon) {
  DrtPeaks out;
  const std::size_t ng = std::min({x.size(), tau.size(), g.size()});
  if (ng < 5) return out;
  const auto in_window = [&](double v) { return lo - 1e-9 <= v && v <= hi + 1e-9; };

  // Reference height from the measured window, else from the whole grid.
  double ref = 0.0;
  bool any_in = false;
  for (std::size_t j = 0; j < ng; ++j) {
    if (in_window(x[j])) {
      ref = any_in ? std::max(ref, g[j]) : g[j];
      any_in = true;
    }
  }
  if (!(ref > 0.0)) {
    ref = g[0];
    for (std::size_t j = 1; j < ng; ++j) ref = std::max(ref, g[j]);
  }
  if (!(ref > 0.0)) return out;
  const double threshold = 0.05 * ref;

  // Valleys bound every peak's area: both ends and every interior local minimum.
  std::vector<std::size_t> valleys;
  valleys.push_back(0);
  for (std::size_t k = 1; k + 1 < ng; ++k) {
    if (g[k] <= g[k - 1] && g[k] <= g[k + 1]) valleys.push_back(k);
  }
  valleys.push_back(ng - 1);

  // Half-maximum width of a Gaussian basis function, converted from ln τ to decades; ε = 1 gives
  // about 0.72. An unusable ε gives 0, so nothing is subtracted later.
  const double w_basis = (std::isfinite(epsilon) && epsilon > 0.0) ? kTwoSqrtLn2 / (epsilon * kLn10) : 0.0;

  std::vector<NativeDrtPeak> all;
  for (std::size_t j = 1; j + 1 < ng; ++j) {
    // Strict on the left only, so a flat top is taken once, at its left edge.
    if (!(g[j] > g[j - 1] && g[j] >= g[j + 1])) continue;

    // Prominence: height above the higher of the two lowest bases reached before a higher point.
    double left_base = g[j - 1];
    for (std::size_t k = j; k-- > 0;) {
      if (g[k] > g[j]) break;
      left_base = std::min(left_base, g[k]);
    }
    double right_base = g[j + 1];
    for (std::size_t k = j + 1; k < ng; ++k) {
      if (g[k] > g[j]) break;
      right_base = std::min(right_base, g[k]);
    }
    // A peak of 1.0 with bases 0.2 and 0.6 has prominence 0.4.
    const double prominence = g[j] - std::max(left_base, right_base);
    if (!(prominence >= threshold)) continue;

    std::size_t a = 0;
    std::size_t e = ng - 1;
    // The valleys are in ascending order and include both grid ends, so an interior peak has one
    // on each side.
    for (std::size_t v : valleys) {
      if (v < j) a = v;
    }
    for (std::size_t v : valleys) {
      if (v > j) {
        e = v;
        break;
      }
    }

    // Area over ln τ between the bounding valleys (trapezoids).
    double area = 0.0;
    for (std::size_t k = a; k < e; ++k) {
      area += (std::log(tau[k + 1]) - std::log(tau[k])) * (g[k] + g[k + 1]) / 2.0;
    }
    // Also turns a NaN area into 0, since max returns its first argument when the comparison is
    // false.
    area = std::max(0.0, area);

    // Half-maximum crossings within the bounds.
    const double h = g[j] / 2.0;
    bool left_found = false;
    double x_left = x[a];
    for (std::size_t k = j; k >= a + 1; --k) {
      if (g[k - 1] <= h && h <= g[k]) {
        // Linear interpolation between grid points: for h = 1, heights 0.8 and 1.2 at x = −2.0 and
        // −1.9 put the crossing at −1.95.
        x_left = x[k - 1] + (h - g[k - 1]) / std::max(g[k] - g[k - 1], 1e-15) * (x[k] - x[k - 1]);
        left_found = true;
        break;
      }
    }
    bool right_found = false;
    double x_right = x[e];
    for (std::size_t k = j; k + 1 <= e; ++k) {
      if (g[k] >= h && h >= g[k + 1]) {
        x_right = x[k] + (g[k] - h) / std::max(g[k] - g[k + 1], 1e-15) * (x[k + 1] - x[k]);
        right_found = true;
        break;
      }
    }
    double width = x_right - x_left;
    // With one crossing missing, the half-width on the found side is mirrored about the peak if
    // that is wider. A crossing at −2.4, the peak at −2.0 and a right bound at −1.8 give 0.8
    // instead of 0.6.
    if (left_found && !right_found) {
      width = std::max(x_right - x_left, 2.0 * (x[j] - x_left));
    } else if (!left_found && right_found) {
      width = std::max(x_right - x_left, 2.0 * (x_right - x[j]));
    } else if (!left_found && !right_found) {
      width = 2.0 * (x_right - x_left);
    }
    const double w = std::max(width, 0.0);
    // Widths are subtracted in quadrature: 1.0 measured with 0.6 from the basis leaves 0.8. A peak
    // no wider than the basis leaves 0 and so n = 1.
    const double w_int = std::sqrt(std::max(w * w - w_basis * w_basis, 0.0));
    double n_est = cpe_n_from_width(w_int);
    // Without any crossing the width is only a guess from the bounds, so n may not claim a nearly
    // ideal peak.
    if (!left_found && !right_found) n_est = std::min(n_est, 0.95);

    // Parabolic refinement through (j−1, j, j+1).
    double log10_tau = x[j];
    double height = g[j];
    const double curv = g[j - 1] - 2.0 * g[j] + g[j + 1];
    // Skips nearly flat tops, where the division would blow up. Heights 0.8, 1.0 and 0.9 give a
    // curvature of −0.3 and a shift of about 0.17 grid steps to the right; the clamp keeps the
    // shift within half a step.
    if (curv < -1e-15) {
      const double delta = std::min(std::max(0.5 * (g[j - 1] - g[j + 1]) / curv, -0.5), 0.5);
      log10_tau = x[j] + delta * (x[j + 1] - x[j]);
      const double parabola = g[j] - 0.25 * (g[j - 1] - g[j + 1]) * delta;
      height = std::isnan(parabola) ? g[j] : std::max(g[j], parabola);
    }

    NativeDrtPeak peak;
    peak.log10_tau = log10_tau;
    peak.tau_s = std::pow(10.0, log10_tau);
    peak.characteristic_freq_hz = 1.0 / (kTwoPi * peak.tau_s);
    peak.gamma_peak_ohm = height;
    peak.area_r_ohm = area;
    peak.cpe_n_est = n_est;
    // Judged by the refined position, so a peak on a grid point just inside the window can still
    // count as boundary.
    peak.domain = in_window(log10_tau) ? "physical" : "boundary_tail";
    all.push_back(std::move(peak));
  }

  // Sorting before the split leaves both output lists ascending in τ.
  std::stable_sort(all.begin(), all.end(),
                   [](const NativeDrtPeak& l, const NativeDrtPeak& r) { return l.tau_s < r.tau_s; });
  for (NativeDrtPeak& p : all) {
    (p.domain == "physical" ? out.physical : out.boundary).push_back(std::move(p));
  }
  return out;
}

}  // namespace kelvora::drt
