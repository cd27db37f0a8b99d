/*
 * Derives start vectors for the built-in circuit models from a measured spectrum. The arc guesses
 * work on a view sorted from high to low frequency, take peak and split positions from
 * segment_spectrum, read resistances as differences of Z′ and choose Q so that the arc peaks at
 * the observed frequency. The transmission-line guesses scan the spectrum in its given order. A
 * second group avoids the segmentation and uses DRT peaks, apexes of −Z″ or a scan over decades.
 * The position of each value in a vector is a contract shared with the factor rows, and floors
 * keep resistances, time constants and Q positive.
 */
#include "fitting/initial_guess.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "drt/native_drt.h"
#include "eis_import/segmentation.h"

namespace kelvora::fitting {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The shortest of the three lists sets the length, so lists of unequal size are not read past
// their end.
std::size_t count(const SpectrumData& s) {
  return std::min({s.freq_hz.size(), s.z_real_ohm.size(), s.z_imag_ohm.size()});
}

// Reads point i of a list, the index first limited to n − 1 (NaN for an empty spectrum).
double at(const std::vector<double>& v, std::size_t i, std::size_t n) {
  if (n == 0) return kNaN;
  return v[std::min(i, n - 1)];
}

std::optional<std::size_t> first_of(std::span<const std::size_t> v) {
  if (v.empty()) return std::nullopt;
  return v[0];
}

double min_real(const SpectrumData& s, std::size_t n) {
  // fmin returns the other operand when one is NaN, so this start value vanishes at the first real
  // number and NaN points are ignored. An empty spectrum yields NaN, which the callers' fmax turns
  // into their floor.
  double m = kNaN;
  for (std::size_t i = 0; i < n; ++i) m = std::fmin(m, s.z_real_ohm[i]);
  return m;
}

double max_real(const SpectrumData& s, std::size_t n) {
  double m = kNaN;
  for (std::size_t i = 0; i < n; ++i) m = std::fmax(m, s.z_real_ohm[i]);
  return m;
}

// Q of an R‖CPE arc whose apex (ω·τ = 1) lies at frequency f: 1 / ((2π·max(f, 1e-6))^n · R).
double cpe_at_apex(double f_hz, double n, double r_ohm) {
  // With n = 1, f = 100 Hz and R = 10 Ω this gives 1 / (628.3 · 10) = 1.59e-4.
  return 1.0 / (std::pow(kTwoPi * std::fmax(f_hz, 1e-6), n) * r_ohm);
}

// Least-squares slope of y on x: (m·Σxy − Σx·Σy) / (m·Σx² − (Σx)²).
struct SlopeSums {
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  std::size_t m = 0;
  void add(double x, double y) {
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
    ++m;
  }
  // Zero when all x are equal, which leaves the slope undefined; guess_tlm_blocking_initial tests
  // this before it uses the slope.
  double denominator() const { return static_cast<double>(m) * sxx - sx * sx; }
  double slope() const { return (static_cast<double>(m) * sxy - sx * sy) / denominator(); }
};

}  // namespace

DescendingView descending_frequency_view(const SpectrumData& spectrum, std::span<const std::size_t> splits) {
  const std::size_t n = count(spectrum);
  DescendingView view;
  // Only the two end points decide. If the first frequency is not below the last, the spectrum is
  // copied in its existing order, so calling this on a view that is already descending changes
  // nothing.
  if (n > 1 && spectrum.freq_hz[0] < spectrum.freq_hz[n - 1]) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return spectrum.freq_hz[a] > spectrum.freq_hz[b]; });
    // The inverse of `order`: it maps an original index to its new place so that the splits keep
    // pointing at the same measurements. Of five ascending points, split 1 moves to 3.
    std::vector<std::size_t> position(n);
    SpectrumData& v = view.spectrum;
    v.metadata = spectrum.metadata;
    v.freq_hz.reserve(n);
    v.z_real_ohm.reserve(n);
    v.z_imag_ohm.reserve(n);
    v.z_mod_ohm.reserve(n);
    v.phase_deg.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = order[k];
      position[i] = k;
      const double re = spectrum.z_real_ohm[i], im = spectrum.z_imag_ohm[i];
      v.freq_hz.push_back(spectrum.freq_hz[i]);
      v.z_real_ohm.push_back(re);
      v.z_imag_ohm.push_back(im);
      v.z_mod_ohm.push_back(std::hypot(re, im));
      v.phase_deg.push_back(std::atan2(im, re) * kRadToDeg);
    }
    for (std::size_t s : splits) view.splits.push_back(s < n ? position[s] : s);
    // Reversing the points also reverses the order of the splits, and the callers take splits[0]
    // as the one at the higher frequency.
    std::sort(view.splits.begin(), view.splits.end());
  } else {
    view.spectrum = spectrum;
    view.splits.assign(splits.begin(), splits.end());
  }
  return view;
}

