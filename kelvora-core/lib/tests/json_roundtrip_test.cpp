// Every record reads back equal from what was written, non-finite numbers included where null
// reads as NaN; broken and random input to every reader gives an error text, never a crash.
#include "lib/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace kelvora;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------------------------
// Equality with NaN equal to NaN and -0.0 distinct from 0.0. The field lists below are written
// out independently of the JSON schemas, so a field the schema forgets shows up here.

bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}
template <class T>
  requires(std::is_integral_v<T>)
bool same(T a, T b) {
  return a == b;
}
bool same(const std::string& a, const std::string& b) { return a == b; }
bool same(const DateTime& a, const DateTime& b) { return a == b; }
template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b);
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b);
template <class K, class V>
bool same(const std::map<K, V>& a, const std::map<K, V>& b);
bool same(const Interval& a, const Interval& b) {
  return same(a.first, b.first) && same(a.second, b.second);
}

#define SAME_RECORD(R, ...)                                                     \
  bool same(const R& a, const R& b) {                                          \
    bool ok = true;                                                            \
    for (auto check : {__VA_ARGS__}) ok = ok && check(a, b);                    \
    return ok;                                                                 \
  }
#define F(R, m) +[](const R& a, const R& b) { return same(a.m, b.m); }

SAME_RECORD(SpectrumMetadata, F(SpectrumMetadata, file_path), F(SpectrumMetadata, technique),
            F(SpectrumMetadata, instrument_model), F(SpectrumMetadata, acquired_at),
            F(SpectrumMetadata, note), F(SpectrumMetadata, header),
            F(SpectrumMetadata, source_format))
SAME_RECORD(SpectrumData, F(SpectrumData, metadata), F(SpectrumData, freq_hz),
            F(SpectrumData, z_real_ohm), F(SpectrumData, z_imag_ohm), F(SpectrumData, z_mod_ohm),
            F(SpectrumData, phase_deg))
SAME_RECORD(BinaryFilePayload, F(BinaryFilePayload, name), F(BinaryFilePayload, bytes))
SAME_RECORD(QualityIssue, F(QualityIssue, severity), F(QualityIssue, message))
SAME_RECORD(QualityReport, F(QualityReport, status), F(QualityReport, issues),
            F(QualityReport, kk_status), F(QualityReport, kk_message),
            F(QualityReport, suspected_outlier_indices))
SAME_RECORD(LinKkResult, F(LinKkResult, status), F(LinKkResult, message),
            F(LinKkResult, n_rc_elements), F(LinKkResult, mu_criterion),
            F(LinKkResult, rms_residual_pct), F(LinKkResult, max_residual_pct),
            F(LinKkResult, freq_hz), F(LinKkResult, residual_real_pct),
            F(LinKkResult, residual_imag_pct))
SAME_RECORD(SegmentationSummary, F(SegmentationSummary, requested_mode),
            F(SegmentationSummary, resolved_mode), F(SegmentationSummary, peak_indices),
            F(SegmentationSummary, split_indices))
SAME_RECORD(SpectrumInspection, F(SpectrumInspection, n_points), F(SpectrumInspection, quality),
            F(SpectrumInspection, segmentation))
SAME_RECORD(CCSegment, F(CCSegment, source_path), F(CCSegment, source_name),
            F(CCSegment, sample_id), F(CCSegment, target_voltage_v), F(CCSegment, mode),
            F(CCSegment, sample_interval_s), F(CCSegment, voltage_v),
            F(CCSegment, current_sign_raw), F(CCSegment, sequence_key))
SAME_RECORD(CCCurve, F(CCCurve, sample_id), F(CCCurve, mode), F(CCCurve, segments),
            F(CCCurve, total_time_s), F(CCCurve, segment_time_s), F(CCCurve, voltage_v),
            F(CCCurve, segment_index), F(CCCurve, source_file))
SAME_RECORD(AppliedFitConditions, F(AppliedFitConditions, requested_model_key),
            F(AppliedFitConditions, resolved_model_key), F(AppliedFitConditions, remove_inductive),
            F(AppliedFitConditions, f_min_hz), F(AppliedFitConditions, f_max_hz),
            F(AppliedFitConditions, excluded_indices), F(AppliedFitConditions, manual_splits),
            F(AppliedFitConditions, total_points), F(AppliedFitConditions, used_points),
            F(AppliedFitConditions, effective_f_min_hz),
            F(AppliedFitConditions, effective_f_max_hz), F(AppliedFitConditions, weighting),
            F(AppliedFitConditions, fixed_params), F(AppliedFitConditions, initial_guesses))
