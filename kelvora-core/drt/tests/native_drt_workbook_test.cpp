// The native DRT workbook, read back with openpyxl: the common τ grid and interpolated curves,
// the peak rows, the optional λ-scan sheet, and the refusals.
#include "drt/native_drt_workbook.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/xlsx_inspect.h"
#include "drt/xlsx_book.h"

namespace kelvora::drt {
namespace {

using testing::folder_names;
using testing_xlsx::read_book;
using testing::read_file;
using testing::write_file;
using testing::TempDir;

// Both curves are sampled at the same half-decade positions, so values on the common grid should
// match f(x) without interpolation error, even for the parabola.
double gamma_a(double x) { return 1.0 + x * x; }
double gamma_b(double x) { return 3.0 - x; }

// A result on log10 τ from `lo` to `hi` in half decades with γ = f(log10 τ).
NativeDrtResult result_on(std::string label, double lo, double hi, double (*f)(double)) {
  NativeDrtResult r;
  r.file_label = std::move(label);
  r.lambda_used = 1e-3;
  r.lambda_source = "gcv";
  r.rs_ohm = 10.0;
  r.l_henry = 1e-7;
  r.inductance_mode = 2;
  r.rms_rel_residual_pct = 0.5;
  // Steps of 0.5 are exact in binary; the 1e-9 slack only guards the end point.
  for (double x = lo; x <= hi + 1e-9; x += 0.5) {
    r.log10_tau.push_back(x);
    r.tau_s.push_back(std::pow(10.0, x));
    r.gamma_ohm.push_back(f(x));
  }
  r.valid_log10_tau_min = lo;
  r.valid_log10_tau_max = hi;
  return r;
}

NativeDrtPeak peak(double log10_tau, double gamma) {
  // Fields are filled by position, so the order must follow NativeDrtPeak: peak(−2, 5) has τ =
  // 0.01 s, f = 1/(2πτ) ≈ 15.9 Hz and area 10 Ω.
  return NativeDrtPeak{std::pow(10.0, log10_tau), log10_tau, 1 / (2 * M_PI * std::pow(10.0, log10_tau)), gamma, 2 * gamma,
                       0.9, "physical"};
}

TEST(NativeDrtWorkbook, CurvesPeaksAndLambdaScan) {
  NativeDrtResult a = result_on("SOC50", -4, 1, gamma_a);
  a.valid_log10_tau_min = -3;
  a.valid_log10_tau_max = 0;
  // NaN in λ must show up as #NUM!, while the NaN window of b further down must leave empty cells.
  a.lambda_used = std::nan("");
  a.selection_warning = "λ 落在扫描边界";
  a.peaks = {peak(-2, 5), peak(-0.5, 3)};
  a.boundary_peaks = {peak(0.8, 1)};
  a.boundary_peaks[0].domain = "physical";  // the sheet names the list, not the stored domain
  a.lambda_scan = {{1e-4, 1.0, 2.0, 3.0, 4.0}, {1e-3, 1.5, 1.0, 2.5, std::nan("")}};
  NativeDrtResult b = result_on("SOC20", -4, -1, gamma_b);  // its own grid ends at −1
  // Without a finite window b adds nothing to the union, so a alone sets the range; the window of
  // −4 to −1 from result_on would have moved the start to −4.
  b.valid_log10_tau_min = std::nan("");
  b.valid_log10_tau_max = std::nan("");

  TempDir dir;
  const std::string path = dir.str("sub/folder/drt.xlsx");  // folders are created
  ASSERT_TRUE(export_native_drt_workbook(path, {a, b}));
  const auto book = read_book(path);
  ASSERT_EQ(book.names(), (std::vector<std::string>{"drt_curves", "drt_peaks", "drt_lambda_scan"}));

  // The grid is a's grid cut to the union of valid windows, [−3, 0]: seven half-decade points.
  const auto& curves = book.sheet("drt_curves");
  EXPECT_EQ(curves.row_texts(0, 4), (std::vector<std::string>{"log10_tau", "tau_s", "SOC50", "SOC20"}));
  EXPECT_TRUE(curves.at(0, 3)->bold);
  // Row indices start at 0 with the header, so max_row equals the number of data rows.
  EXPECT_EQ(curves.max_row, 7);
  for (int i = 0; i < 7; ++i) {
    const double x = -3.0 + 0.5 * i;
    SCOPED_TRACE(x);
    EXPECT_NEAR(curves.at(1 + i, 0)->num(), x, 1e-12);
    EXPECT_NEAR(curves.at(1 + i, 1)->num(), std::pow(10.0, x), 1e-12 * std::pow(10.0, x));
    EXPECT_NEAR(curves.at(1 + i, 2)->num(), gamma_a(x), 1e-12);
    // b covers rows 1 to 5; at −0.5 and 0 its grid has ended, and a gap is expected there rather
    // than an extrapolated value.
    if (x <= -1.0) {
      EXPECT_NEAR(curves.at(1 + i, 3)->num(), gamma_b(x), 1e-12);
    } else {
      EXPECT_TRUE(curves.empty(1 + i, 3)) << "beyond SOC20's own grid";
    }
  }

  const auto& peaks = book.sheet("drt_peaks");
  EXPECT_EQ(peaks.row_texts(0, 18),
            (std::vector<std::string>{"file_label", "lambda_used", "lambda_source", "inductance_mode", "l_henry", "rs_ohm",
                                      "rms_rel_residual_pct", "selection_warning", "peak_index", "tau_s", "log10_tau",
                                      "characteristic_freq_hz", "gamma_peak_ohm", "area_r_ohm", "cpe_n_est",
                                      "peak_domain", "valid_log10_tau_min", "valid_log10_tau_max"}));
  EXPECT_EQ(peaks.max_row, 4);  // two peaks and a boundary peak of a, one row for b
  for (int row = 1; row <= 3; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(peaks.text(row, 0), "SOC50");
    EXPECT_EQ(peaks.text(row, 1), "#NUM!");
    EXPECT_EQ(peaks.text(row, 7), "λ 落在扫描边界");
    EXPECT_DOUBLE_EQ(peaks.at(row, 3)->num(), 2.0);
    EXPECT_DOUBLE_EQ(peaks.at(row, 16)->num(), -3.0);
    EXPECT_DOUBLE_EQ(peaks.at(row, 17)->num(), 0.0);
  }
  EXPECT_DOUBLE_EQ(peaks.at(1, 8)->num(), 1.0);
  EXPECT_DOUBLE_EQ(peaks.at(2, 8)->num(), 2.0);
  // Numbering covers the physical peaks 1 and 2 only; a boundary peak has no index and is told
  // apart by its domain cell.
  EXPECT_TRUE(peaks.empty(3, 8));
  EXPECT_EQ(peaks.text(1, 15), "physical");
  EXPECT_EQ(peaks.text(3, 15), "boundary_tail");
  EXPECT_DOUBLE_EQ(peaks.at(2, 10)->num(), -0.5);
  EXPECT_DOUBLE_EQ(peaks.at(3, 12)->num(), 1.0);
  // b: only the result columns; no warning, no finite window.
  EXPECT_EQ(peaks.text(4, 0), "SOC20");
  EXPECT_DOUBLE_EQ(peaks.at(4, 1)->num(), 1e-3);
  // b has no peaks but still gets a row, so its λ, source and Rs are not lost. Blank are the
  // warning, the peak fields and the window.
  for (int c : {7, 8, 9, 14, 15, 16, 17}) EXPECT_TRUE(peaks.empty(4, c)) << c;

  const auto& scan = book.sheet("drt_lambda_scan");
  EXPECT_EQ(scan.row_texts(0, 6), (std::vector<std::string>{"file_label", "lambda", "residual_norm", "roughness_norm",
                                                             "gcv_score", "effective_dof"}));
  // b carries no scan and adds no rows; one result with a scan is enough for the sheet to exist.
  EXPECT_EQ(scan.max_row, 2);
  EXPECT_DOUBLE_EQ(scan.at(2, 1)->num(), 1e-3);
  EXPECT_EQ(scan.text(2, 5), "#NUM!");

  EXPECT_TRUE(testing_xlsx::libreoffice_converts(path, dir.path()));
}

TEST(NativeDrtWorkbook, OneBareResultHasNoScanSheet) {
  NativeDrtResult r = result_on("", -2, 0, gamma_a);
  TempDir dir;
  ASSERT_TRUE(export_native_drt_workbook(dir.str("one.xlsx"), {r}));
  const auto book = read_book(dir.str("one.xlsx"));
  EXPECT_EQ(book.names(), (std::vector<std::string>{"drt_curves", "drt_peaks"}));
  const auto& curves = book.sheet("drt_curves");
  // A cell that exists but is blank differs from a missing one, for which at() gives null; the
  // header must keep its place and format.
  ASSERT_NE(curves.at(0, 2), nullptr);
  EXPECT_EQ(curves.at(0, 2)->type, "blank");  // an empty label: bold blank header cell
  EXPECT_TRUE(curves.at(0, 2)->bold);
  EXPECT_EQ(book.sheet("drt_peaks").max_row, 1);
}

TEST(NativeDrtWorkbook, RefusalsLeaveExistingFilesAlone) {
  TempDir dir;
  EXPECT_EQ(export_native_drt_workbook(dir.str("none.xlsx"), {}).error(), "没有可导出的原生 DRT 结果。");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.xlsx"));

  const std::string path = dir.str("keep.xlsx");
  write_file(path, "previous workbook");
  NativeDrtResult r = result_on("x", -1, 0, gamma_a);
  // Excel allows at most 32,767 characters in a cell, so 40,000 makes the export fail on its
  // content and not on the path.
  r.selection_warning = std::string(40000, 'w');
  EXPECT_EQ(export_native_drt_workbook(path, {r}).error(), xlsx::kStringText);
  EXPECT_EQ(read_file(path), "previous workbook");
  // The folder listing also catches a temporary or half-written file left beside the old workbook.
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"keep.xlsx"});
}

}  // namespace
}  // namespace kelvora::drt