// Estimates the exponent as the absolute slope of log(−Z″) against log(f) around k. Too few
// points, or k at the very first one, give the default of 0.85.
double local_cpe_exponent(const SpectrumData& view, std::size_t k) {
  const std::size_t n = count(view);
  if (n < 5) return 0.85;
  k = std::min(k, n - 1);
  if (k == 0) return 0.85;
  // Three points on either side, without point 0: k = 10 uses 7 to 13, and k = 2 uses 1 to 5.
  const std::size_t a = std::max<std::size_t>(k >= 3 ? k - 3 : 0, 1);
  const std::size_t b = std::min(n - 1, k + 3);
  if (b < a + 2) return 0.85;
  SlopeSums sums;
  for (std::size_t i = a; i <= b; ++i) {
    const double f = view.freq_hz[i];
    if (!(f > 0.0)) continue;
    // The floor keeps the logarithm defined at points where Z″ is zero or inductive.
    sums.add(std::log10(f), std::log10(std::fmax(-view.z_imag_ohm[i], 1e-30)));
  }
  if (sums.m < 2) return 0.85;
  // Since fmax ignores NaN, an undefined slope ends at the lower limit of 0.4.
  return std::fmin(1.0, std::fmax(0.4, std::fabs(sums.slope())));
}

std::vector<double> single_arc_base_guess(const SpectrumData& spectrum, std::span<const std::size_t> splits) {
  const DescendingView dv = descending_frequency_view(spectrum, splits);
  const SpectrumData& v = dv.spectrum;
  const std::size_t n = count(v);
  const SegmentationSummary seg = segment_spectrum(v, "single", first_of(dv.splits));

  const double rs = std::fmax(min_real(v, n), 1e-9);
  const double zmax = max_real(v, n);
  // Without a peak or split from the segmentation, fixed fractions of the sweep stand in: for 30
  // points, indices 10 and 20.
  const std::size_t k = seg.peak_indices.empty() ? n / 3 : seg.peak_indices[0];
  const std::size_t s = seg.split_indices.empty() ? 2 * n / 3 : seg.split_indices[0];
  const double cpe_p = local_cpe_exponent(v, k);
  // The larger of half the real span and the distance from rs to the split. With rs = 10, a
  // largest Z′ of 110 and Z′ = 70 at the split, this is max(50, 60) = 60; if the sweep also ends
  // at 110, wo_r takes the remaining 40.
  const double rct =
      std::fmax(std::fmax(0.5 * std::fmax(zmax - rs, 1e-6), at(v.z_real_ohm, s, n) - rs), 1e-6);
  const double cpe_t = cpe_at_apex(at(v.freq_hz, k, n), cpe_p, rct);
  const double wo_r = std::fmax(at(v.z_real_ohm, n - 1, n) - at(v.z_real_ohm, s, n), 1e-6);
  const double wo_t = 1.0 / (kTwoPi * std::fmax(at(v.freq_hz, s, n), 1e-6));
  return {rs, cpe_t, cpe_p, rct, wo_r, wo_t, 0.5};
}

StartVectors guess_single_arc_initial(const SpectrumData& spectrum, std::span<const std::size_t> splits) {
  const std::vector<double> base = single_arc_base_guess(spectrum, splits);
  // The unscaled base comes first, followed by one vector per factor row.
  StartVectors list = expand_initial_guesses(base, initial_guess_factor_rows(circuits::BuiltinModel::SingleArc));
  if (base[2] < 0.65) {
    // A strongly depressed estimate: also try a near-ideal capacitor at the same apex frequency.
    const DescendingView dv = descending_frequency_view(spectrum, splits);
    const std::size_t n = count(dv.spectrum);
    const SegmentationSummary seg = segment_spectrum(dv.spectrum, "single", first_of(dv.splits));
    const std::size_t h = seg.peak_indices.empty() ? n / 3 : seg.peak_indices[0];
    std::vector<double> extra = base;
    extra[2] = 0.85;
    // Q has to be recomputed along with the exponent, or the apex would move. At ω = 100 and R =
    // 10, an exponent of 0.6 needs Q = 6.3e-3, while 0.85 needs 2.0e-3.
    extra[1] = cpe_at_apex(at(dv.spectrum.freq_hz, h, n), 0.85, base[3]);
    list.push_back(std::move(extra));
  }
  return list;
}