SAME_RECORD(FitOutcome, F(FitOutcome, model_key), F(FitOutcome, model_label),
            F(FitOutcome, status), F(FitOutcome, message), F(FitOutcome, parameters),
            F(FitOutcome, statistics), F(FitOutcome, predicted_real_ohm),
            F(FitOutcome, predicted_imag_ohm), F(FitOutcome, masked_points),
            F(FitOutcome, preprocess_actions), F(FitOutcome, fallback_from),
            F(FitOutcome, diagnosis_type), F(FitOutcome, diagnosis_severity),
            F(FitOutcome, diagnosis_explanation), F(FitOutcome, diagnosis_suggestions),
            F(FitOutcome, confidence_intervals), F(FitOutcome, correlation_matrix_max),
            F(FitOutcome, applied_conditions))
SAME_RECORD(BatchSpectrumSpec, F(BatchSpectrumSpec, spectrum), F(BatchSpectrumSpec, model_key),
            F(BatchSpectrumSpec, manual_splits), F(BatchSpectrumSpec, remove_inductive),
            F(BatchSpectrumSpec, f_min_hz), F(BatchSpectrumSpec, f_max_hz),
            F(BatchSpectrumSpec, excluded_indices), F(BatchSpectrumSpec, weighting),
            F(BatchSpectrumSpec, initial_guesses), F(BatchSpectrumSpec, fixed_params))
SAME_RECORD(BatchFitItem, F(BatchFitItem, file), F(BatchFitItem, label), F(BatchFitItem, quality),
            F(BatchFitItem, fit), F(BatchFitItem, error), F(BatchFitItem, potential_v),
            F(BatchFitItem, potential_source), F(BatchFitItem, needs_refit),
            F(BatchFitItem, z_real_ohm), F(BatchFitItem, z_imag_ohm))
SAME_RECORD(BatchFitReport, F(BatchFitReport, model_key), F(BatchFitReport, model_label),
            F(BatchFitReport, items), F(BatchFitReport, n_total), F(BatchFitReport, n_ok),
            F(BatchFitReport, n_warn), F(BatchFitReport, n_failed))
SAME_RECORD(NativeDrtPeak, F(NativeDrtPeak, tau_s), F(NativeDrtPeak, log10_tau),
            F(NativeDrtPeak, characteristic_freq_hz), F(NativeDrtPeak, gamma_peak_ohm),
            F(NativeDrtPeak, area_r_ohm), F(NativeDrtPeak, cpe_n_est), F(NativeDrtPeak, domain))
SAME_RECORD(DrtLambdaCandidate, F(DrtLambdaCandidate, lambda), F(DrtLambdaCandidate, residual_norm),
            F(DrtLambdaCandidate, roughness_norm), F(DrtLambdaCandidate, gcv_score),
            F(DrtLambdaCandidate, effective_dof))
SAME_RECORD(NativeDrtResult, F(NativeDrtResult, file_label), F(NativeDrtResult, lambda_used),
            F(NativeDrtResult, lambda_source), F(NativeDrtResult, rs_ohm),
            F(NativeDrtResult, l_henry), F(NativeDrtResult, inductance_mode),
            F(NativeDrtResult, lambda_scan), F(NativeDrtResult, selection_warning),
            F(NativeDrtResult, valid_log10_tau_min), F(NativeDrtResult, valid_log10_tau_max),
            F(NativeDrtResult, tau_s), F(NativeDrtResult, log10_tau), F(NativeDrtResult, gamma_ohm),
            F(NativeDrtResult, pred_real_ohm), F(NativeDrtResult, pred_imag_ohm),
            F(NativeDrtResult, rms_rel_residual_pct), F(NativeDrtResult, peaks),
            F(NativeDrtResult, boundary_peaks))
SAME_RECORD(MatlabDrtRequest, F(MatlabDrtRequest, spectra), F(MatlabDrtRequest, output_dir),
            F(MatlabDrtRequest, matlab_exe), F(MatlabDrtRequest, drttools_dir),
            F(MatlabDrtRequest, matlab_bridge_dir), F(MatlabDrtRequest, method),
            F(MatlabDrtRequest, drt_type), F(MatlabDrtRequest, lambda_value),
            F(MatlabDrtRequest, coeff_value), F(MatlabDrtRequest, inductance_mode),
            F(MatlabDrtRequest, derivative_order), F(MatlabDrtRequest, data_used),
            F(MatlabDrtRequest, shape_control), F(MatlabDrtRequest, line_x_axis),
            F(MatlabDrtRequest, logtau_breaks))
