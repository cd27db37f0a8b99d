/*
 * Decides which points enter a fit by clearing entries of a mask, leaving the spectrum untouched.
 * Non-finite points go first, then optionally the inductive run, then the frequency window and the
 * manual exclusions. Each later step skips points already cleared, so a point is counted in one
 * message at most.
 */
#include "fitting/preprocess.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numeric>

namespace kelvora::fitting {

namespace {

bool finite_point(const SpectrumData& s, std::size_t i) {
  const double f = s.freq_hz[i];
  return std::isfinite(f) && f > 0.0 && std::isfinite(s.z_real_ohm[i]) && std::isfinite(s.z_imag_ohm[i]);
}

// Step 1 of both routines: every point kept except the non-finite ones.
PreprocessResult drop_non_finite(const SpectrumData& s) {
  const std::size_t n = spectrum_point_count(s);
  PreprocessResult out;
  out.mask.assign(n, 1);
  std::size_t dropped = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!finite_point(s, i)) {
      out.mask[i] = 0;
      ++dropped;
    }
  }
  if (dropped > 0) out.actions.push_back("移除了 " + std::to_string(dropped) + " 个非有限数据点。");
  return out;
}

bool usable_bound(const std::optional<double>& b) { return b && std::isfinite(*b) && *b > 0.0; }

}  // namespace

std::size_t spectrum_point_count(const SpectrumData& spectrum) {
  return std::min({spectrum.freq_hz.size(), spectrum.z_real_ohm.size(), spectrum.z_imag_ohm.size()});
}

PreprocessResult drop_inductive_and_sort(const SpectrumData& spectrum) {
  PreprocessResult out = drop_non_finite(spectrum);
  const std::size_t n = out.mask.size();
  // Must come before f[n - 1], where an unsigned n of 0 would wrap around.
  if (n == 0) return out;

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto& f = spectrum.freq_hz;
  // Only the two end points decide whether the sweep counts as rising.
  if (f[n - 1] > f[0]) {
    // Highest frequency first under the total order of doubles; ties keep stored order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      // Masked points are still in the list, so a NaN frequency can reach this comparison; a plain
      // > would then break the ordering that the sort requires.
      return std::strong_order(f[b], f[a]) == std::strong_ordering::less;
    });
  }
  std::size_t removed = 0;
  for (std::size_t i : order) {
    // A dropped point does not end the run. From the top, Z″ of 2, NaN, 0.5, −1, 3 loses 2 and 0.5
    // here, while the 3 after the stop stays.
    if (!out.mask[i]) continue;
    if (spectrum.z_imag_ohm[i] > 0.0) {
      out.mask[i] = 0;
      ++removed;
      continue;
    }
    break;
  }
  if (removed > 0) out.actions.push_back("移除了 " + std::to_string(removed) + " 个高频感性数据点。");
  return out;
}

PreprocessResult preprocess_spectrum(const SpectrumData& spectrum, bool model_has_inductor, bool remove_inductive,
                                     const FitWindow& window) {
  PreprocessResult out =
      (model_has_inductor || !remove_inductive) ? drop_non_finite(spectrum) : drop_inductive_and_sort(spectrum);
  const std::size_t n = out.mask.size();

  // Each bound works alone; if both are set and the minimum exceeds the maximum, no point
  // survives.
  const bool use_min = usable_bound(window.f_min_hz), use_max = usable_bound(window.f_max_hz);
  if (use_min || use_max) {
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!out.mask[i]) continue;
      const double f = spectrum.freq_hz[i];
      if ((use_min && f < *window.f_min_hz) || (use_max && f > *window.f_max_hz)) {
        out.mask[i] = 0;
        ++dropped;
      }
    }
    if (dropped > 0) out.actions.push_back("按自定义频率窗口截断了 " + std::to_string(dropped) + " 个频点。");
  }

  if (window.excluded_indices) {
    std::size_t dropped = 0;
    for (std::size_t i : *window.excluded_indices) {
      // The range check must precede the mask access. A repeated index finds its entry already 0
      // and is not counted again.
      if (i >= n || !out.mask[i]) continue;
      out.mask[i] = 0;
      ++dropped;
    }
    if (dropped > 0) out.actions.push_back("手动剔除了 " + std::to_string(dropped) + " 个异常频点。");
  }
  return out;
}

}  // namespace kelvora::fitting