std::vector<double> guess_double_arc_initial(const SpectrumData& spectrum, std::span<const std::size_t> splits) {
  const DescendingView dv = descending_frequency_view(spectrum, splits);
  const SpectrumData& v = dv.spectrum;
  const std::size_t n = count(v);

  std::optional<std::size_t> s1, s2, hint1, hint2;
  // The splits given by the caller also yield peak hints: half the first split, and the midpoint
  // between the two when at least one point lies between them. Splits 12 and 30 give hints 6 and
  // 21.
  if (!dv.splits.empty()) {
    s1 = dv.splits[0];
    hint1 = std::max<std::size_t>(*s1 / 2, 1);
  }
  if (dv.splits.size() >= 2) {
    s2 = dv.splits[1];
    if (*s2 > *s1 + 1) hint2 = (*s1 + *s2) / 2;
  }
  const SegmentationSummary seg = segment_spectrum(v, "double", s1, s2, hint1, hint2);

  const double rs = std::fmax(min_real(v, n), 1e-9);
  // The fallbacks put the peaks at one and three quarters of the sweep and the first split at the
  // middle.
  const std::size_t k1 = seg.peak_indices.empty() ? n / 4 : seg.peak_indices[0];
  const std::size_t k2 = seg.peak_indices.size() >= 2 ? seg.peak_indices[1] : 3 * n / 4;
  const std::size_t c1 = seg.split_indices.empty() ? n / 2 : seg.split_indices[0];
  const std::size_t c2 = seg.split_indices.size() >= 2 ? seg.split_indices[1] : 3 * n / 4;
  const double n1 = local_cpe_exponent(v, k1), n2 = local_cpe_exponent(v, k2);
  // The two boundaries divide the real axis among both arcs and the diffusion tail. With rs = 5,
  // zc1 = 15, zc2 = 45 and a last Z′ of 60, the resistances are 10, 30 and 15. A boundary where Z′
  // runs backwards gives the 1e-6 floor.
  const double zc1 = at(v.z_real_ohm, c1, n), zc2 = at(v.z_real_ohm, c2, n);
  const double rsei = std::fmax(zc1 - rs, 1e-6);
  const double rct = std::fmax(zc2 - zc1, 1e-6);
  const double q1 = cpe_at_apex(at(v.freq_hz, k1, n), n1, rsei);
  const double q2 = cpe_at_apex(at(v.freq_hz, k2, n), n2, rct);
  const double wo_r = std::fmax(at(v.z_real_ohm, n - 1, n) - zc2, 1e-6);
  const double wo_t = 1.0 / (kTwoPi * std::fmax(at(v.freq_hz, c2, n), 1e-6));
  return {rs, q1, n1, rsei, q2, n2, rct, wo_r, wo_t, 0.5};
}

std::vector<double> guess_blocking_initial(const SpectrumData& spectrum, std::span<const std::size_t> splits) {
  const DescendingView dv = descending_frequency_view(spectrum, splits);
  const SpectrumData& v = dv.spectrum;
  const std::size_t n = count(v);
  // The view is passed with its own remapped splits; combining it with the original `splits` would
  // point at other measurements. Only the first four values are used, as the blocking capacitor
  // replaces the diffusion element.
  const std::vector<double> b = single_arc_base_guess(v, dv.splits);
  // The blocking capacitor from the reactance at the lowest frequency, with an exponent of 0.85.
  const double d = std::pow(kTwoPi * std::fmax(at(v.freq_hz, n - 1, n), 1e-4), 0.85);
  // At 0.01 Hz d is about 0.095, so Z″ = −500 Ω gives Q of about 0.021. An inductive or zero last
  // point falls back to a reactance of 0.01 Ω before the clamp.
  const double q_blk = std::fmin(10.0, std::fmax(1e-8, 1.0 / (d * std::fmax(-at(v.z_imag_ohm, n - 1, n), 0.01))));
  return {b[0], b[1], b[2], b[3], q_blk, 0.85};
}

std::vector<double> guess_inductive_double_initial(const SpectrumData& spectrum,
                                                   std::span<const std::size_t> splits) {
  const DescendingView dv = descending_frequency_view(spectrum, splits);
  const SpectrumData& v = dv.spectrum;
  const std::size_t n = count(v);
  const std::vector<double> b = guess_double_arc_initial(v, dv.splits);
  // The default stays when none of the first ten points is inductive. Otherwise the first such
  // point, the one at the highest frequency, sets L = Z″ / ω: 0.5 Ω at 100 kHz gives 8.0e-7.
  double l = 1e-7;
  for (std::size_t i = 0; i < std::min<std::size_t>(n, 10); ++i) {
    const double f = v.freq_hz[i], im = v.z_imag_ohm[i];
    if (!(f > 0.0 && im > 0.0)) continue;
    const double ell = im / (kTwoPi * f);
    if (std::isfinite(ell) && ell > 0.0) {
      l = std::fmin(0.01, std::fmax(1e-10, ell));
      break;
    }
  }
  // The inductance goes in front, so each double-arc value sits one place later, as the inductive
  // factor rows expect.
  std::vector<double> start{l};
  start.insert(start.end(), b.begin(), b.end());
  return start;
}

