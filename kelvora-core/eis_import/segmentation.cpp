#include "eis_import/segmentation.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numeric>
#include <string>

namespace kelvora {

namespace {

using Index = long long;  // signed, so that n − 4 and the like never wrap

// Index of the largest value, the first on ties (NaN never wins over a number).
std::size_t argmax(const std::vector<double>& v) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < v.size(); ++i)
    if (v[i] > v[best] || (std::isnan(v[best]) && !std::isnan(v[i]))) best = i;
  return best;
}

// First index in a … b (both included) holding the smallest value.
Index first_min(const std::vector<double>& s, Index a, Index b) {
  Index best = a;
  for (Index i = a + 1; i <= b; ++i)
    if (s[static_cast<std::size_t>(i)] < s[static_cast<std::size_t>(best)]) best = i;
  return best;
}

std::vector<std::size_t> local_maxima(const std::vector<double>& s) {
  std::vector<std::size_t> out;
  for (std::size_t i = 1; i + 1 < s.size(); ++i)
    if (s[i] >= s[i - 1] && s[i] >= s[i + 1]) out.push_back(i);
  return out;
}

// Appends i, or lets it replace the last kept index p when they are closer than 4 points
// (only when s[i] > s[p]; otherwise i is dropped).
void merge_into(std::vector<std::size_t>& kept, const std::vector<double>& s, std::size_t i) {
  if (!kept.empty() && i - kept.back() < 4) {
    if (s[i] > s[kept.back()]) kept.back() = i;
    return;
  }
  kept.push_back(i);
}

std::vector<std::size_t> peak_list(const std::vector<double>& s) {
  const std::size_t n = s.size();
  if (n < 5) return {argmax(s)};
  const auto maxima = local_maxima(s);
  if (maxima.empty()) return {argmax(s)};
  double J = 0.0;
  for (double v : s)
    if (std::isfinite(v)) J = std::max(J, std::fabs(v));
  std::vector<std::size_t> kept;
  for (std::size_t i : maxima) {
    const std::size_t lo = i >= 5 ? i - 5 : 0, hi = std::min(i + 5, n - 1);
    const double left = *std::min_element(s.begin() + static_cast<std::ptrdiff_t>(lo),
                                          s.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    const double right = *std::min_element(s.begin() + static_cast<std::ptrdiff_t>(i),
                                           s.begin() + static_cast<std::ptrdiff_t>(hi) + 1);
    const double prominence = s[i] - std::max(left, right);
    if (prominence >= std::max({0.005 * J, 0.01 * std::max(s[i], 0.0), 1e-6})) merge_into(kept, s, i);
  }
  if (!kept.empty()) return kept;
  for (std::size_t i : maxima) merge_into(kept, s, i);
  return kept;
}

}  // namespace

std::vector<std::size_t> find_dominant_peaks(const std::vector<double>& v) {
  const std::size_t c = v.size();
  if (c == 0) return {};
  if (c <= 11) return {argmax(v)};
  const auto maxima = local_maxima(v);
  if (maxima.empty()) return {argmax(v)};
  const std::size_t upper = static_cast<std::size_t>(0.85 * static_cast<double>(c));
  std::vector<std::size_t> cand;
  for (std::size_t i : maxima)
    if (i >= 2 && i <= upper) cand.push_back(i);
  if (cand.size() < 2) cand = maxima;
  std::stable_sort(cand.begin(), cand.end(), [&](std::size_t a, std::size_t b) {
    return std::strong_order(v[a], v[b]) > 0;
  });
  const std::size_t main = cand[0];
  for (std::size_t k = 1; k < cand.size(); ++k) {
    const std::size_t other = cand[k];
    const std::size_t gap = other > main ? other - main : main - other;
    if (gap >= 6) return {std::min(main, other), std::max(main, other)};
  }
  return {argmax(v)};
}

