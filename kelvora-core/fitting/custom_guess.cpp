#include "fitting/custom_guess.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "drt/native_drt.h"
#include "eis_import/segmentation.h"
#include "fitting/initial_guess.h"

namespace kelvora::fitting {

namespace {

using circuits::CircuitNode;
using circuits::CustomCircuit;
using circuits::ElementKind;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Features {
  double rs = 0, rp = 0, fmin = 0, fmax = 0, f_peak = 0, zlow = 0, l_est = 1e-7;
  std::size_t apex = 0;
};

// Per-group arc frequency (Hz), resistance (Ω) and exponent.
struct ArcTables {
  std::vector<double> f, r, e;
};

struct Diffusion {
  double fw = 0, rw = 0;
};

void walk_groups(const CircuitNode& node, std::optional<std::size_t> group, ParallelGroups& out) {
  switch (node.type) {
    case CircuitNode::Type::Element:
      if (group && node.element < out.element_group.size() && !out.element_group[node.element])
        out.element_group[node.element] = group;
      return;
    case CircuitNode::Type::Parallel:
      if (!group) group = out.count++;
      break;
    case CircuitNode::Type::Series: break;
  }
  for (const auto& child : node.children) walk_groups(child, group, out);
}

Features spectrum_features(const SpectrumData& s, std::size_t n) {
  Features ft;
  double zr_min = kNaN, zr_max = kNaN, f_min = kNaN, f_max = kNaN;
  for (std::size_t i = 0; i < n; ++i) {
    zr_min = std::fmin(zr_min, s.z_real_ohm[i]);
    zr_max = std::fmax(zr_max, s.z_real_ohm[i]);
    f_min = std::fmin(f_min, s.freq_hz[i]);
    f_max = std::fmax(f_max, s.freq_hz[i]);
  }
  ft.rs = std::fmax(zr_min, 1e-5);
  ft.rp = std::fmax(std::fmax(zr_max - ft.rs, 0.5 * ft.rs), 0.01);
  ft.fmin = std::fmax(f_min, 1e-4);
  ft.fmax = std::fmax(f_max, 0.0);

  std::optional<std::size_t> apex;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = -s.z_imag_ohm[i];
    if (std::isnan(v)) continue;
    if (!apex || v > -s.z_imag_ohm[*apex]) apex = i;
  }
  ft.apex = apex.value_or(n / 2);
  ft.f_peak = std::fmax(s.freq_hz[ft.apex], 1e-4);

  std::size_t low = 0;
  for (std::size_t i = 1; i < n; ++i)
    if (s.freq_hz[i] < s.freq_hz[low] || (std::isnan(s.freq_hz[low]) && !std::isnan(s.freq_hz[i]))) low = i;
  ft.zlow = std::fmax(std::fabs(s.z_imag_ohm[low]), 0.1);