StartVectors guess_tlm_blocking_initial(const SpectrumData& spectrum) {
  const std::size_t n = count(spectrum);
  if (n == 0) return {{1.0, 10.0, 0.001, 0.9}};
  const double rs = std::fmax(min_real(spectrum, n), 1e-6);
  const double dr = std::fmax(max_real(spectrum, n) - rs, 1e-4);

  // The spectrum is not sorted here, so the point of lowest frequency has to be searched for;
  // among equal frequencies the first is kept.
  std::size_t h = 0;
  for (std::size_t i = 1; i < n; ++i)
    if (spectrum.freq_hz[i] < spectrum.freq_hz[h]) h = i;
  const double f_l = spectrum.freq_hz[h], zr_l = spectrum.z_real_ohm[h], zi_l = spectrum.z_imag_ohm[h];

  // Exponent from the low-frequency slope of −Z″ (up to six capacitive points, lowest first).
  double e = 0.92;
  if (n >= 5) {
    std::vector<std::pair<double, double>> pairs;
    for (std::size_t i = 0; i < n; ++i)
      if (spectrum.freq_hz[i] > 0.0 && spectrum.z_imag_ohm[i] < 0.0)
        pairs.emplace_back(spectrum.freq_hz[i], -spectrum.z_imag_ohm[i]);
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (pairs.size() >= 3) {
      SlopeSums sums;
      for (std::size_t i = 0; i < std::min<std::size_t>(pairs.size(), 6); ++i)
        sums.add(std::log10(pairs[i].first), std::log10(pairs[i].second));
      // For a CPE, −Z″ falls as ω^−n, so the negated slope is the exponent. When the frequencies
      // practically coincide or the result is not finite, 0.92 is kept.
      const double neg_slope = -sums.slope();
      if (!(std::fabs(sums.denominator()) <= 1e-12) && std::isfinite(neg_slope))
        e = std::fmin(1.0, std::fmax(0.45, neg_slope));
    }
  }

  // At low frequency the blocking line is Rs + R_ion/3 in series with the CPE; invert that.
  const double alpha = e * 1.5707963267948966;
  const double sn = std::sin(alpha), cs = std::cos(alpha);
  const double w = std::pow(kTwoPi * std::fmax(f_l, 1e-5), e);
  const double d = std::fmax(-zi_l, 1e-4);
  const double q = std::fmin(100.0, std::fmax(1e-10, sn / (w * d)));
  // d·cs/sn is the CPE's own real part, worked out from its reactance; what remains above rs is a
  // third of the ionic resistance. With zr_l = 25, rs = 5, d = 100 and e = 0.9 the CPE takes 15.8,
  // which leaves 3 · 4.2 = 12.5. The 0.6·dr term takes over when the subtraction leaves little or
  // nothing.
  const double r_ion = std::fmax(std::fmax(0.6 * dr, 3.0 * (zr_l - rs - d * cs / std::fmax(sn, 0.001))), 0.001);
  // The second start ignores the inverted resistance and assumes a nearly ideal capacitor. The
  // last two halve and double r_ion and shift Q the opposite way.
  return {
      {rs, r_ion, q, e},
      {rs, std::fmax(3.0 * dr, 0.001), 0.8 * q, 0.98},
      {rs, std::fmax(0.5 * r_ion, 1e-4), 1.4 * q, std::fmax(0.92 * e, 0.35)},
      {rs, std::fmax(2.0 * r_ion, 0.001), 0.6 * q, std::fmin(1.05 * e, 1.0)},
  };
}