SAME_RECORD(ExportFromDrtDirRequest, F(ExportFromDrtDirRequest, drt_dir),
            F(ExportFromDrtDirRequest, output_path), F(ExportFromDrtDirRequest, line_x),
            F(ExportFromDrtDirRequest, logtau_breaks))
SAME_RECORD(MatlabDrtCurve, F(MatlabDrtCurve, file_label), F(MatlabDrtCurve, log10_tau),
            F(MatlabDrtCurve, tau_s), F(MatlabDrtCurve, gamma_ohm), F(MatlabDrtCurve, cell_area_ohm))
SAME_RECORD(MatlabDrtRunResult, F(MatlabDrtRunResult, command), F(MatlabDrtRunResult, return_code),
            F(MatlabDrtRunResult, stdout), F(MatlabDrtRunResult, stderr),
            F(MatlabDrtRunResult, staging_dir), F(MatlabDrtRunResult, output_dir),
            F(MatlabDrtRunResult, output_files), F(MatlabDrtRunResult, workbook_path),
            F(MatlabDrtRunResult, curves))
SAME_RECORD(DevResourcePaths, F(DevResourcePaths, matlab_exe), F(DevResourcePaths, matlab_bridge_dir),
            F(DevResourcePaths, drttools_dir), F(DevResourcePaths, default_output_dir))
SAME_RECORD(MatlabDrtProgress, F(MatlabDrtProgress, current), F(MatlabDrtProgress, total),
            F(MatlabDrtProgress, file_name), F(MatlabDrtProgress, message))