  for (std::size_t i = 0; i < std::min<std::size_t>(n, 12); ++i) {
    const double f = s.freq_hz[i], im = s.z_imag_ohm[i];
    if (!(f > 0.0 && im > 0.0)) continue;
    const double l = im / (kTwoPi * f);
    if (std::isfinite(l) && l > 0.0) {
      ft.l_est = std::fmin(std::fmax(l, 1e-11), 0.1);
      break;
    }
  }
  return ft;
}

bool has_diffusion_element(const CustomCircuit& c) {
  for (const auto& el : c.elements) {
    switch (el.kind) {
      case ElementKind::W:
      case ElementKind::Wo:
      case ElementKind::Ws:
      case ElementKind::G:
      case ElementKind::Tlm:
      case ElementKind::Tlms: return true;
      default: break;
    }
  }
  return false;
}

std::vector<double> build_custom_start_vector(const CustomCircuit& c, const ParallelGroups& groups,
                                              const Features& ft, const Diffusion& dif, const ArcTables& arcs,
                                              double s, int variant) {
  std::vector<double> v(c.param_names.size(), kNaN);
  const double omega_min = kTwoPi * ft.fmin;
  bool first_outside_r = true;
  for (std::size_t idx = 0; idx < c.elements.size(); ++idx) {
    const auto& el = c.elements[idx];
    const std::size_t o = el.param_offset;
    const auto g = groups.element_group[idx];
    double omega_a, ra, p;
    if (g) {
      omega_a = kTwoPi * std::fmax(arcs.f[*g], 1e-5);
      ra = std::fmax(arcs.r[*g], 1e-5);
      p = std::clamp(arcs.e[*g], 0.4, 1.0);
    } else {
      omega_a = kTwoPi * std::fmax(ft.fmin, 1e-5);
      ra = std::fmax(0.4 * ft.rp, 1e-5);
      p = 0.88;
    }
    switch (el.kind) {
      case ElementKind::R:
        if (g) {
          v[o] = ra;
        } else {
          v[o] = first_outside_r ? ft.rs : std::fmax(0.1 * ft.rp, 1e-4);
          first_outside_r = false;
        }
        break;
      case ElementKind::C: v[o] = g ? 1.0 / (omega_a * ra) : 1.0 / (omega_min * ft.zlow); break;
      case ElementKind::L: v[o] = ft.l_est; break;
      case ElementKind::Q:
        if (g) {
          v[o] = 1.0 / (ra * std::pow(omega_a, p));
          v[o + 1] = p;
        } else {
          v[o] = 1.0 / (ft.zlow * std::pow(omega_min, 0.88));
          v[o + 1] = 0.88;
        }
        break;
      case ElementKind::W: v[o] = std::fmax(0.25 * ft.rp * s, 1e-4) * std::sqrt(omega_min); break;
      case ElementKind::Wo: {
        const double r = std::fmax(dif.rw * s, 1e-4);
        v[o] = r;
        v[o + 1] = variant == 1 ? std::fmax(r / (omega_min * ft.zlow), 1e-6) : std::fmax(1.0 / (kTwoPi * dif.fw), 1e-6);
        v[o + 2] = 0.5;
        break;
      }
      case ElementKind::Ws:
      case ElementKind::G:
        v[o] = std::fmax(dif.rw * s, 1e-4);
        v[o + 1] = std::fmax(1.0 / (kTwoPi * dif.fw), 1e-6);
        v[o + 2] = 0.5;
        break;
      case ElementKind::Tlm:
      case ElementKind::Tlms:
        v[o] = std::fmax(1.8 * ft.rp * s, 0.001);
        v[o + 1] = 1.0 / (ft.zlow * std::pow(omega_min, 0.9));
        v[o + 2] = 0.9;
        break;
      case ElementKind::Tlmf:
      case ElementKind::Tlmsf: {
        const double rct = std::fmax(0.7 * ft.rp, 0.001);
        v[o] = std::fmax(0.5 * ft.rp * s, 0.001);
        v[o + 1] = rct;
        v[o + 2] = 1.0 / (rct * std::pow(kTwoPi * ft.f_peak, 0.9));
        v[o + 3] = 0.9;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (std::isnan(v[i])) continue;
    v[i] = std::max(c.lower_bounds[i], std::min(c.upper_bounds[i], v[i]));
  }
  return v;
}

}  // namespace

ParallelGroups assign_parallel_groups(const CustomCircuit& circuit) {
  ParallelGroups out;
  out.element_group.assign(circuit.elements.size(), std::nullopt);
  walk_groups(circuit.root, std::nullopt, out);
  return out;
}

std::vector<std::vector<double>> guess_custom_circuit_initial(const CustomCircuit& circuit,
                                                              const SpectrumData& spectrum,
                                                              std::span<const std::size_t> splits) {
  const DescendingView dv = descending_frequency_view(spectrum, splits);
  const SpectrumData& sp = dv.spectrum;
  const std::size_t n = std::min({sp.freq_hz.size(), sp.z_real_ohm.size(), sp.z_imag_ohm.size()});
  const std::size_t p = circuit.param_names.size();
  if (n == 0 || p == 0) return {std::vector<double>(p, 1.0)};

  const Features ft = spectrum_features(sp, n);
  const ParallelGroups groups = assign_parallel_groups(circuit);
  const std::size_t m = groups.count;
  const std::size_t len = std::max<std::size_t>(m, 1);
  const double d = static_cast<double>(len) + (has_diffusion_element(circuit) ? 1.0 : 0.0);
  ArcTables arcs{std::vector<double>(len, ft.f_peak), std::vector<double>(len, std::fmax(ft.rp / d, 0.001)),
                 std::vector<double>(len, 0.88)};
  Diffusion dif{std::fmax(5.0 * ft.fmin, 0.001), std::fmax(0.2 * ft.rp, 1e-4)};
  auto lim = [n](std::size_t i) { return std::min(i, n - 1); };

  if (m == 1) {
    std::optional<std::size_t> s1;
    if (!dv.splits.empty()) s1 = dv.splits[0];
    const SegmentationSummary seg = segment_spectrum(sp, "single", s1);
    const std::size_t k = lim(seg.peak_indices.empty() ? ft.apex : seg.peak_indices[0]);
    const std::size_t j = lim(seg.split_indices.empty() ? 2 * n / 3 : seg.split_indices[0]);
    arcs.f[0] = std::fmax(sp.freq_hz[k], 1e-4);
    arcs.r[0] = std::fmax(std::fmax(sp.z_real_ohm[j] - ft.rs, 0.5 * ft.rp), 1e-4);
    dif.fw = std::fmax(sp.freq_hz[j], 1e-5);
    dif.rw = std::fmax(sp.z_real_ohm[n - 1] - sp.z_real_ohm[j], 1e-4);
  }
  if (m >= 2) {
    // Spread the arcs over the measured range in log frequency, the first group highest.
    const double v = 0.25 * std::fmax(ft.fmax, 1.0);
    const double hi = std::log10(std::fmax(2.0 * ft.fmin, v));
    const double lo = std::log10(std::fmin(v, 4.0 * ft.fmin));
    for (std::size_t g = 0; g < m; ++g)
      arcs.f[g] = std::fmax(std::pow(10.0, hi + (static_cast<double>(g) + 0.5) / static_cast<double>(m) * (lo - hi)), 1e-4);
  }
  if (m == 2) {
    std::optional<std::size_t> s1, s2;
    if (!dv.splits.empty()) s1 = dv.splits[0];
    if (dv.splits.size() >= 2) s2 = dv.splits[1];
    const SegmentationSummary seg = segment_spectrum(sp, "double", s1, s2);
    const std::size_t k1 = lim(seg.peak_indices.empty() ? n / 4 : seg.peak_indices[0]);
    const std::size_t k2 = lim(seg.peak_indices.size() >= 2 ? seg.peak_indices[1] : 3 * n / 4);
    const std::size_t j1 = lim(seg.split_indices.empty() ? n / 2 : seg.split_indices[0]);
    const std::size_t j2 = lim(seg.split_indices.size() >= 2 ? seg.split_indices[1] : 3 * n / 4);
    arcs.f[0] = std::fmax(sp.freq_hz[k1], 1e-4);
    arcs.f[1] = std::fmax(sp.freq_hz[k2], 1e-4);
    arcs.r[0] = std::fmax(sp.z_real_ohm[j1] - ft.rs, 1e-4);
    arcs.r[1] = std::fmax(sp.z_real_ohm[j2] - sp.z_real_ohm[j1], 1e-4);
    dif.fw = std::fmax(sp.freq_hz[j2], 1e-5);
    dif.rw = std::fmax(sp.z_real_ohm[n - 1] - sp.z_real_ohm[j2], 1e-4);
  }

  std::vector<std::vector<double>> out;
  out.push_back(build_custom_start_vector(circuit, groups, ft, dif, arcs, 1.0, 0));
  out.push_back(build_custom_start_vector(circuit, groups, ft, dif, arcs, 1.0, 1));

  if (n >= 10 && m >= 2) {
    drt::NativeDrtOptions options;
    options.lambda_reg = 1e-4;
    options.lambda_mode = std::nullopt;
    options.points_per_decade = 15;
    options.high_precision = false;
    options.fwhm_coeff = 0.5;
    options.inductance_mode = 1;
    const auto result = drt::compute_native_drt(sp, options);
    if (result && result->peaks.size() >= 2) {
      std::vector<NativeDrtPeak> peaks = result->peaks;
      std::stable_sort(peaks.begin(), peaks.end(),
                       [](const NativeDrtPeak& a, const NativeDrtPeak& b) { return a.tau_s < b.tau_s; });
      ArcTables from_drt = arcs;
      for (std::size_t g = 0; g < std::min(m, peaks.size()); ++g) {
        from_drt.f[g] = std::fmax(peaks[g].characteristic_freq_hz, 1e-5);
        from_drt.r[g] = std::fmax(peaks[g].area_r_ohm, 0.001);
        from_drt.e[g] = std::clamp(peaks[g].cpe_n_est, 0.5, 1.0);
      }
      out.push_back(build_custom_start_vector(circuit, groups, ft, dif, from_drt, 1.0, 0));
    }
  }

  ArcTables faster = arcs, slower = arcs;
  for (std::size_t g = 0; g < len; ++g) {
    const bool even = g % 2 == 0;
    faster.f[g] = 2.2 * arcs.f[g];
    faster.r[g] = (even ? 0.65 : 1.35) * arcs.r[g];
    slower.f[g] = std::fmax(0.45 * arcs.f[g], 1e-5);
    slower.r[g] = (even ? 1.4 : 0.7) * arcs.r[g];
    slower.e[g] = 0.95;
  }
  out.push_back(build_custom_start_vector(circuit, groups, ft, dif, faster, 1.2, 0));
  out.push_back(build_custom_start_vector(circuit, groups, ft, dif, slower, 0.7, 1));
  return out;
}

}  // namespace kelvora::fitting
