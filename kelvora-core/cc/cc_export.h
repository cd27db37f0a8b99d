// Export of stitched constant-current curves: one workbook (sheets cc_curve, cc_segments and, with
// a current, cc_dqdv) or the delimited files "{base}_curve", "{base}_segments", "{base}_dqdv" (.csv
// with ",", .txt with tab) beside the output path. Every file is written to a temporary file in the
// target's folder and renamed over the target when complete.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.h"
#include "lib/result.h"

namespace kelvora {

// `fmt` is "csv", "txt" or "xlsx" (ASCII case ignored). current_ma enables the capacity columns and
// the dQ/dV output when finite and > 0; active_mass_mg adds the specific values when finite and > 0;
// dqdv_step_v is the dQ/dV gate (5 mV when absent, not finite or ≤ 0). Returns the paths written,
// in the order written. Curves whose per-point lists differ in length are refused before anything
// is written.
Result<std::vector<std::string>> export_cc_curves(const std::string& output_path, const std::vector<CCCurve>& curves,
                                                  std::string_view fmt, std::optional<double> current_ma,
                                                  std::optional<double> active_mass_mg,
                                                  std::optional<double> dqdv_step_v);

// Number forms of the delimited files.
// Shortest decimal that reads back to the same double, never with an exponent: 0.1, 3.25, 1200.
std::string cc_plain_number(double x);
// Eight decimals, lower-case "e", exponent without "+" or leading zeros: 1.25000000e-1, 3.00000000e0.
std::string cc_scientific_number(double x);
// Exactly six decimals: 3.712500.
std::string cc_fixed6_number(double x);

}  // namespace kelvora
