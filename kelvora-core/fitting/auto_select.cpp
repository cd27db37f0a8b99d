// The automatic single/double-arc choice. The simpler model is preferred: two arcs are taken only when
// the double fit is sound on several independent counts and clearly better.
#include <cmath>
#include <string>

#include "eis_import/segmentation.h"
#include "fitting/fit_spectrum.h"
#include "fitting/fit_statistics.h"

namespace kelvora::fitting {

namespace {

constexpr const char* kSingleArcKey = "zview_segmented_rq_rwo";
constexpr const char* kDoubleArcKey = "zview_double_rq_qrwo";

// Takes the outcome by value so that callers can move it in; the prefix records which way the
// choice went in front of the model's own label.
FitOutcome labelled(FitOutcome o, bool two_arcs) {
  o.model_label = std::string(two_arcs ? "Auto 选用双弧 · " : "Auto 选用单弧 · ") + o.model_label;
  return o;
}

bool failed_or_unavailable(const FitOutcome& o) { return o.status == "failed" || o.status == "unavailable"; }

double param_or(const FloatMap& p, const char* name, double fallback) {
  const auto it = p.find(name);
  return it == p.end() ? fallback : it->second;
}

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

}  // namespace

// Fits the single arc first and returns at once if it convinces. Otherwise it fits two arcs and
// puts them through a chain of tests, where a failed one falls back to the single arc; the scores
// decide last.
FitOutcome auto_select_model(const SpectrumData& spectrum, bool remove_inductive, const FitWindow& window,
                             const std::optional<std::string>& weighting) {
  const SegmentationSummary seg = segment_spectrum(spectrum, "auto");
  const std::string& mode = seg.resolved_mode;

  FitOutcome f1 = fit_core(spectrum, kSingleArcKey, std::nullopt, remove_inductive, window, weighting);

  // A convincing single arc is accepted without trying two.
  const std::string& t1 = f1.diagnosis_type;
  const bool doubtful_warning = f1.status == "warn" && (t1 == "convergence" || t1 == "segment_error" ||
                                                        t1 == "model_mismatch" || t1 == "ill_conditioned" ||
                                                        t1 == "identifiability");
  const auto metric = finite_chi2_metric(f1);
  // A segmentation that resolved to "double" rules out this shortcut, however good the single fit
  // is.
  if (mode != "double" && !failed_or_unavailable(f1) && !is_candidate_unreliable(f1) && !doubtful_warning && metric &&
      *metric <= 1e-4)
    return labelled(std::move(f1), false);

  // The single-arc outcome is handed to the second fit, so f1 must not be moved from before this
  // call.
  FitOutcome f2 = fit_core(spectrum, kDoubleArcKey, std::nullopt, remove_inductive, window, weighting, &f1);

  // Tested before f1, so when both fits failed the single-arc outcome is the one reported.
  if (f2.status == "failed") return labelled(std::move(f1), false);
  if (f1.status == "failed") return labelled(std::move(f2), true);
  if (f2.status == "unavailable" || is_candidate_unreliable(f2)) return labelled(std::move(f1), false);

  // Both arcs must carry a real resistance.
  const double rsei = param_or(f2.parameters, "Rsei", 0.0), rct = param_or(f2.parameters, "Rct", 0.0);
  // With rct = 100, rsei must reach 5. The condition is negated as a whole so that NaN is rejected
  // too.
  if (!(positive_finite(rsei) && positive_finite(rct) && rsei >= std::fmax(0.05 * rct, 1e-6)))
    return labelled(std::move(f1), false);

  // Their time constants must lie more than 0.3 decades apart.
  const auto has = [&](const char* name) { return f2.parameters.contains(name); };
  // The floors keep the power and its exponent finite; the fallbacks stand in for parameters the
  // fit did not report.
  const double q1 = has("Q1") ? std::fmax(f2.parameters.at("Q1"), 1e-15) : 1e-5;
  const double e1 = has("n1") ? std::fmax(f2.parameters.at("n1"), 0.4) : 0.85;
  const double q2 = has("Q2") ? std::fmax(f2.parameters.at("Q2"), 1e-15) : 1e-4;
  const double e2 = has("n2") ? std::fmax(f2.parameters.at("n2"), 0.4) : 0.85;
  // tau = (R * Q)^(1/n). With R = 10 and 100 and the fallback Q and n, the taus are about 10^-4.71
  // and 10^-2.35, so 2.35 decades apart.
  const double tau1 = std::pow(std::fmax(rsei, 1e-12) * q1, 1.0 / e1);
  const double tau2 = std::pow(std::fmax(rct, 1e-12) * q2, 1.0 / e2);
  const double separation = std::fabs(std::log10(std::fmax(std::fabs(tau1 / std::fmax(tau2, 1e-30)), 1e-30)));
  // 0.3 decades is about a factor of 2.
  if (std::isnan(separation) || separation <= 0.3) return labelled(std::move(f1), false);

  const double s1 = score_fit_candidate(f1, "single", seg);
  const double s2 = score_fit_candidate(f2, "double", seg);
  // Lower scores are better. The double fit must win by more than 3.5, or 7.5 if the segmentation
  // saw one arc.
  const double margin = mode == "single" ? 7.5 : 3.5;
  if (s1 > s2 + margin) return labelled(std::move(f2), true);
  // With scores 12 and 10, two arcs win only here, when the segmentation itself says "double".
  if (mode == "double" && s1 > s2 + 1.5) return labelled(std::move(f2), true);
  return labelled(std::move(f1), false);
}

}  // namespace kelvora::fitting
