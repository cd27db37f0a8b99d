/*
 * Exports a set of DRT curves to a workbook with three sheets: a matrix for line plots, a matrix
 * for a density map, and a table of areas per range of log10 τ. The first curve's grid supplies
 * the rows of both matrices, and each curve is brought onto it by align_drt_curve. The areas are
 * instead integrated from the curves as given, over the ranges that drt_area_bins builds from the
 * break points. Errors travel as Status values, and the book is saved only after all three sheets
 * were written without one.
 */
#include "drt/drt_matrix_workbook.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "drt/number_text.h"
#include "drt/xlsx_book.h"
#include "eis_import/numbers.h"

namespace kelvora::drt {

namespace {

// Turns a width in log10 τ into a width in ln τ, the variable over which the areas are integrated.
constexpr double kLn10 = 2.302585092994046;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using xlsx::Format;
using xlsx::SheetWriter;

// Makes a number usable inside a column label without sign or point: the text -2.5 becomes neg2p5.
std::string bin_number_text(double v) {
  std::string out;
  for (char c : shortest_decimal(v)) {
    if (c == '-') out += "neg";
    else if (c == '.') out += "p";
    else out += c;
  }
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Writes one of the two matrix sheets: labels in row 0, axis names in row 1, then the grid.
Status write_matrix_sheet(xlsx::Workbook& book, const char* name, const char* axis_name,
                          const std::vector<double>& axis, bool axis_finite_only,
                          const std::vector<MatlabDrtCurve>& curves, const std::vector<std::vector<double>>& aligned) {
  auto sheet = xlsx::add_sheet_writer(book, name);
  if (!sheet) return Err(sheet.error());
  SheetWriter& w = *sheet;
  w.text(1, 0, axis_name);
  // The loops stop once the writer has failed, and its status carries the error out at the end.
  for (std::size_t k = 0; k < curves.size() && w.ok(); ++k) {
    w.text(0, 1 + k, curves[k].file_label);
    w.text(1, 1 + k, "gamma_tau");
  }
  // Every aligned curve must have at least axis.size() values, because it is indexed by the axis
  // row.
  for (std::size_t i = 0; i < axis.size() && w.ok(); ++i) {
    if (axis_finite_only) w.finite(2 + i, 0, axis[i], Format::Scientific);
    else w.number(2 + i, 0, axis[i], Format::Scientific);
    // Aligned values are NaN wherever a curve does not reach the grid point, hence the finite
    // variant here for both sheets.
    for (std::size_t k = 0; k < aligned.size(); ++k) w.finite(2 + i, 1 + k, aligned[k][i], Format::Scientific);
  }
  return w.status();
}

}  // namespace

// The ranges are half-open, [lo, hi), and together cover the whole axis without gap or overlap.
// Breaks 0 and -2 give three: below -2, from -2 up to 0, and from 0 upwards. With no finite break
// there is one range over everything.
std::vector<AreaBin> drt_area_bins(const std::vector<double>& logtau_breaks) {
  std::vector<double> b;
  for (double v : logtau_breaks) {
    // A NaN would break the ordering that sort relies on, and an infinite break would only add an
    // empty range.
    if (std::isfinite(v)) b.push_back(v);
  }
  std::sort(b.begin(), b.end());
  // A repeated break would otherwise produce a range of zero width.
  b.erase(std::unique(b.begin(), b.end()), b.end());
  std::vector<AreaBin> bins;
  if (b.empty()) {
    bins.push_back({"logtau_all", -kInf, kInf});
    return bins;
  }
  bins.push_back({"logtau_lt_" + bin_number_text(b.front()), -kInf, b.front()});
  for (std::size_t j = 0; j + 1 < b.size(); ++j)
    bins.push_back({"logtau_" + bin_number_text(b[j]) + "_to_" + bin_number_text(b[j + 1]), b[j], b[j + 1]});
  bins.push_back({"logtau_ge_" + bin_number_text(b.back()), b.back(), kInf});
  return bins;
}

// Treats gamma as constant over a cell around each sample and sums the part of each cell inside
// [lo, hi). For x = 0, 1, 2 with gamma 1, 2, 1, the range 0 to 1 takes half of the first two
// cells: (0.5·1 + 0.5·2)·ln 10 ≈ 3.454. Since cells are clipped, not assigned whole, adjacent
// ranges add up to the area of their union. x must be ascending, because a reversed cell adds
// nothing.
double drt_curve_area(const MatlabDrtCurve& curve, double lo, double hi) {
  const std::vector<double>& x = curve.log10_tau;
  const std::vector<double>& g = curve.gamma_ohm;
  const std::size_t n = std::min(x.size(), g.size());
  if (n == 0) return 0.0;
  // A single sample has no neighbour to give it a width, so its stored cell area is used, or gamma
  // itself as the area. The half-open test puts a sample that sits on a break into the upper range
  // only.
  if (n == 1) {
    if (!(std::isfinite(x[0]) && lo <= x[0] && x[0] < hi)) return 0.0;
    const double a = curve.cell_area_ohm.empty() ? g[0] : curve.cell_area_ohm[0];
    return std::isfinite(a) ? a : 0.0;
  }
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // The cell of a skipped sample adds nothing, and the neighbouring cells do not widen to fill
    // it.
    if (!std::isfinite(g[i])) continue;
    // Cells meet at the midpoints between samples. The two outer ones extend past the end by half
    // the nearest spacing, so they are centred on their sample.
    const double left = i == 0 ? x[0] - (x[1] - x[0]) / 2 : (x[i - 1] + x[i]) / 2;
    const double right = i + 1 == n ? x[n - 1] + (x[n - 1] - x[n - 2]) / 2 : (x[i] + x[i + 1]) / 2;
    const double a = std::max(lo, left), b = std::min(hi, right);
    if (a < b) sum += g[i] * (b - a) * kLn10;
  }
  return sum;
}

// Reads the first usable time tag in a label and returns minutes: "t2.5h" gives 150, "T90s" gives
// 1.5, "t30" gives 30. Returns nothing if there is no such tag.
std::optional<double> drt_label_time_minutes(std::string_view label) {
  std::string s(label);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::size_t i = 0;
  while (i < s.size()) {
    // A t that follows a letter belongs to a word, so "rest5" holds no tag.
    const bool starts_tag = s[i] == 't' && (i == 0 || !is_ascii_letter(s[i - 1])) && i + 1 < s.size() &&
                            is_ascii_digit(s[i + 1]);
    if (!starts_tag) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < s.size() && (is_ascii_digit(s[end]) || s[end] == '.')) ++end;
    const auto value = parse_plain_number(std::string_view(s).substr(i + 1, end - i - 1));
    if (!value) {
      // Text that does not parse as a number is skipped as a whole, and the search goes on behind
      // it.
      i = end;
      continue;
    }
    // Only the one character after the number decides the unit; anything but d, h or s, including
    // the end of the label, means minutes.
    const char unit = end < s.size() ? s[end] : '\0';
    if (unit == 'd') return *value * 1440.0;
    if (unit == 'h') return *value * 60.0;
    if (unit == 's') return *value / 60.0;
    return *value;
  }
  return std::nullopt;
}

