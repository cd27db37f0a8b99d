/*
 * Turns a batch of DRT results into one workbook of two or three sheets. The export creates the
 * target folder, fills the sheets in a fixed order and saves last, so a failed status from a sheet
 * ends it before the save. Each sheet function obtains its own writer, tests ok() in its loops to
 * stop early, and reports through status() at the end. A peak row is composed by two helpers whose
 * column numbers must agree with the header table.
 */
#include "drt/native_drt_workbook.h"

#include <cmath>

#include "drt/native_drt.h"
#include "lib/output_file.h"
#include "drt/xlsx_book.h"
#include "eis_import/interp.h"

namespace kelvora::drt {

namespace {

using xlsx::Format;
using xlsx::SheetWriter;

// Each result keeps its own τ grid, so its γ is interpolated onto the shared grid to put all
// curves on the same rows. Three results fill columns 2, 3 and 4, and grid[0] lands on row 1 below
// the headers.
Status write_curves(xlsx::Workbook& book, const std::vector<NativeDrtResult>& results) {
  auto sheet = xlsx::add_sheet_writer(book, "drt_curves");
  if (!sheet) return Err(sheet.error());
  SheetWriter& w = *sheet;
  w.text(0, 0, "log10_tau", Format::Bold);
  w.text(0, 1, "tau_s", Format::Bold);
  for (std::size_t k = 0; k < results.size() && w.ok(); ++k) w.text(0, 2 + k, results[k].file_label, Format::Bold);
  const std::vector<double> grid = union_valid_tau_grid(results);
  for (std::size_t i = 0; i < grid.size() && w.ok(); ++i) {
    w.number(1 + i, 0, grid[i]);
    // The grid holds log10 τ, so −3 becomes 0.001 s here.
    w.number(1 + i, 1, std::pow(10.0, grid[i]));
    for (std::size_t k = 0; k < results.size(); ++k)
      w.finite(1 + i, 2 + k, interp_linear(results[k].log10_tau, results[k].gamma_ohm, grid[i]));
  }
  return w.status();
}

// Columns 0–7, 16 and 17 of a result's row in "drt_peaks".
void write_result_columns(SheetWriter& w, std::size_t row, const NativeDrtResult& r) {
  w.text(row, 0, r.file_label);
  w.number(row, 1, r.lambda_used);
  w.text(row, 2, r.lambda_source);
  w.number(row, 3, static_cast<double>(r.inductance_mode));
  w.number(row, 4, r.l_henry);
  w.number(row, 5, r.rs_ohm);
  w.number(row, 6, r.rms_rel_residual_pct);
  if (r.selection_warning) w.text(row, 7, *r.selection_warning);
  // The columns skipped in between belong to the peak: write_peaks fills 8 and write_peak_columns
  // fills 9 to 15.
  w.finite(row, 16, r.valid_log10_tau_min);
  w.finite(row, 17, r.valid_log10_tau_max);
}

void write_peak_columns(SheetWriter& w, std::size_t row, const NativeDrtPeak& p, const char* domain) {
  w.number(row, 9, p.tau_s);
  w.number(row, 10, p.log10_tau);
  w.number(row, 11, p.characteristic_freq_hz);
  w.number(row, 12, p.gamma_peak_ohm);
  w.number(row, 13, p.area_r_ohm);
  w.number(row, 14, p.cpe_n_est);
  w.text(row, 15, domain);
}

Status write_peaks(xlsx::Workbook& book, const std::vector<NativeDrtResult>& results) {
  // Position in this table is the column number used by the two row helpers, so inserting or
  // moving a header means renumbering them too.
  static const char* const kHeaders[] = {
      "file_label",      "lambda_used", "lambda_source",          "inductance_mode",   "l_henry",
      "rs_ohm",          "rms_rel_residual_pct", "selection_warning", "peak_index",   "tau_s",
      "log10_tau",       "characteristic_freq_hz", "gamma_peak_ohm", "area_r_ohm",     "cpe_n_est",
      "peak_domain",     "valid_log10_tau_min", "valid_log10_tau_max"};
  auto sheet = xlsx::add_sheet_writer(book, "drt_peaks");
  if (!sheet) return Err(sheet.error());
  SheetWriter& w = *sheet;
  for (std::size_t c = 0; c < std::size(kHeaders); ++c) w.text(0, c, kHeaders[c], Format::Bold);
  std::size_t row = 1;
  for (const NativeDrtResult& r : results) {
    if (!w.ok()) break;
    // A result without peaks still gets one row, so its λ, resistance and residual are not lost
    // from the sheet.
    if (r.peaks.empty() && r.boundary_peaks.empty()) {
      write_result_columns(w, row++, r);
      continue;
    }
    for (std::size_t k = 0; k < r.peaks.size(); ++k, ++row) {
      write_result_columns(w, row, r);
      w.number(row, 8, static_cast<double>(k + 1));
      write_peak_columns(w, row, r.peaks[k], "physical");
    }
    // Boundary peaks leave column 8 empty, because only physical peaks are numbered. Two physical
    // peaks and one boundary peak give three rows with the indices 1, 2 and blank.
    for (const NativeDrtPeak& p : r.boundary_peaks) {
      write_result_columns(w, row, r);
      write_peak_columns(w, row++, p, "boundary_tail");
    }
  }
  return w.status();
}

// Stacks the scans of all results in one table, one row per λ candidate; the label in column 0
// tells them apart, and a result with an empty scan adds no row.
Status write_lambda_scan(xlsx::Workbook& book, const std::vector<NativeDrtResult>& results) {
  auto sheet = xlsx::add_sheet_writer(book, "drt_lambda_scan");
  if (!sheet) return Err(sheet.error());
  SheetWriter& w = *sheet;
  const char* const headers[] = {"file_label", "lambda", "residual_norm", "roughness_norm", "gcv_score", "effective_dof"};
  for (std::size_t c = 0; c < std::size(headers); ++c) w.text(0, c, headers[c], Format::Bold);
  std::size_t row = 1;
  for (const NativeDrtResult& r : results) {
    for (const DrtLambdaCandidate& cand : r.lambda_scan) {
      if (!w.ok()) return w.status();
      w.text(row, 0, r.file_label);
      w.number(row, 1, cand.lambda);
      w.number(row, 2, cand.residual_norm);
      w.number(row, 3, cand.roughness_norm);
      w.number(row, 4, cand.gcv_score);
      w.number(row, 5, cand.effective_dof);
      ++row;
    }
  }
  return w.status();
}

}  // namespace

Status export_native_drt_workbook(const std::string& output_path, const std::vector<NativeDrtResult>& results) {
  if (results.empty()) return Err("没有可导出的原生 DRT 结果。");
  if (Status s = output::create_parent_folders(output_path); !s) return s;
  xlsx::Workbook book(output_path);
  if (Status s = write_curves(book, results); !s) return s;
  if (Status s = write_peaks(book, results); !s) return s;
  // One non-empty scan is enough to add the third sheet; without any, it would hold headers only.
  bool any_scan = false;
  for (const NativeDrtResult& r : results) any_scan = any_scan || !r.lambda_scan.empty();
  if (any_scan) {
    if (Status s = write_lambda_scan(book, results); !s) return s;
  }
  return book.save();
}

}  // namespace kelvora::drt
