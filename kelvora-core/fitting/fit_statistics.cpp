#include "fitting/fit_statistics.h"

#include <cmath>
#include <limits>

namespace kelvora::fitting {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::optional<double> stat(const FloatMap& m, const char* key) {
  const auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

bool positive_finite(const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0.0; }

// N·ln(max(c·max(N − k, 1)/N, 1e-300)) + 2k, plus the small-sample correction when N − k − 1 > 0.
double aicc_from_chi2(double c, double n_obs, double k) {
  double base = n_obs * std::log(std::fmax(c * std::fmax(n_obs - k, 1.0) / n_obs, 1e-300)) + 2.0 * k;
  if (n_obs - k - 1.0 > 0.0) base += 2.0 * k * (k + 1.0) / (n_obs - k - 1.0);
  return base;
}

double score_base(const FitOutcome& o) {
  const FloatMap& s = o.statistics;
  if (s.empty()) return 1e9;
  for (const char* key : {"aicc", "aic", "bic"}) {
    if (const auto v = stat(s, key)) {
      if (std::isfinite(*v)) return *v;
      break;
    }
  }
  const auto c = stat(s, "chi2_modulus_reduced");
  if (c && std::isfinite(*c) && *c >= 0.0) {
    const auto n_obs = stat(s, "n_obs");
    const double n = (n_obs && std::isfinite(*n_obs) && *n_obs >= 2.0) ? *n_obs : 40.0;
    const auto k_stat = stat(s, "n_free_params");
    const double k = (k_stat && std::isfinite(*k_stat) && *k_stat >= 0.0) ? *k_stat
                                                                           : static_cast<double>(o.parameters.size());
    return aicc_from_chi2(*c, n, k);
  }
  return 1e9;
}

}  // namespace

double fit_dof(std::size_t kept_points, std::size_t free_param_count) {
  const std::size_t n_obs = 2 * kept_points;
  return n_obs > free_param_count ? static_cast<double>(n_obs - free_param_count) : 1.0;
}

void write_fit_statistics(const FitStatisticsInput& in, FloatMap& statistics) {
  const double n_obs = static_cast<double>(2 * in.kept_points);
  const double k = static_cast<double>(in.free_param_count);
  const double dof = fit_dof(in.kept_points, in.free_param_count);
  const bool calc_modulus = in.weighting == "calc_modulus";

  statistics["rss"] = in.rss;
  statistics["chi2_reduced"] = in.rss / dof;
  statistics["n_obs"] = n_obs;
  if (!calc_modulus) {
    const double l = std::log(std::fmax(std::fmax(in.rss, 0.0) / std::fmax(n_obs, 1.0), 1e-300));
    const double aic = n_obs * l + 2.0 * k;
    statistics["aic"] = aic;
    statistics["bic"] = n_obs * l + k * std::log(n_obs);
    if (n_obs - k - 1.0 > 0.0) statistics["aicc"] = aic + 2.0 * k * (k + 1.0) / (n_obs - k - 1.0);
  }
  statistics[std::string(lm_stop_key(in.stop_code))] = 1.0;
  statistics["lm_final_solve_evaluations"] = static_cast<double>(in.evaluations);
  statistics["n_free_params"] = k;
  statistics["n_fixed_params"] = static_cast<double>(in.param_count - in.free_param_count);
  if (calc_modulus) {
    statistics["calc_modulus_irls_converged"] = in.calc_modulus_converged ? 1.0 : 0.0;
    statistics["calc_modulus_irls_passes"] = static_cast<double>(in.calc_modulus_passes);
  }
  statistics["chi2_modulus_reduced"] = in.chi2_modulus_reduced;
}

std::optional<double> finite_chi2_metric(const FitOutcome& outcome) {
  for (const char* key : {"chi2_modulus_reduced", "chi2_reduced"}) {
    if (const auto v = stat(outcome.statistics, key)) {
      if (std::isfinite(*v)) return v;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool is_candidate_unreliable(const FitOutcome& outcome) {
  const bool dbl = outcome.model_key == "zview_double_rq_qrwo";
  bool any = false;
  for (const char* key : {"se_pct_Rs", "se_pct_Rsei", "se_pct_Rct"}) {
    if (!dbl && std::string_view(key) == "se_pct_Rsei") continue;
    const auto v = stat(outcome.statistics, key);
    if (!v) continue;
    if (!std::isfinite(*v) || *v > 20.0) return true;
    any = true;
  }
  if (any) return false;
  return outcome.status == "failed";
}

double score_fit_candidate(const FitOutcome& o, std::string_view kind, const SegmentationSummary& segmentation) {
  if (o.status == "unavailable" || o.status == "failed") return kInf;
  double score = score_base(o);
  if (o.status == "warn") score += 10.0;

  if (const auto m = finite_chi2_metric(o)) score += std::fmin(4.0 * *m, 40.0);
  else score += 40.0;

  const double rho = o.correlation_matrix_max;
  if (!std::isfinite(rho)) score += 20.0;
  else if (rho > 0.995) score += 16.0;
  else if (rho > 0.98) score += 8.0;
  else if (rho > 0.9) score += 3.0;

  for (const char* key : {"se_pct_Rs", "se_pct_Rsei", "se_pct_Rct"}) {
    const auto v = stat(o.statistics, key);
    if (!v) continue;
    if (!std::isfinite(*v)) score += 15.0;
    else if (*v > 50.0) score += 16.0;
    else if (*v > 20.0) score += 12.0;
    else if (*v > 10.0) score += 4.0;
  }

  if (o.diagnosis_severity == "warning") score += 4.0;
  else if (o.diagnosis_severity == "error") score += 12.0;

  const std::string& t = o.diagnosis_type;
  if (t == "boundary") score += 8.0;
  else if (t == "convergence") score += 6.0;
  else if (t == "segment_error") score += 18.0;
  else if (t == "model_mismatch") score += 12.0;
  else if (t == "identifiability") score += 8.0;
  else if (t == "ill_conditioned") score += 10.0;

  const auto param = [&](const char* name) { return stat(o.parameters, name); };
  if (kind == "single") {
    if (segmentation.resolved_mode == "double") score += 4.0;
    if (!positive_finite(param("Rct"))) score += 80.0;
  } else if (kind == "double") {
    if (segmentation.resolved_mode == "single") score += 8.0;
    const double rsei = param("Rsei").value_or(0.0), rct = param("Rct").value_or(0.0);
    if (!positive_finite(rsei) || !positive_finite(rct)) score += 100.0;
    else if (rsei < std::fmax(0.05 * rct, 1e-6)) score += 12.0;
    if (!(segmentation.resolved_mode == "double" || segmentation.peak_indices.size() > 1)) score += 10.0;
  }
  return score;
}

}  // namespace kelvora::fitting