std::vector<double> align_drt_curve(const MatlabDrtCurve& curve, const std::vector<double>& grid) {
  const std::size_t n_grid = grid.size();
  // An identical grid needs no interpolation and keeps gamma as it is, padded with NaN if it is
  // short. A grid containing NaN never compares equal and takes the path below.
  if (curve.log10_tau == grid) {
    std::vector<double> same = curve.gamma_ohm;
    same.resize(n_grid, kNaN);
    return same;
  }
  std::vector<std::pair<double, double>> pts;
  const std::size_t n = std::min(curve.log10_tau.size(), curve.gamma_ohm.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(curve.log10_tau[i]) && std::isfinite(curve.gamma_ohm[i]))
      pts.emplace_back(curve.log10_tau[i], curve.gamma_ohm[i]);
  }
  std::vector<double> out(n_grid, kNaN);
  // One point spans no segment, so the whole column stays NaN.
  if (pts.size() < 2) return out;
  // Stable, so that among points with equal x the first one given supplies the value at that x.
  std::stable_sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < n_grid; ++i) {
    const double g = grid[i];
    // No extrapolation: grid points outside the curve stay NaN. The negated form also rejects a
    // NaN grid value.
    if (!(g >= pts.front().first && g <= pts.back().first)) continue;
    // The first segment whose right end is at or above g.
    const auto it = std::lower_bound(pts.begin() + 1, pts.end(), g,
                                     [](const auto& p, double v) { return p.first < v; });
    // Stepping back is valid because the search starts at the second point, and the range check
    // above guarantees that it finds an end point.
    const auto& [x0, y0] = *(it - 1);
    const auto& [x1, y1] = *it;
    // Between (0, 10) and (1, 20), g = 0.25 gives 12.5. The width test avoids dividing by zero
    // when the curve starts with repeated x values.
    out[i] = (x1 - x0) < 1e-30 ? y0 : y0 + (y1 - y0) * (g - x0) / (x1 - x0);
  }
  return out;
}

