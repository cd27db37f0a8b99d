// The native DRT workbook: the γ curves of all results on one common τ grid ("drt_curves"),
// their peaks ("drt_peaks") and, when any result has one, the λ scan ("drt_lambda_scan").
#pragma once

#include <string>
#include <vector>

#include "lib/records.h"
#include "lib/result.h"

namespace kelvora::drt {

// Writes the workbook to `output_path`, creating its folder first. Fails with
// "没有可导出的原生 DRT 结果。" for no results (nothing is created), with the operating system's
// text when the folder or file cannot be made, or with the workbook writer's limit texts; the
// file is written only when every cell was accepted, and an existing file is replaced only then.
Status export_native_drt_workbook(const std::string& output_path, const std::vector<NativeDrtResult>& results);

}  // namespace kelvora::drt