StartVectors guess_tlm_faradaic_initial(const SpectrumData& spectrum) {
  const std::size_t n = count(spectrum);
  if (n == 0) return {{1.0, 10.0, 30.0, 1e-4, 0.9}};
  const double rs = std::fmax(min_real(spectrum, n), 1e-6);
  const double dr = std::fmax(max_real(spectrum, n) - rs, 1e-4);

  // Stays empty until a point that is not NaN appears, since comparisons against a NaN reference
  // would reject all later points. The middle index is used only if each value is NaN.
  std::optional<std::size_t> apex;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = -spectrum.z_imag_ohm[i];
    if (std::isnan(v)) continue;
    if (!apex || v > -spectrum.z_imag_ohm[*apex]) apex = i;
  }
  const std::size_t k = apex.value_or(n / 2);
  const double omega = kTwoPi * std::fmax(spectrum.freq_hz[k], 1e-4);
  // Chooses Q so that ω·τ = 1 at the observed apex for the given resistance and exponent. The
  // first three starts thus share that apex while dividing the real span differently.
  auto q_for = [&](double e, double r_ct) {
    return std::fmin(100.0, std::fmax(1e-11, 1.0 / (std::pow(omega, e) * r_ct)));
  };

  // For dr = 100 these are 75, 90 and 35, paired below with 60, 25 and 160 for the other
  // resistance.
  const double rct1 = std::fmax(0.75 * dr, 1e-4), rct2 = std::fmax(0.9 * dr, 1e-4), rct3 = std::fmax(0.35 * dr, 1e-4);
  const double q1 = q_for(0.9, rct1);
  return {
      {rs, std::fmax(0.6 * dr, 1e-4), rct1, q1, 0.9},
      {rs, std::fmax(0.25 * dr, 1e-4), rct2, q_for(0.95, rct2), 0.95},
      {rs, std::fmax(1.6 * dr, 1e-4), rct3, q_for(0.85, rct3), 0.85},
      {rs, 0.5 * dr, 0.5 * dr, 1.5 * q1, 0.98},
  };
}

// Each column multiplies the value at the same position of the model's start vector, so a change
// in a vector's layout must be repeated here. Exponent columns hold 1, because scaling could push
// an exponent above 1. The transmission-line models get no rows; their guesses already return
// several starts. The returned reference stays valid, since the tables are static.
const StartVectors& initial_guess_factor_rows(circuits::BuiltinModel model) {
  using circuits::BuiltinModel;
  static const StartVectors single = {
      {1, 1.3, 1, 0.8, 1.1, 1, 1},
      {1, 0.7, 1, 1.2, 0.9, 1.2, 1},
      {1, 1, 1, 1.5, 1, 1, 1},
      {1, 1, 1, 0.5, 1, 1, 1},
  };
  static const StartVectors dbl = {
      {1, 1.3, 1, 0.8, 1.3, 1, 0.8, 1.1, 1, 1},
      {1, 0.7, 1, 1.2, 0.7, 1, 1.2, 0.9, 1.2, 1},
      {1, 1, 1, 1.5, 1, 1, 1.5, 1, 1, 1},
  };
  static const StartVectors inductive = {
      {1, 1, 1.3, 1, 0.8, 1.3, 1, 0.8, 1.1, 1, 1},
      {0.5, 1, 0.7, 1, 1.2, 0.7, 1, 1.2, 0.9, 1.2, 1},
      {2, 1, 1, 1, 1.4, 1, 1, 1.4, 1, 1, 1},
  };
  static const StartVectors blocking = {
      {1, 1.3, 1, 0.8, 1.2, 1},
      {1, 0.7, 1, 1.2, 0.8, 1},
      {1, 1, 1, 1.5, 1, 1},
  };
  static const StartVectors none;
  switch (model) {
    case BuiltinModel::SingleArc: return single;
    case BuiltinModel::DoubleArc: return dbl;
    case BuiltinModel::InductiveDouble: return inductive;
    case BuiltinModel::Blocking: return blocking;
    case BuiltinModel::TlmFaradaic:
    case BuiltinModel::TlmBlocking: break;
  }
  return none;
}

StartVectors expand_initial_guesses(const std::vector<double>& base, const StartVectors& rows) {
  StartVectors out{base};
  for (const auto& row : rows) {
    std::vector<double> v = base;
    // A row shorter than the base leaves the remaining values unscaled, and surplus factors are
    // ignored.
    for (std::size_t i = 0; i < v.size() && i < row.size(); ++i) v[i] *= row[i];
    out.push_back(std::move(v));
  }
  return out;
}