Status export_drt_workbook(const std::string& output_path, const std::vector<MatlabDrtCurve>& curves, bool tau_axis,
                           const std::vector<double>& logtau_breaks) {
  // Returns success before the workbook is created, so nothing is written for an empty set.
  if (curves.empty()) return ok_status();
  const std::vector<double>& grid = curves.front().log10_tau;
  std::vector<std::vector<double>> aligned;
  aligned.reserve(curves.size());
  for (const MatlabDrtCurve& c : curves) aligned.push_back(align_drt_curve(c, grid));
  const std::vector<AreaBin> bins = drt_area_bins(logtau_breaks);

  xlsx::Workbook book(output_path);
  std::vector<double> line_axis = grid;
  if (tau_axis) {
    line_axis = curves.front().tau_s;
    // tau_s may differ in length from the grid, and the sheet needs one axis value for each
    // aligned row.
    line_axis.resize(grid.size(), kNaN);
  }
  if (Status s = write_matrix_sheet(book, "drt_line_plot", tau_axis ? "tau/s" : "logtau", line_axis, true, curves,
                                    aligned);
      !s)
    return s;
  // This sheet keeps log10 τ as its axis whatever tau_axis says.
  if (Status s = write_matrix_sheet(book, "drt_cloud_density", "logtau", grid, false, curves, aligned); !s) return s;

  auto sheet = xlsx::add_sheet_writer(book, "drt_quant_area");
  if (!sheet) return Err(sheet.error());
  SheetWriter& w = *sheet;
  w.text(0, 0, "sample");
  w.text(0, 1, "time_min");
  w.text(0, 2, "total_area");
  for (std::size_t b = 0; b < bins.size(); ++b) w.text(0, 3 + b, bins[b].label);
  for (std::size_t m = 0; m < curves.size() && w.ok(); ++m) {
    const MatlabDrtCurve& c = curves[m];
    w.text(1 + m, 0, c.file_label);
    // A label without a time tag leaves its cell unwritten, which keeps it distinct from a time of
    // zero.
    if (const auto minutes = drt_label_time_minutes(c.file_label)) w.number(1 + m, 1, *minutes);
    // Uses the curve itself, not its aligned copy, so parts beyond the first curve's grid still
    // count.
    w.number(1 + m, 2, drt_curve_area(c, -kInf, kInf));
    for (std::size_t b = 0; b < bins.size(); ++b) w.number(1 + m, 3 + b, drt_curve_area(c, bins[b].lo, bins[b].hi));
  }
  // Checked before saving, so a failed cell write returns its error and save is not reached.
  if (!w.ok()) return w.status();
  return book.save();
}

}  // namespace kelvora::drt
