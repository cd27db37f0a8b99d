/*
 * Turns the user's fixed values and initial guesses into adjusted bounds and start vectors for a
 * fit. validate_overrides builds an OverrideSet by parameter position, and
 * apply_overrides_to_starts later reads it to rewrite the start list that base_start_list chose
 * for the model. The two must therefore use the same parameter order. Manual splits have to go
 * through map_manual_splits first, because the guess builders see the kept points and not the
 * stored spectrum.
 */
#include "fitting/overrides.h"

#include <cmath>

#include "drt/number_text.h"
#include "fitting/custom_guess.h"

namespace kelvora::fitting {

namespace {

// A NaN x comes out as hi, because fmin and fmax return their non-NaN argument.
double clamp_to(double x, double lo, double hi) { return std::fmax(lo, std::fmin(hi, x)); }

std::string range_text(const char* what, const std::string& name, double v, double lo, double hi) {
  return std::string(what) + " '" + name + "' = " + drt::exp_form(v, 4) + " 超出元件物理允许范围 [" +
         drt::exp_form(lo, 2) + ", " + drt::exp_form(hi, 2) + "]";
}

// The ends are inclusive, so a value exactly on a bound is accepted; infinity is rejected even
// where a bound is infinite.
bool in_range(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// The start with every override value set, then clamped into the (adjusted) bounds.
std::vector<double> with_overrides(std::vector<double> start, const OverrideSet& set) {
  // Missing entries become 0 and the clamp below then lifts them to a positive lower bound;
  // surplus entries are cut off.
  start.resize(set.lower.size(), 0.0);
  for (std::size_t i = 0; i < start.size(); ++i) {
    if (set.value[i]) start[i] = *set.value[i];
    start[i] = clamp_to(start[i], set.lower[i], set.upper[i]);
  }
  return start;
}

std::vector<double> scaled_free(std::vector<double> start, const OverrideSet& set, double factor) {
  for (std::size_t i = 0; i < start.size(); ++i) {
    // Skipping fixed entries keeps their exact value. A free 100 becomes 85 with factor 0.85 and
    // 118 with 1.18, unless a bound stops it.
    if (set.fixed[i]) continue;
    start[i] = clamp_to(start[i] * factor, set.lower[i], set.upper[i]);
  }
  return start;
}

}  // namespace

Result<OverrideSet> validate_overrides(std::span<const std::string> names, std::span<const double> lower,
                                       std::span<const double> upper, const std::optional<FitOverrides>& overrides) {
  OverrideSet set;
  set.lower.assign(lower.begin(), lower.end());
  set.upper.assign(upper.begin(), upper.end());
  set.fixed.assign(names.size(), false);
  set.value.assign(names.size(), std::nullopt);
  if (!overrides) return set;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Copies, since the fixed branch overwrites both bounds. lower and upper need at least as many
    // entries as names.
    const double lo = set.lower[i], hi = set.upper[i];
    if (const auto it = overrides->fixed_params.find(names[i]); it != overrides->fixed_params.end()) {
      const double v = it->second;
      if (!in_range(v, lo, hi)) return Err(range_text("固定参数", names[i], v, lo, hi));
      // Equal bounds are what marks the parameter as not free, and they also make later clamps
      // return v.
      set.lower[i] = set.upper[i] = v;
      set.fixed[i] = true;
      set.value[i] = v;
      set.any_fixed = true;
    } else if (const auto jt = overrides->initial_guesses.find(names[i]); jt != overrides->initial_guesses.end()) {
      const double v = jt->second;
      if (!in_range(v, lo, hi)) return Err(range_text("参数初值", names[i], v, lo, hi));
      set.value[i] = v;
      set.any_initial = true;
    }
  }
  return set;
}

std::optional<std::vector<std::size_t>> map_manual_splits(const std::optional<std::vector<std::size_t>>& splits,
                                                          std::span<const std::uint8_t> mask) {
  if (!splits) return std::nullopt;
  const std::size_t n = mask.size();
  // below[i] = number of kept points with index < i
  std::vector<std::size_t> below(n + 1, 0);
  // With mask 1,0,1,1,0 this gives 0,1,1,2,3,3. Split 3 maps to 2, split 1 on a dropped point maps
  // to 1 (the next kept point), and split 9 is cut to 5, counts 3 and ends at the last kept index
  // 2.
  for (std::size_t i = 0; i < n; ++i) below[i + 1] = below[i] + (mask[i] ? 1 : 0);
  const std::size_t kept = below[n];
  std::vector<std::size_t> out;
  out.reserve(splits->size());
  for (std::size_t s : *splits) {
    const std::size_t m = std::min(s, n);
    out.push_back(std::min(below[m], kept == 0 ? std::size_t{0} : kept - 1));
  }
  return out;
}

std::optional<std::vector<double>> double_arc_seed_from_single_arc(const FloatMap& p) {
  const char* names[] = {"Rs", "CPE_T", "CPE_P", "Rct", "Wo_R", "Wo_T", "Wo_P"};
  for (const char* name : names)
    if (!p.contains(name)) return std::nullopt;
  const double rs = p.at("Rs"), cpe_t = p.at("CPE_T"), cpe_p = p.at("CPE_P"), rct = p.at("Rct");
  // The floors keep the product positive and the exponent range 0.4 to 1 limits 1/pe to 1 to 2.5,
  // so the power below stays defined.
  const double t = std::fmax(cpe_t, 1e-12), r = std::fmax(rct, 1e-6), pe = std::fmin(1.0, std::fmax(0.4, cpe_p));
  const double tau = std::pow(r * t, 1.0 / pe);
  const double r1 = std::fmax(0.4 * rct, 1e-6), r2 = std::fmax(0.6 * rct, 1e-6);
  auto limit = [](double q) {
    q = std::fmax(q, 1e-12);
    return q > 1.0 ? 1.0 : q;
  };
  // Solves τ = (R·Q)^(1/n) for Q = τ^n / R. For Rct 100, CPE_T 1e-5 and CPE_P 1, τ is 1e-3, which
  // gives q1 ≈ 1.17e-5 with r1 = 40 and q2 ≈ 1.02e-4 with r2 = 60.
  const double q1 = limit(std::pow(std::fmax(0.2 * tau, 1e-8), 0.9) / r1);
  const double q2 = limit(std::pow(std::fmax(2.5 * tau, 1e-7), 0.85) / r2);
  // The result is positional. The exponents 0.9 and 0.85 must match the powers used for q1 and q2,
  // or the arcs lose their intended time constants.
  return std::vector<double>{rs, q1, 0.9, r1, q2, 0.85, r2, p.at("Wo_R"), p.at("Wo_T"), p.at("Wo_P")};
}

StartVectors base_start_list(const circuits::FitModelRef& model, const SpectrumData& kept,
                             std::span<const std::size_t> splits) {
  using circuits::BuiltinModel;
  if (const auto* circuit = model.circuit()) return guess_custom_circuit_initial(*circuit, kept, splits);
  const auto builtin = model.builtin_model();
  if (!builtin) return {};
  const auto& rows = initial_guess_factor_rows(*builtin);
  switch (*builtin) {
    case BuiltinModel::SingleArc: return guess_single_arc_initial(kept, splits);
    case BuiltinModel::DoubleArc: return expand_initial_guesses(guess_double_arc_initial(kept, splits), rows);
    case BuiltinModel::Blocking: return expand_initial_guesses(guess_blocking_initial(kept, splits), rows);
    case BuiltinModel::InductiveDouble:
      return expand_initial_guesses(guess_inductive_double_initial(kept, splits), rows);
    case BuiltinModel::TlmBlocking: return guess_tlm_blocking_initial(kept);
    case BuiltinModel::TlmFaradaic: return guess_tlm_faradaic_initial(kept);
  }
  return {};
}

StartVectors apply_overrides_to_starts(StartVectors starts, const OverrideSet& set) {
  if (!set.any_fixed && !set.any_initial) return starts;
  const std::size_t p = set.lower.size();
  if (starts.empty()) {
    std::vector<double> s(p);
    // The geometric mean is the middle on a log scale: bounds 0.01 and 10000 give 10.
    for (std::size_t i = 0; i < p; ++i) s[i] = set.value[i] ? *set.value[i] : std::sqrt(set.lower[i] * set.upper[i]);
    starts.push_back(std::move(s));
  }
  const std::vector<double> s0 = with_overrides(starts.front(), set);
  StartVectors out;
  if (set.any_initial) {
    out.push_back(s0);
    out.push_back(scaled_free(s0, set, 0.85));
    out.push_back(scaled_free(s0, set, 1.18));
    // Starts after the second are dropped in this branch, which also handles fixed and initial
    // values together.
    if (starts.size() >= 2) {
      std::vector<double> second = with_overrides(starts[1], set);
      if (second != s0) out.push_back(std::move(second));
    }
    return out;
  }
  out.push_back(s0);
  // The first start comes again here, with fixed values set but without the clamp, so n starts
  // become n + 1.
  for (auto& s : starts) {
    s.resize(p, 0.0);
    for (std::size_t i = 0; i < p; ++i)
      if (set.fixed[i]) s[i] = *set.value[i];
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace kelvora::fitting