std::optional<std::vector<double>> guess_double_arc_from_drt(const SpectrumData& spectrum) {
  // The DRT is only worth running when the answer can be used.
  if (count(spectrum) < 10) return std::nullopt;
  const DescendingView dv = descending_frequency_view(spectrum, {});
  const SpectrumData& v = dv.spectrum;
  const std::size_t n = count(v);

  drt::NativeDrtOptions options;
  options.lambda_reg = 1e-4;
  options.lambda_mode = std::nullopt;  // the given λ is used as a manual value
  options.points_per_decade = 15;
  options.fwhm_coeff = 0.5;
  options.inductance_mode = 1;
  options.high_precision = false;
  const auto result = drt::compute_native_drt(v, options);
  if (!result) return std::nullopt;
  const auto& peaks = result->peaks;
  if (peaks.empty()) return std::nullopt;

  const double rs = std::fmax(result->rs_ohm, 1e-6);
  const double dr = std::fmax(v.z_real_ohm[n - 1] - rs, 0.001);

  double tau_a, tau_b, n_a, n_b, r_a, r_b;
  if (peaks.size() == 1) {
    // One peak: split it into a faster and a slower arc around its time constant.
    const double tau = std::fmax(peaks[0].tau_s, 1e-7);
    // With tau = 0.01, dr = 100 and an area of 80, m = max(30, 36) = 36. The arcs then get 0.0025
    // s with 36 Ω and 0.025 s with 43.2 Ω, a factor of ten apart in time.
    const double m = std::fmax(0.3 * dr, 0.45 * peaks[0].area_r_ohm);
    tau_a = 0.25 * tau;
    n_a = 0.88;
    r_a = m;
    tau_b = 2.5 * tau;
    n_b = 0.85;
    r_b = 1.2 * m;
  } else {
    std::vector<NativeDrtPeak> sorted = peaks;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const NativeDrtPeak& a, const NativeDrtPeak& b) { return a.tau_s < b.tau_s; });
    // Peaks under 2 % of the series resistance, or under 0.001 Ω, are dropped as too small for an
    // arc. If two or more remain, the two fastest are used, even when a slower one is larger.
    const double floor = std::fmax(0.02 * rs, 0.001);
    std::vector<NativeDrtPeak> kept;
    for (const auto& p : sorted)
      if (p.area_r_ohm >= floor) kept.push_back(p);
    const std::vector<NativeDrtPeak>& use = kept.size() >= 2 ? kept : peaks;
    tau_a = std::fmax(use[0].tau_s, 1e-8);
    tau_b = std::fmax(use[1].tau_s, 1e-7);
    n_a = std::fmin(1.0, std::fmax(0.5, use[0].cpe_n_est));
    n_b = std::fmin(1.0, std::fmax(0.5, use[1].cpe_n_est));
    r_a = std::fmax(use[0].area_r_ohm, 0.001);
    r_b = std::fmax(use[1].area_r_ohm, 0.001);
  }
  // Q = τ^n / R: the CPE of an R‖CPE arc with time constant τ.
  const double q_a = std::fmin(100.0, std::fmax(1e-12, std::pow(tau_a, n_a) / r_a));
  const double q_b = std::fmin(100.0, std::fmax(1e-12, std::pow(tau_b, n_b) / r_b));
  // Diffusion gets what the two arcs leave of the span, but at least a tenth of it: 100 − 36 −
  // 43.2 = 20.8 in the one-peak example above.
  const double wo_r = std::fmax(std::fmax(0.1 * dr, dr - r_a - r_b), 1e-4);
  const double wo_t =
      std::fmax(std::fmin(1.0 / (kTwoPi * std::fmax(v.freq_hz[n - 1], 1e-4)), 10.0 * tau_b), 1e-5);
  return std::vector<double>{rs, q_a, n_a, r_a, q_b, n_b, r_b, wo_r, wo_t, 0.5};
}

namespace {

// An arc read off the capacitive part of a spectrum (descending view): the apex of −Z″ and the valley
// that follows it.
struct ArcShape {
  double tau_s;     // 1 / (2π·f_apex)
  double r_ohm;     // chord: twice the distance of the apex's Z′ from the arc's left foot
  double n;         // from the depression: −Z″_apex = (R/2)·tan(nπ/4)
  double right_re;  // Z′ where the arc ends (the valley, or the apex mirrored when there is none)
  std::optional<double> valley_tau_s;
};

// −Z″ smoothed over three points (the ends over two).
std::vector<double> smoothed_reactance(const SpectrumData& v, std::size_t n) {
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    double s = -v.z_imag_ohm[i];
    int m = 1;
    if (i > 0) s += -v.z_imag_ohm[i - 1], ++m;
    if (i + 1 < n) s += -v.z_imag_ohm[i + 1], ++m;
    y[i] = s / m;
  }
  return y;
}