SegmentationSummary segment_spectrum(const SpectrumData& spectrum, std::string_view mode,
                                     std::optional<std::size_t> split_1,
                                     std::optional<std::size_t> split_2,
                                     std::optional<std::size_t> peak_1,
                                     std::optional<std::size_t> peak_2) {
  SegmentationSummary out;
  out.requested_mode = std::string(mode);
  const std::size_t n =
      std::min({spectrum.freq_hz.size(), spectrum.z_real_ohm.size(), spectrum.z_imag_ohm.size()});
  if (n == 0) {
    out.resolved_mode = mode == "double" ? "double" : "single";
    return out;
  }

  // Working order: falling frequency. A rising sweep is sorted (stably) and indices translated.
  std::vector<std::size_t> perm(n), inv(n);
  std::iota(perm.begin(), perm.end(), std::size_t{0});
  const auto& f = spectrum.freq_hz;
  if (n >= 2 && f[n - 1] > f[0]) {
    std::stable_sort(perm.begin(), perm.end(), [&](std::size_t a, std::size_t b) {
      return std::strong_order(f[a], f[b]) > 0;
    });
  }
  for (std::size_t i = 0; i < n; ++i) inv[perm[i]] = i;
  const auto to_work = [&](std::optional<std::size_t>& idx) {
    if (idx && *idx < n) idx = inv[*idx];
  };
  const auto to_spectrum = [&](Index idx) {
    const auto u = static_cast<std::size_t>(idx);
    return u < n ? perm[u] : u;
  };
  to_work(split_1);
  to_work(split_2);
  to_work(peak_1);
  to_work(peak_2);
  if (split_1 && split_2 && *split_2 < *split_1) std::swap(split_1, split_2);
  if (peak_1 && peak_2 && *peak_2 < *peak_1) std::swap(peak_1, peak_2);

  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = -spectrum.z_imag_ohm[perm[i]];
  std::vector<double> s = v;
  if (n >= 5) {
    const auto at = [&](Index i) {
      return v[static_cast<std::size_t>(std::clamp<Index>(i, 0, static_cast<Index>(n) - 1))];
    };
    for (std::size_t i = 0; i < n; ++i) {
      const Index k = static_cast<Index>(i);
      s[i] = (at(k - 2) + 2.0 * at(k - 1) + 3.0 * at(k) + 2.0 * at(k + 1) + at(k + 2)) / 9.0;
    }
  }

  std::vector<std::size_t> P = peak_list(s);
  bool dual = false;
  if (mode == "auto") {
    if (P.size() <= 1) {
      auto dominant = find_dominant_peaks(v);
      if (dominant.size() == 2) P = std::move(dominant);
    }
    dual = P.size() >= 2;
  } else if (mode == "double") {
    if (P.size() <= 1) P = find_dominant_peaks(v);
    dual = true;
  } else if (mode == "single") {
    dual = false;
  } else {
    dual = P.size() >= 2;
  }

  const Index N = static_cast<Index>(n);
  const Index lim = std::max<Index>(N - 4, 0);
  const Index last_but_one = std::max<Index>(N - 2, 0);
  const auto given = [&](const std::optional<std::size_t>& idx) {
    return idx ? std::optional<Index>(static_cast<Index>(*idx)) : std::nullopt;
  };

  if (dual) {
    out.resolved_mode = "double";
    if (P.size() == 1) P.push_back(static_cast<std::size_t>(std::min<Index>(static_cast<Index>(P[0]) + 5, last_but_one)));
    Index p1 = static_cast<Index>(P[0]), p2 = static_cast<Index>(P[1]);
    Index v1 = p2 > p1 + 1 ? first_min(s, p1, p2) : std::min(last_but_one, p1 + 1);
    Index v2 = lim > p2 + 1 ? first_min(s, p2 + 1, lim) : std::min(last_but_one, p2 + 1);
    if (auto h = given(peak_1); h && *h < N) p1 = *h;
    if (auto h = given(peak_2); h && *h < N) p2 = *h;
    if (auto h = given(split_1); h && *h != 0 && *h < last_but_one) v1 = *h;
    if (auto h = given(split_2); h && *h != 0 && *h < N - 1) v2 = *h;
    if (N >= 11) {
      p1 = std::min(std::max<Index>(p1, 1), N - 7);
      v1 = std::min(std::max(v1, p1 + 1), N - 6);
      p2 = std::min(std::max(p2, v1 + 1), N - 5);
      v2 = std::min(std::max(v2, p2 + 1), N - 4);
    } else {
      p1 = std::min({p1, std::max<Index>(N - 4, 0), N - 1});
      v1 = std::min({std::max(v1, p1 + 1), std::max<Index>(N - 3, 1), N - 1});
      p2 = std::min({std::max(p2, v1 + 1), std::max(N - 2, v1 + 1), N - 1});
      v2 = std::min(std::max(v2, p2 + 1), N - 1);
    }
    out.peak_indices = {to_spectrum(p1), to_spectrum(p2)};
    out.split_indices = {to_spectrum(v1), to_spectrum(v2)};
    return out;
  }

  out.resolved_mode = "single";
  Index p = static_cast<Index>(P[0]);
  Index e = lim > p + 1 ? first_min(s, p + 1, lim) : std::min(last_but_one, p + 1);
  if (auto h = given(peak_1); h && *h < N) p = *h;
  if (auto h = given(split_1); h && *h != 0 && *h < std::max<Index>(N - 3, 0)) e = *h;
  if (N >= 7) {
    p = std::min(std::max<Index>(p, 1), N - 5);
    e = std::min(std::max(e, p + 1), N - 4);
  } else {
    p = std::min(p, std::max<Index>(N - 2, 0));
    e = std::min(std::max(e, std::min(p + 1, N - 1)), std::max<Index>(N - 2, 0));
  }
  out.peak_indices = {to_spectrum(p)};
  out.split_indices = {to_spectrum(e)};
  return out;
}

}  // namespace kelvora