template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same(*a, *b);
}
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same(static_cast<T>(a[i]), static_cast<T>(b[i]))) return false;
  return true;
}
template <class K, class V>
bool same(const std::map<K, V>& a, const std::map<K, V>& b) {
  if (a.size() != b.size()) return false;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
    if (ia->first != ib->first || !same(ia->second, ib->second)) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Records filled with a case's numbers

struct Numbers {
  double nan_slot;                // fields whose null reads as NaN
  std::optional<double> opt_slot;  // optional floats (null reads as absent)
  double plain;                   // fields that refuse null: always finite
  bool empty;                     // leave lists and maps empty
};

// What reading back gives: non-finite values in NaN fields become NaN, in optional floats absent.
Numbers expected_after_reading(Numbers n) {
  if (!std::isfinite(n.nan_slot)) n.nan_slot = kNaN;
  if (n.opt_slot && !std::isfinite(*n.opt_slot)) n.opt_slot.reset();
  return n;
}

template <class T>
std::vector<T> list(bool empty, std::initializer_list<T> values) {
  return empty ? std::vector<T>{} : std::vector<T>(values);
}

SpectrumData make_spectrum(const Numbers& n) {
  SpectrumData s;
  s.metadata.file_path = "C:\\数据\\S1 \"a\"\t.txt";
  s.metadata.technique = "A.C. Impedance";
  s.metadata.instrument_model = n.empty ? "" : "CHI660E";
  if (!n.empty) s.metadata.acquired_at = DateTime{2024, 2, 29, 23, 59, 58, 123'456'000};
  s.metadata.note = std::string("ctl\x01\x1b/\\", 6);
  if (!n.empty) s.metadata.header = {{"Acquired At", "x"}, {"电极", "面积:1"}, {"", ""}};
  s.metadata.source_format = "bin";
  s.freq_hz = list(n.empty, {n.plain, 1e5, 0.01});
  s.z_real_ohm = list(n.empty, {1.0, n.plain, 3.0});
  s.z_imag_ohm = list(n.empty, {-1.0, -0.0, n.plain});
  s.z_mod_ohm = list(n.empty, {n.plain});
  s.phase_deg = list(n.empty, {-45.0, n.plain});
  return s;
}

QualityReport make_quality(const Numbers& n) {
  return {"warn", list<QualityIssue>(n.empty, {{"warning", "点数偏少"}, {"info", "i"}}), "not_run",
          "KK/Z-HIT 未执行。", list<std::size_t>(n.empty, {0, 7, 18446744073709551615ull})};
}

CCSegment make_segment(const Numbers& n) {
  return {"/cc/S1_CP.bin", "S1_CP.bin", "S1", n.opt_slot, "charge", n.plain,
          list(n.empty, {3.1, n.plain}), -32768, n.opt_slot};
}

AppliedFitConditions make_conditions(const Numbers& n) {
  AppliedFitConditions c;
  c.requested_model_key = "auto";
  c.resolved_model_key = "custom:R0-p(R1,CPE1)";
  c.remove_inductive = !n.empty;
  c.f_min_hz = n.opt_slot;
  c.f_max_hz = n.empty ? std::nullopt : std::optional<double>(1e6);
  c.excluded_indices = list<std::size_t>(n.empty, {1, 2});
  if (!n.empty) c.manual_splits = std::vector<std::size_t>{};
  c.total_points = 61;
  c.used_points = 59;
  c.effective_f_min_hz = n.opt_slot;
  c.effective_f_max_hz = n.opt_slot;
  c.weighting = "proportional";
  if (!n.empty) c.fixed_params = {{"Rs", n.plain}};
  if (!n.empty) c.initial_guesses = {{"Rct", 100.0}, {"Q_T", n.plain}};
  return c;
}

FitOutcome make_fit(const Numbers& n) {
  FitOutcome f;
  f.model_key = "randles_cpe";
  f.model_label = "R(QR)";
  f.status = "warn";
  f.message = "拟合完成";
  if (!n.empty) f.parameters = {{"Rs", n.nan_slot}, {"Rct", 12.5}};
  if (!n.empty) f.statistics = {{"chi2_reduced", n.nan_slot}, {"se_pct_Rs", 0.3}};
  if (!n.empty) f.predicted_real_ohm = std::vector<double>{n.nan_slot, 1.0};
  f.predicted_imag_ohm = std::vector<double>{};
  f.masked_points = 3;
  f.preprocess_actions = list<std::string>(n.empty, {"去除感抗点 2 个"});
  if (!n.empty) f.fallback_from = "auto";
  f.diagnosis_type = "ok";
  f.diagnosis_severity = "info";
  f.diagnosis_explanation = "";
  f.diagnosis_suggestions = list<std::string>(n.empty, {"a", "b"});
  if (!n.empty) f.confidence_intervals = {{"Rs", {n.plain, 2.0}}, {"Rct", {-1e-300, 1e300}}};
  f.correlation_matrix_max = n.nan_slot;
  if (!n.empty) f.applied_conditions = make_conditions(n);
  return f;
}

NativeDrtPeak make_peak(const Numbers& n, const char* domain) {
  return {n.plain, -2.0, 159.15, 3.5, 12.0, 0.91, domain};
}

NativeDrtResult make_drt(const Numbers& n) {
  NativeDrtResult r;
  r.file_label = "S1";
  r.lambda_used = n.plain;
  r.lambda_source = "gcv";
  r.rs_ohm = n.nan_slot;
  r.l_henry = n.nan_slot;
  r.inductance_mode = 4294967295u;
  r.lambda_scan = list<DrtLambdaCandidate>(n.empty, {{1e-3, 1.0, n.plain, 0.5, 12.25}});
  if (!n.empty) r.selection_warning = "λ 选择存疑";
  r.valid_log10_tau_min = n.nan_slot;
  r.valid_log10_tau_max = 2.0;
  r.tau_s = list(n.empty, {1e-6, n.nan_slot});
  r.log10_tau = list(n.empty, {-6.0, n.nan_slot});
  r.gamma_ohm = list(n.empty, {n.nan_slot, 0.0});
  r.pred_real_ohm = list(n.empty, {n.nan_slot});
  r.pred_imag_ohm = list(n.empty, {-0.0, n.nan_slot});
  r.rms_rel_residual_pct = n.nan_slot;
  r.peaks = list(n.empty, {make_peak(n, "physical")});
  r.boundary_peaks = list(n.empty, {make_peak(n, "boundary_tail")});
  return r;
}

MatlabDrtCurve make_curve(const Numbers& n) {
  return {"S1", list(n.empty, {-3.0, n.plain}), list(n.empty, {1e-3, 1.0}),
          list(n.empty, {n.plain, 0.0}), list(n.empty, {5.0, 6.0})};
}

// In-memory-only members are not written, so they read back empty.
template <class T>
T without_memory_only(T r) {
  if constexpr (std::is_same_v<T, BatchFitItem>) {
    r.z_real_ohm.clear();
    r.z_imag_ohm.clear();
  } else if constexpr (std::is_same_v<T, BatchFitReport>) {
    for (auto& item : r.items) item = without_memory_only(item);
  } else if constexpr (std::is_same_v<T, MatlabDrtCurve>) {
    r.cell_area_ohm.clear();
  } else if constexpr (std::is_same_v<T, MatlabDrtRunResult>) {
    for (auto& c : r.curves) c = without_memory_only(c);
  }
  return r;
}

struct Makers {
  static SpectrumMetadata make(const Numbers& n, SpectrumMetadata*) { return make_spectrum(n).metadata; }
  static SpectrumData make(const Numbers& n, SpectrumData*) { return make_spectrum(n); }
  static BinaryFilePayload make(const Numbers& n, BinaryFilePayload*) {
    return {"a.bin", list<std::uint8_t>(n.empty, {0, 1, 127, 128, 255})};
  }
  static QualityIssue make(const Numbers&, QualityIssue*) { return {"error", "少于 6 个点"}; }
  static QualityReport make(const Numbers& n, QualityReport*) { return make_quality(n); }
  static LinKkResult make(const Numbers& n, LinKkResult*) {
    return {"pass", "M=12", 12, n.plain, 0.5, 1.25,
            list(n.empty, {1e5, 1.0}), list(n.empty, {n.plain, 0.1}), list(n.empty, {-0.1, 0.2})};
  }
  static SegmentationSummary make(const Numbers& n, SegmentationSummary*) {
    return {"auto", "double", list<std::size_t>(n.empty, {4, 20}), list<std::size_t>(n.empty, {12, 40})};
  }
  static SpectrumInspection make(const Numbers& n, SpectrumInspection*) {
    return {29, make_quality(n), make(n, static_cast<SegmentationSummary*>(nullptr))};
  }
  static CCSegment make(const Numbers& n, CCSegment*) { return make_segment(n); }
  static CCCurve make(const Numbers& n, CCCurve*) {
    return {"S1", "discharge", list(n.empty, {make_segment(n), make_segment(n)}),
            list(n.empty, {0.0, n.plain}), list(n.empty, {0.0, 0.5}), list(n.empty, {3.2, 3.1}),
            list<std::size_t>(n.empty, {1, 2}), list<std::string>(n.empty, {"a.bin", "b.bin"})};
  }
  static AppliedFitConditions make(const Numbers& n, AppliedFitConditions*) { return make_conditions(n); }
  static FitOutcome make(const Numbers& n, FitOutcome*) { return make_fit(n); }
  static BatchSpectrumSpec make(const Numbers& n, BatchSpectrumSpec*) {
    BatchSpectrumSpec s;
    s.spectrum = make_spectrum(n);
    s.model_key = "auto_detect";
    if (!n.empty) s.manual_splits = std::vector<std::size_t>{5};
    s.remove_inductive = n.empty;
    s.f_min_hz = n.opt_slot;
    if (!n.empty) s.weighting = "unit";
    s.excluded_indices = list<std::size_t>(n.empty, {0});
    if (!n.empty) s.initial_guesses = {{"Rs", n.plain}};
    if (!n.empty) s.fixed_params = {{"n", 0.9}};
    return s;
  }
  static BatchFitItem make(const Numbers& n, BatchFitItem*) {
    BatchFitItem item;
    item.file = "S1";
    item.label = "0.50V";
    if (!n.empty) item.quality = make_quality(n);
    if (!n.empty) item.fit = make_fit(n);
    if (n.empty) item.error = "谱图无有效点";
    item.potential_v = n.opt_slot;
    item.potential_source = n.empty ? "" : "filename";
    item.needs_refit = !n.empty;
    item.z_real_ohm = {1.0, 2.0};
    item.z_imag_ohm = {-1.0};
    return item;
  }
  static BatchFitReport make(const Numbers& n, BatchFitReport*) {
    BatchFitReport r{"per_spectrum", "逐谱独立设置 (Per-Spectrum)", {}, 2, 0, 1, 1};
    r.items = list(n.empty, {make(n, static_cast<BatchFitItem*>(nullptr)),
                             make(Numbers{n.nan_slot, n.opt_slot, n.plain, true},
                                  static_cast<BatchFitItem*>(nullptr))});
    return r;
  }
  static NativeDrtPeak make(const Numbers& n, NativeDrtPeak*) { return make_peak(n, "boundary_tail"); }
  static DrtLambdaCandidate make(const Numbers& n, DrtLambdaCandidate*) {
    return {n.plain, 1.0, 2.0, 3.0, 4.0};
  }
  static NativeDrtResult make(const Numbers& n, NativeDrtResult*) { return make_drt(n); }
  static MatlabDrtRequest make(const Numbers& n, MatlabDrtRequest*) {
    MatlabDrtRequest r;
    r.spectra = list(n.empty, {make_spectrum(n)});
    r.output_dir = "/out";
    r.matlab_exe = "";
    r.drttools_dir = "/d";
    r.matlab_bridge_dir = "/b";
    r.method = "combined";
    r.drt_type = 3;
    r.lambda_value = n.plain;
    r.coeff_value = 0.25;
    r.inductance_mode = 0;
    r.line_x_axis = "tau";
    if (!n.empty) r.logtau_breaks = std::vector<double>{-4.0, n.plain};
    return r;
  }
  static ExportFromDrtDirRequest make(const Numbers& n, ExportFromDrtDirRequest*) {
    return {"/drt", "/out/x.xlsx", "tau", list(n.empty, {n.plain})};
  }
  static MatlabDrtCurve make(const Numbers& n, MatlabDrtCurve*) { return make_curve(n); }
  static MatlabDrtRunResult make(const Numbers& n, MatlabDrtRunResult*) {
    MatlabDrtRunResult r;
    r.command = "matlab -batch \"kelvora_batch_drt(...)\"";
    if (!n.empty) r.return_code = -2147483647 - 1;
    r.stdout = "VQX_PROGRESS 1/2\n";
    r.stderr = "";
    r.staging_dir = "/s";
    r.output_dir = "/o";
    r.output_files = list<std::string>(n.empty, {"/o/S1_DRT.txt"});
    if (!n.empty) r.workbook_path = "/o/drt_matrix.xlsx";
    r.curves = list(n.empty, {make_curve(n)});
    return r;
  }
  static DevResourcePaths make(const Numbers& n, DevResourcePaths*) {
    if (n.empty) return {};
    return {"/usr/bin/matlab", std::nullopt, "/r/DRTtools", "/home/u/文档"};
  }
  static MatlabDrtProgress make(const Numbers& n, MatlabDrtProgress*) {
    return {n.empty ? 0u : 3u, 12, n.empty ? "" : "S3.txt", "正在计算 3/12"};
  }
};

template <class T>
T make(const Numbers& n) {
  return Makers::make(n, static_cast<T*>(nullptr));
}

template <class T>
std::string written(const T& record) {
  auto text = json::encode(record);
  EXPECT_TRUE(text.ok()) << text.error();
  return text.ok() ? *text : std::string();
}

const Numbers kCases[] = {
    {1.25, 2.5, 0.1, false},
    {-0.0, -0.0, -0.0, false},
    {kNaN, kNaN, 1e-7, false},
    {kInf, kInf, 5e-324, false},
    {-kInf, -kInf, 1.7976931348623157e308, false},
    {1e300, 1e-300, -123456.789, false},
    {2.0, std::nullopt, 1e16, true},
};

template <class T>
void check_round_trip(const char* name) {
  for (const Numbers& n : kCases) {
    SCOPED_TRACE(std::string(name) + " nan_slot=" + json::format_f64(n.nan_slot) +
                 " plain=" + json::format_f64(n.plain) + (n.empty ? " empty" : ""));
    const T original = make<T>(n);
    const T expected = without_memory_only(make<T>(expected_after_reading(n)));
    const std::string text = written(original);
    auto back = json::from_json<T>(text);
    ASSERT_TRUE(back.ok()) << back.error() << "\n" << text;
    EXPECT_TRUE(same(*back, expected)) << text;
    // Writing what was read gives the same text.
    EXPECT_EQ(written(*back), text);
    // A list of them reads element by element.
    auto list_back = json::from_json<std::vector<T>>("[" + text + "," + text + "]");
    ASSERT_TRUE(list_back.ok()) << list_back.error();
    ASSERT_EQ(list_back->size(), 2u);
    EXPECT_TRUE(same((*list_back)[1], expected));
  }
}

#define EVERY_RECORD(X)                                                                         \
  X(SpectrumMetadata) X(SpectrumData) X(BinaryFilePayload) X(QualityIssue) X(QualityReport)    \
  X(LinKkResult) X(SegmentationSummary) X(SpectrumInspection) X(CCSegment) X(CCCurve)           \
  X(AppliedFitConditions) X(FitOutcome) X(BatchSpectrumSpec) X(BatchFitItem) X(BatchFitReport)  \
  X(NativeDrtPeak) X(DrtLambdaCandidate) X(NativeDrtResult) X(MatlabDrtRequest)                 \
  X(ExportFromDrtDirRequest) X(MatlabDrtCurve) X(MatlabDrtRunResult) X(DevResourcePaths)        \
  X(MatlabDrtProgress)

TEST(JsonRoundTrip, EveryRecordReadsBackWhatWasWritten) {
#define ROUND_TRIP(R) check_round_trip<R>(#R);
  EVERY_RECORD(ROUND_TRIP)
#undef ROUND_TRIP
}

TEST(JsonRoundTrip, NullInFieldsThatRefuseItDoesNotReadBack) {
  Numbers n{1.0, 1.0, 1.0, false};
  NativeDrtResult drt = make_drt(n);
  drt.lambda_used = kInf;
  EXPECT_EQ(json::from_json<NativeDrtResult>(written(drt)).error(),
            "invalid type: null, expected f64");
  FitOutcome fit = make_fit(n);
  fit.confidence_intervals["Rs"].second = kNaN;
  EXPECT_EQ(json::from_json<FitOutcome>(written(fit)).error(), "invalid type: null, expected f64");
  fit = make_fit(n);
  fit.applied_conditions->initial_guesses["Rct"] = -kInf;
  EXPECT_EQ(json::from_json<FitOutcome>(written(fit)).error(), "invalid type: null, expected f64");
  CCSegment seg = make_segment(n);
  seg.sample_interval_s = kNaN;
  EXPECT_EQ(json::from_json<CCSegment>(written(seg)).error(), "invalid type: null, expected f64");
}

// ---------------------------------------------------------------------------------------------
// Broken input

template <class T>
void check_never_crashes(const char* name, std::mt19937& rng) {
  SCOPED_TRACE(name);
  const std::string text = written(make<T>(kCases[0]));
  // Every truncation is refused with a text.
  for (std::size_t len = 0; len < text.size(); ++len) {
    auto r = json::from_json<T>(std::string_view(text).substr(0, len));
    ASSERT_FALSE(r.ok()) << len;
    ASSERT_FALSE(r.error().empty());
  }
  // Random edits: whatever reads must write and read again to the same text.
  static const std::string alphabet = "{}[],:\"\\0123456789.-+eEtruefalsnl xyz_\x01\xC3\xA9\xFF";
  std::uniform_int_distribution<int> edits(1, 4);
  for (int round = 0; round < 1500; ++round) {
    std::string mutated = text;
    for (int e = edits(rng); e > 0 && !mutated.empty(); --e) {
      std::uniform_int_distribution<std::size_t> at(0, mutated.size() - 1);
      const std::size_t pos = at(rng);
      const char c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
      switch (rng() % 4) {
        case 0: mutated[pos] = c; break;
        case 1: mutated.erase(pos, 1 + rng() % 8); break;
        case 2: mutated.insert(pos, 1, c); break;
        default: {
          const std::size_t from = at(rng);
          mutated.insert(pos, mutated.substr(from, rng() % 24));
        }
      }
    }
    auto r = json::from_json<T>(mutated);
    if (!r.ok()) {
      ASSERT_FALSE(r.error().empty());
      continue;
    }
    const std::string again = written(*r);
    auto r2 = json::from_json<T>(again);
    ASSERT_TRUE(r2.ok()) << r2.error() << "\n" << mutated;
    ASSERT_EQ(written(*r2), again) << mutated;
  }
  // Random bytes.
  for (int round = 0; round < 300; ++round) {
    std::string junk(rng() % 48, '\0');
    for (char& ch : junk) ch = static_cast<char>(rng());
    auto r = json::from_json<T>(junk);
    if (!r.ok()) {
      ASSERT_FALSE(r.error().empty());
    }
  }
}

TEST(JsonRobustness, TruncatedMutatedAndRandomInputGivesErrorTexts) {
  std::mt19937 rng(1101);
#define NEVER_CRASHES(R) check_never_crashes<R>(#R, rng);
  EVERY_RECORD(NEVER_CRASHES)
#undef NEVER_CRASHES
}

}  // namespace