// Up to `wanted` arcs from high to low frequency: an apex is a point whose smoothed −Z″ is positive and
// at least that of the two points on either side, followed (before the next apex) by a fall of at least
// 5 % — so the rising diffusion or blocking tail at the low-frequency end is not taken for an arc.
std::vector<ArcShape> arcs_from_apexes(const SpectrumData& v, std::size_t wanted) {
  const std::size_t n = count(v);
  std::vector<ArcShape> arcs;
  if (n < 7) return arcs;
  const std::vector<double> y = smoothed_reactance(v, n);
  std::size_t start = 0;
  while (start < n && !(y[start] > 0.0)) ++start;  // inductive points at the top
  // The first arc's left foot: the smallest Z′ of the capacitive points.
  double foot = kNaN;
  for (std::size_t k = start; k < n; ++k) foot = std::fmin(foot, v.z_real_ohm[k]);
  // Starting one past `start` guarantees that y[i − 1] exists.
  std::size_t i = start + 1;
  while (i + 1 < n && arcs.size() < wanted) {
    const bool apex = y[i] > 0.0 && y[i] >= y[i - 1] && y[i] >= y[i + 1] && (i < 2 || y[i] >= y[i - 2]) &&
                      (i + 2 >= n || y[i] >= y[i + 2]);
    if (!apex) {
      ++i;
      continue;
    }
    // The valley after the apex: the lowest −Z″ before −Z″ rises again above it by 5 %.
    std::size_t valley = i, j = i + 1;
    // The loop stops before n only when −Z″ has risen 5 % above the valley. Reaching n means no
    // rise followed, so has_valley also demands j < n.
    for (; j < n; ++j) {
      if (y[j] < y[valley]) valley = j;
      if (y[j] > 1.05 * y[valley] && valley > i) break;
    }
    const bool has_valley = valley > i && y[valley] < 0.95 * y[i] && j < n;
    // A first arc may lack a valley, as when the sweep ends on its falling side; a later one
    // without it is not accepted.
    if (!has_valley && !arcs.empty()) break;
    const double f_apex = v.freq_hz[i];
    if (!(f_apex > 0.0)) break;
    // With the foot at 10 and the apex at Z′ = 35, the chord is 50. An apex height of 25 then
    // gives atan(1) and n = 1, while a flatter 15 gives n = 0.69.
    const double r = 2.0 * (v.z_real_ohm[i] - foot);
    if (!(r > 0.0)) break;
    ArcShape a;
    a.tau_s = 1.0 / (kTwoPi * f_apex);
    a.r_ohm = r;
    a.n = std::fmin(1.0, std::fmax(0.5, 4.0 / 3.141592653589793 * std::atan(2.0 * y[i] / r)));
    a.right_re = has_valley ? v.z_real_ohm[valley] : foot + r;
    if (has_valley && v.freq_hz[valley] > 0.0) a.valley_tau_s = 1.0 / (kTwoPi * v.freq_hz[valley]);
    arcs.push_back(a);
    if (!has_valley) break;
    // The valley closes this arc and is the left foot of the next, so neighbouring chords start
    // where the previous one ended.
    foot = a.right_re;
    i = valley + 1;
  }
  return arcs;
}

// Diffusion below an arc: its time constant mirrored about the valley (in log τ), at least 30 × the
// arc's, and a resistance equal to the arc's.
std::pair<double, double> warburg_after(const ArcShape& a) {
  // An arc at 0.001 s with its valley at 0.1 s gives 0.1² / 0.001 = 10 s. A valley as close as
  // 0.002 s would give 0.004 s, which the lower limit raises to 0.03 s.
  const double mirrored = a.valley_tau_s ? *a.valley_tau_s * *a.valley_tau_s / a.tau_s : 100.0 * a.tau_s;
  return {a.r_ohm, std::fmax(mirrored, 30.0 * a.tau_s)};
}

// Takes the smallest Z′ among points that are not inductive, and the overall smallest if no such
// point exists.
double rs_foot(const SpectrumData& v) {
  const std::size_t n = count(v);
  double m = kNaN;
  for (std::size_t i = 0; i < n; ++i)
    if (v.z_imag_ohm[i] <= 0.0) m = std::fmin(m, v.z_real_ohm[i]);
  return std::fmax(std::isnan(m) ? min_real(v, n) : m, 1e-9);
}

