// Reader of DRT result text files ("*_DRT.txt", one per spectrum, as the MATLAB toolbox writes
// them): a τ table, a frequency table, or a table of fitted Gaussian peaks from which the curve
// is synthesised; and the listing of such files in a folder.
#pragma once

#include <string>
#include <vector>

#include "lib/records.h"
#include "lib/result.h"

namespace kelvora::drt {

// Reads one result file into a curve sorted by ascending τ, labelled `label`.
//   Curve header: the first line whose trimmed, lower-cased text starts with "freq" or "tau";
//   its second field names γ, or g = γ/τ ("g", "g(…", "g_…", "… g"). Every later line whose
//   first two tokens (split at white space and commas) are numbers is a row (x, y).
//   Peak table (only without a curve header): after a line starting with "peak number", rows
//   "n, amplitude, centre, width" on the ln τ axis; the curve is their sum on 160 points over
//   [min(centre − 4·width), max(centre + 4·width)].
//   τ = 1/(2πf) for a frequency table. Points with τ or γ not finite or τ ≤ 0 are dropped; the
//   rest are stably sorted by τ. `cell_area_ohm` is γ times each point's cell width on ln τ.
// A UTF-8 byte-order mark at the start of the file is ignored.
// Errors: "failed to read {path}: {reason}", "no tau/freq/peak header found in DRT file",
// "no peaks found in peak-fit DRT file", "no finite tau/gamma pairs in DRT data".
Result<MatlabDrtCurve> read_drt_result_file(const std::string& path, std::string label);

// The same, from the file's text (without the read step).
Result<MatlabDrtCurve> parse_drt_result_text(std::string_view text, std::string label);

// Each point's share of the polarisation resistance: γ_i times the width of its cell on the
// ln τ axis (cell edges halfway between neighbouring log10 τ, the end cells mirrored); γ itself
// for a single point.
std::vector<double> drt_cell_areas(const std::vector<double>& log10_tau, const std::vector<double>& gamma_ohm);

// The result files of a folder: entries whose extension is "txt" in any ASCII case and whose
// stem ends with "_DRT" (exact case), sorted by path bytes. Unreadable entries are passed over.
// Error: "cannot read output dir: {reason}".
Result<std::vector<std::string>> list_drt_result_files(const std::string& folder);

// The label of a result file: the short label of its stem without a trailing "_DRT" ("unknown"
// for a path without a usable stem).
std::string drt_result_file_label(const std::string& path);

}  // namespace kelvora::drt
