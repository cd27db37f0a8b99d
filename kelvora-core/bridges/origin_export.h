// The three OriginPro exports: EIS spectra with their fits and DRT (payload built here, the DRT
// computed when none is given), and the pulse and kinetics payloads the front end builds (passed
// on with their object members sorted). Each runs its bridge script through `run_origin_bridge`.
//
// EIS payload (compact JSON, members in this order; non-finite numbers are null):
//   {"spectra":[{"label","file_name","freq_hz","z_real_ohm","z_imag_ohm","fit"}…],
//    "drt":[{"file_label","log10_tau","gamma_ohm"}…], "plot_font"?, "style_preset"?}
// `fit` is the FitOutcome in its usual JSON form, or null; every DRT entry is given on one common
// log10 τ grid, null outside the entry's own grid.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridges/origin_detect.h"
#include "lib/records.h"
#include "lib/result.h"

namespace kelvora::json {
class Value;
}

namespace kelvora::bridges {

// The EIS payload text. Fit i belongs to spectrum i (surplus fits are ignored, missing ones are
// null). Without DRT results the native DRT of all spectra is computed (λ locked over the batch,
// 15 points per decade, joint inductance fit); when that fails one line
// "[origin_export] auto native DRT failed: {error}" goes to standard error and `drt` stays empty.
// Errors: "没有可导出为 Origin 工程的阻抗谱图。" without spectra, "序列化 Origin 导出数据失败: {}".
Result<std::string> build_origin_eis_payload(const std::vector<SpectrumData>& spectra,
                                             const std::vector<std::optional<FitOutcome>>& fits,
                                             const std::vector<NativeDrtResult>& drt_results,
                                             const std::optional<std::string>& plot_font,
                                             const std::optional<std::string>& style_preset);

// "export_eis_origin.py" on that payload; the target path, or the first error or advice text.
Result<std::filesystem::path> export_eis_origin(const std::filesystem::path& bridge_dir,
                                                const std::filesystem::path& target,
                                                const std::vector<SpectrumData>& spectra,
                                                const std::vector<std::optional<FitOutcome>>& fits,
                                                const std::vector<NativeDrtResult>& drt_results,
                                                const std::optional<std::string>& plot_font,
                                                const std::optional<std::string>& style_preset, const OriginEnv& env);

// Compact JSON of any value with every object's members in ascending byte order of their names.
Result<std::string> sorted_payload_text(const json::Value& payload);

// "export_pulse_origin.py" on the pulse payload, unchanged in content.
Result<std::filesystem::path> export_pulse_origin(const std::filesystem::path& bridge_dir,
                                                  const std::filesystem::path& target, const json::Value& payload,
                                                  const OriginEnv& env);

// "export_kinetics_origin.py" on a kinetics, constant-current or cross-modal payload, unchanged in
// content.
Result<std::filesystem::path> export_kinetics_origin(const std::filesystem::path& bridge_dir,
                                                     const std::filesystem::path& target, const json::Value& payload,
                                                     const OriginEnv& env);

}  // namespace kelvora::bridges
