// The DRT matrix workbook: bins and their areas against hand-computed integrals, times from
// labels, alignment onto the first curve's grid, and the three sheets read back with openpyxl.
#include "drt/drt_matrix_workbook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "drt/drt_result_file.h"
#include "testing/xlsx_inspect.h"

namespace kelvora::drt {
namespace {

using testing_xlsx::read_book;
using testing::TempDir;

// γ is integrated over ln τ while the grids are in log10 τ, so every decade of width contributes a
// factor ln 10 to the expected areas.
const double kLn10 = std::log(10.0);
const double kInf = std::numeric_limits<double>::infinity();

// Builds a curve from hand-written points. The vectors are moved into c first, and tau_s and the
// cell areas are derived from the members, because the parameters no longer hold the data after
// the move.
MatlabDrtCurve curve(std::string label, std::vector<double> log10_tau, std::vector<double> gamma) {
  MatlabDrtCurve c;
  c.file_label = std::move(label);
  c.log10_tau = std::move(log10_tau);
  for (double x : c.log10_tau) c.tau_s.push_back(std::pow(10.0, x));
  c.gamma_ohm = std::move(gamma);
  c.cell_area_ohm = drt_cell_areas(c.log10_tau, c.gamma_ohm);
  return c;
}

std::vector<std::string> labels(const std::vector<AreaBin>& bins) {
  std::vector<std::string> out;
  for (const AreaBin& b : bins) out.push_back(b.label);
  return out;
}

TEST(DrtMatrixWorkbook, BinsFromBreaks) {
  const std::vector<std::string> defaults = {"logtau_lt_neg3", "logtau_neg3_to_0", "logtau_ge_0"};
  EXPECT_EQ(labels(drt_area_bins({-3.0, 0.0})), defaults);
  // Breaks may come unsorted, repeated or as NaN: the second 0 and the NaN must add no bin, and
  // the order must not change the labels.
  EXPECT_EQ(labels(drt_area_bins({0.0, -3.0, 0.0, std::nan("")})), defaults);
  EXPECT_EQ(labels(drt_area_bins({})), std::vector<std::string>{"logtau_all"});
  // Labels avoid signs and decimal points: −0.25 is written "neg0p25" and 0.5 is written "0p5".
  EXPECT_EQ(labels(drt_area_bins({0.5, -0.25})),
            (std::vector<std::string>{"logtau_lt_neg0p25", "logtau_neg0p25_to_0p5", "logtau_ge_0p5"}));
}

TEST(DrtMatrixWorkbook, AreasMatchTheHandIntegral) {
  // γ 1, 2, 1 Ω at log10 τ −2, −1, 0: cells [−2.5, −1.5], [−1.5, −0.5], [−0.5, 0.5].
  const MatlabDrtCurve c = curve("x", {-2, -1, 0}, {1, 2, 1});
  // All three cells are one decade wide, so the total is (1 + 2 + 1)·ln 10.
  EXPECT_NEAR(drt_curve_area(c, -kInf, kInf), 4 * kLn10, 1e-12);
  const auto bins = drt_area_bins({-3.0, 0.0});
  EXPECT_NEAR(drt_curve_area(c, bins[0].lo, bins[0].hi), 0.0, 1e-12);
  // The last cell [−0.5, 0.5] is cut at the break 0. This bin gets 1 + 2 + 0.5 = 3.5, and the
  // other 0.5 goes to the next bin, so the bins still add up to 4.
  EXPECT_NEAR(drt_curve_area(c, bins[1].lo, bins[1].hi), 3.5 * kLn10, 1e-12);
  EXPECT_NEAR(drt_curve_area(c, bins[2].lo, bins[2].hi), 0.5 * kLn10, 1e-12);
  // The total agrees with the reader's per-point shares.
  EXPECT_NEAR(c.cell_area_ohm[0] + c.cell_area_ohm[1] + c.cell_area_ohm[2], 4 * kLn10, 1e-12);

  // A single point belongs to the bin closed at its lower end.
  const MatlabDrtCurve one = curve("y", {0}, {2});
  // One point has no neighbour to give it a width, so its γ counts as the area, without the factor
  // ln 10.
  EXPECT_DOUBLE_EQ(drt_curve_area(one, 0, kInf), 2.0);
  EXPECT_DOUBLE_EQ(drt_curve_area(one, -3, 0), 0.0);
  EXPECT_DOUBLE_EQ(drt_curve_area(curve("z", {}, {}), -kInf, kInf), 0.0);
}

// A number without a unit counts as minutes; the others are converted, for example 90/60 = 1.5 for
// "t90s" and 24·60 = 1440 for "t1d". The tag may follow other characters, as in "5t3", but digits
// must follow the 't', which rules out "test5". "1.2.3" is no number, so the search goes on to
// "t4".
TEST(DrtMatrixWorkbook, MinutesFromLabels) {
  struct Case {
    const char* label;
    std::optional<double> minutes;
  } cases[] = {{"t30m", 30.0}, {"t2h", 120.0}, {"t90s", 1.5}, {"t1d", 1440.0}, {"T30", 30.0}, {"soc50", std::nullopt},
               {"test5", std::nullopt}, {"5t3", 3.0}, {"t1.5h", 90.0}, {"cell_t1.2.3_t4", 4.0}, {"", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto m = drt_label_time_minutes(c.label);
    // ASSERT rather than EXPECT, because *c.minutes below may be read only when both sides hold a
    // value.
    ASSERT_EQ(m.has_value(), c.minutes.has_value());
    if (m) {
      EXPECT_DOUBLE_EQ(*m, *c.minutes);
    }
  }
}

TEST(DrtMatrixWorkbook, AlignsOntoTheFirstGrid) {
  const std::vector<double> grid = {-2, -1.5, -1, -0.5, 0};
  // Linear γ = 2x + 10 on a shifted grid, given in descending order and with one NaN point.
  const MatlabDrtCurve shifted = curve("s", {-0.25, -0.75, -1.25, -1.5, 5.0}, {9.5, 8.5, 7.5, std::nan(""), 20.0});
  const auto a = align_drt_curve(shifted, grid);
  ASSERT_EQ(a.size(), grid.size());
  EXPECT_TRUE(std::isnan(a[0]));  // below its first finite point
  EXPECT_TRUE(std::isnan(a[1]));  // −1.5 carries NaN γ: no longer a point
  // −1 lies halfway between −1.25 (7.5) and −0.75 (8.5), which gives 8.
  EXPECT_DOUBLE_EQ(a[2], 8.0);
  EXPECT_DOUBLE_EQ(a[3], 9.0);
  // 0 lies 0.25 into the 5.25 wide interval from −0.25 to 5, so 9.5 + 10.5·0.25/5.25 = 10, which
  // is again 2x + 10.
  EXPECT_NEAR(a[4], 9.5 + (20.0 - 9.5) * 0.25 / 5.25, 1e-12);
  // A single point cannot be interpolated: the result is NaN even at grid[4] = 0, exactly where
  // the point lies.
  EXPECT_TRUE(std::isnan(align_drt_curve(curve("one", {0}, {1}), grid)[4]));
}

TEST(DrtMatrixWorkbook, SheetsReadBack) {
  const MatlabDrtCurve first = curve("t30m", {-2, -1, 0}, {1, 2, 1});
  const MatlabDrtCurve second = curve("SOC50", {-1.5, -0.5}, {4, 6});
  TempDir dir;
  const std::string path = dir.str("drt_matrix.xlsx");
  ASSERT_TRUE(export_drt_workbook(path, {first, second}, true, {-3.0, 0.0}));
  const auto book = read_book(path);
  ASSERT_EQ(book.names(), (std::vector<std::string>{"drt_line_plot", "drt_cloud_density", "drt_quant_area"}));

  const auto& line = book.sheet("drt_line_plot");
  EXPECT_TRUE(line.empty(0, 0));
  EXPECT_EQ(line.row_texts(0, 3), (std::vector<std::string>{"", "t30m", "SOC50"}));
  EXPECT_EQ(line.row_texts(1, 3), (std::vector<std::string>{"tau/s", "gamma_tau", "gamma_tau"}));
  EXPECT_DOUBLE_EQ(line.at(2, 0)->num(), 0.01);  // τ in seconds with the τ flag
  EXPECT_EQ(line.at(2, 0)->number_format, "0.000000E+00");
  EXPECT_EQ(line.at(0, 1)->number_format, "General");
  EXPECT_TRUE(line.empty(2, 2));  // −2 is outside SOC50's range
  // Row 3 is log10 τ = −1, halfway between SOC50's points −1.5 (γ 4) and −0.5 (γ 6).
  EXPECT_DOUBLE_EQ(line.at(3, 2)->num(), 5.0);
  // Row 4 is log10 τ = 0, past SOC50's last point; the cell stays empty instead of holding a NaN
  // or 0.
  EXPECT_TRUE(line.empty(4, 2));
  EXPECT_EQ(line.max_row, 4);

  const auto& cloud = book.sheet("drt_cloud_density");
  EXPECT_EQ(cloud.text(1, 0), "logtau");
  // This sheet keeps log10 τ although the export was asked for τ in seconds.
  EXPECT_DOUBLE_EQ(cloud.at(2, 0)->num(), -2.0);
  EXPECT_DOUBLE_EQ(cloud.at(4, 1)->num(), 1.0);

  const auto& area = book.sheet("drt_quant_area");
  EXPECT_EQ(area.row_texts(0, 6), (std::vector<std::string>{"sample", "time_min", "total_area", "logtau_lt_neg3",
                                                            "logtau_neg3_to_0", "logtau_ge_0"}));
  EXPECT_EQ(area.text(1, 0), "t30m");
  EXPECT_DOUBLE_EQ(area.at(1, 1)->num(), 30.0);
  EXPECT_NEAR(area.at(1, 2)->num(), 4 * kLn10, 1e-12);
  EXPECT_NEAR(area.at(1, 4)->num(), 3.5 * kLn10, 1e-12);
  EXPECT_NEAR(area.at(1, 5)->num(), 0.5 * kLn10, 1e-12);
  EXPECT_EQ(area.at(1, 2)->number_format, "General");
  // SOC50 on its own grid: cells [−2, −1] and [−1, 0], γ 4 and 6.
  EXPECT_TRUE(area.empty(2, 1));
  EXPECT_NEAR(area.at(2, 2)->num(), 10 * kLn10, 1e-12);
  EXPECT_NEAR(area.at(2, 4)->num(), 10 * kLn10, 1e-12);
  // The upper cell ends exactly at 0, so nothing reaches the last bin. It is written as the number
  // 0, unlike the missing time, which leaves its cell empty.
  EXPECT_DOUBLE_EQ(area.at(2, 5)->num(), 0.0);

  EXPECT_TRUE(testing_xlsx::libreoffice_converts(path, dir.path()));
}

TEST(DrtMatrixWorkbook, NoCurvesWritesNothing) {
  TempDir dir;
  // An empty list counts as success, yet no file may appear.
  EXPECT_TRUE(export_drt_workbook(dir.str("none.xlsx"), {}, false, {}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.xlsx"));
  // The folder "missing" is not created for the caller; the system's error text comes back
  // instead.
  EXPECT_EQ(export_drt_workbook(dir.str("missing/x.xlsx"), {curve("a", {0, 1}, {1, 1})}, false, {}).error(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kelvora::drt
