// The DRT matrix workbook: several DRT curves read from result files side by side on the first
// curve's log10 τ grid ("drt_line_plot", "drt_cloud_density"), and each curve's polarisation
// resistance integrated over log10 τ bins ("drt_quant_area"), so relaxation ranges can be
// compared across spectra and over time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.h"
#include "lib/result.h"

namespace kelvora::drt {

// One integration range on the log10 τ axis.
struct AreaBin {
  std::string label;  // "logtau_lt_neg3", "logtau_neg3_to_0", "logtau_ge_0", "logtau_all"
  double lo;          // may be -inf
  double hi;          // may be +inf
};

// Bins from the breaks: finite breaks sorted and deduplicated b_0 < … < b_m give (−∞, b_0),
// (b_j, b_j+1) for each neighbouring pair and (b_m, +∞); no finite break gives "logtau_all".
// Numbers in labels are the shortest positional decimal with "-" → "neg" and "." → "p".
std::vector<AreaBin> drt_area_bins(const std::vector<double>& logtau_breaks);

// ∫ γ d(ln τ) of the curve over [lo, hi] in log10 τ, Ω: each point's cell (edges halfway between
// neighbouring log10 τ, the end cells mirrored) clipped to the range, times γ and ln 10. A single
// point counts whole (its `cell_area_ohm`) when lo ≤ log10 τ < hi.
double drt_curve_area(const MatlabDrtCurve& curve, double lo, double hi);

// Minutes named by a time tag in a label: the first "t" (at the start or after a non-letter,
// ASCII case ignored) followed by digits and points that read as a number, with unit "d", "h",
// "s" or minutes otherwise ("t30m" 30, "t2h" 120, "t90s" 1.5, "T30" 30); none without one.
std::optional<double> drt_label_time_minutes(std::string_view label);

// γ of the curve on `grid` (ascending log10 τ): the curve unchanged when its grid is the same,
// else linear interpolation between its finite points, NaN outside them or with fewer than two.
std::vector<double> align_drt_curve(const MatlabDrtCurve& curve, const std::vector<double>& grid);

// Writes the workbook to `output_path` (its folder must exist). `tau_axis` puts τ in seconds in
// the first column of "drt_line_plot" instead of log10 τ. No curves: nothing is written, success.
// Errors are the workbook writer's texts or the operating system's; an existing file is replaced
// only by a complete workbook.
Status export_drt_workbook(const std::string& output_path, const std::vector<MatlabDrtCurve>& curves, bool tau_axis,
                           const std::vector<double>& logtau_breaks);

}  // namespace kelvora::drt