// The blocking capacitor from the low-frequency end (descending view), where it alone sets −Z″:
// its exponent from the slope of ln(−Z″) against ln ω over the last four points, its magnitude from the
// last point, −Z″ = sin(nπ/2) / (Q·ω^n).
std::pair<double, double> blocking_tail(const SpectrumData& v) {
  const std::size_t n = count(v);
  double nb = 0.85;
  if (n >= 4) {
    const std::size_t a = n - 4, b = n - 1;
    const double ya = -v.z_imag_ohm[a], yb = -v.z_imag_ohm[b];
    const double wa = kTwoPi * v.freq_hz[a], wb = kTwoPi * v.freq_hz[b];
    // Both logarithms need positive arguments and two different frequencies; otherwise the
    // exponent stays 0.85. If −Z″ grows tenfold while ω falls tenfold, the slope is −1 and nb is
    // 1.
    if (ya > 0.0 && yb > 0.0 && wa > 0.0 && wb > 0.0 && wa != wb) {
      const double slope = std::log(yb / ya) / std::log(wb / wa);
      if (std::isfinite(slope)) nb = std::fmin(1.0, std::fmax(0.3, -slope));
    }
  }
  const double w = kTwoPi * std::fmax(at(v.freq_hz, n - 1, n), 1e-4);
  const double y = std::fmax(-at(v.z_imag_ohm, n - 1, n), 1e-6);
  const double q = std::sin(nb * 1.5707963267948966) / (std::pow(w, nb) * y);
  return {std::fmin(100.0, std::fmax(1e-12, q)), nb};
}

}  // namespace

// Builds the start from the first arc alone and returns nothing when no apex qualifies. Q = τ^n /
// R puts the model's apex at the measured frequency.
std::optional<std::vector<double>> single_arc_apex_start(const SpectrumData& spectrum) {
  const DescendingView dv = descending_frequency_view(spectrum, {});
  const auto arcs = arcs_from_apexes(dv.spectrum, 1);
  if (arcs.empty()) return std::nullopt;
  const ArcShape& a = arcs[0];
  const auto [wo_r, wo_t] = warburg_after(a);
  return std::vector<double>{rs_foot(dv.spectrum), std::pow(a.tau_s, a.n) / a.r_ohm, a.n, a.r_ohm, wo_r, wo_t, 0.45};
}

// Covers spectra in which the blocking tail may hide the arc: the tail and the resistances are
// fixed once, and only the arc's position is varied. A short or wrongly ordered sweep gives an
// empty list.
StartVectors blocking_decade_starts(const SpectrumData& spectrum) {
  const DescendingView dv = descending_frequency_view(spectrum, {});
  const SpectrumData& v = dv.spectrum;
  const std::size_t n = count(v);
  StartVectors out;
  if (n < 7) return out;
  const double f_hi = v.freq_hz[0], f_lo = v.freq_hz[n - 1];
  if (!(f_hi > 0.0 && f_lo > 0.0 && f_hi > f_lo)) return out;
  const double rs = rs_foot(v);
  const auto [q_blk, n_blk] = blocking_tail(v);
  // The arc's resistance: the real part at the lowest frequency less the series resistance and the
  // blocking capacitor's own real part there.
  const double w_lo = kTwoPi * f_lo;
  const double blk_re = std::cos(n_blk * 1.5707963267948966) / (q_blk * std::pow(w_lo, n_blk));
  double rct = v.z_real_ohm[n - 1] - rs - blk_re;
  // When the tail accounts for the whole real part, or the difference is NaN, half the real span
  // is used instead, so that the division by rct below stays valid.
  if (!(rct > 0.0)) rct = std::fmax(max_real(v, n) - rs, 1e-3) * 0.5;
  // One start per whole decade strictly inside the sweep, the arc's apex placed on it.
  const int first = static_cast<int>(std::floor(std::log10(f_lo))) + 1;
  // A decade that coincides with an end of the sweep is left out. From 0.05 Hz to 20 kHz the
  // exponents run from −1 to 4, six starts; from 2 to 8 Hz there is none.
  const int last = static_cast<int>(std::ceil(std::log10(f_hi))) - 1;
  for (int e = first; e <= last; ++e) {
    const double tau = 1.0 / (kTwoPi * std::pow(10.0, e));
    out.push_back({rs, std::pow(tau, 0.85) / rct, 0.85, rct, q_blk, n_blk});
  }
  return out;
}

std::optional<std::vector<double>> double_arc_apex_start(const SpectrumData& spectrum) {
  const DescendingView dv = descending_frequency_view(spectrum, {});
  const auto arcs = arcs_from_apexes(dv.spectrum, 2);
  // Two separate arcs are required; with one, the caller gets nothing instead of an invented
  // second arc.
  if (arcs.size() < 2) return std::nullopt;
  const ArcShape &a = arcs[0], &b = arcs[1];
  // Diffusion follows the slower arc, so its time constant is derived from b and not from a.
  const auto [wo_r, wo_t] = warburg_after(b);
  return std::vector<double>{rs_foot(dv.spectrum), std::pow(a.tau_s, a.n) / a.r_ohm, a.n, a.r_ohm,
                             std::pow(b.tau_s, b.n) / b.r_ohm, b.n, b.r_ohm, wo_r, wo_t, 0.45};
}

}  // namespace kelvora::fitting
