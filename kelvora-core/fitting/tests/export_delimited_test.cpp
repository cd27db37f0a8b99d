// The delimited EIS export: cell quoting and the formula guard, file names and formats, the
// tables' lines and number texts, and a failing first file.
#include "fitting/export_delimited.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "testing/xlsx_inspect.h"
#include "fitting/export.h"

namespace kelvora::fitting {
namespace {

using testing::folder_names;
using testing::read_file;
using testing::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::vector<std::string> cells_of(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, sep)) out.push_back(cell);
  if (!line.empty() && line.back() == sep) out.emplace_back();
  return out;
}

TEST(QuoteField, FormulaGuardAndQuoting) {
  const struct {
    const char* text;
    const char* csv;
    const char* txt;
  } cases[] = {
      {"=SUM(A1)", "'=SUM(A1)", "'=SUM(A1)"},
      {"-0.5", "-0.5", "-0.5"},
      {"-inf", "'-inf", "'-inf"},
      {"+5", "+5", "+5"},
      {"@cmd", "'@cmd", "'@cmd"},
      {" =1+1", "' =1+1", "' =1+1"},
      {"\xE2\x88\x92" "3", "'\xE2\x88\x92" "3", "'\xE2\x88\x92" "3"},  // U+2212 is not a sign a number reads
      {"a,b", "\"a,b\"", "a,b"},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "say \"hi\""},
      {"=a,b", "\"'=a,b\"", "'=a,b"},
      {"two\nlines", "\"two\nlines\"", "two lines"},
      {"tab\there", "\"tab\there\"", "tab here"},
      {"\t=x", "\"'\t=x\"", "' =x"},
      {"SOC50", "SOC50", "SOC50"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(quote_field(",", c.text), c.csv);
    EXPECT_EQ(quote_field("\t", c.text), c.txt);
  }
}

TEST(DelimitedExport, NumberTexts) {
  EXPECT_EQ(delimited_number(12.5), "1.25000000e1");
  EXPECT_EQ(delimited_number(0.001), "1.00000000e-3");
  EXPECT_EQ(delimited_number(0.0), "0.00000000e0");
  EXPECT_EQ(delimited_number(-2.5e-12), "-2.50000000e-12");
  EXPECT_EQ(delimited_number(std::nan("")), "NaN");
  EXPECT_EQ(delimited_number(-INFINITY), "-inf");
}

BatchFitItem item(std::string label, std::vector<double> re, std::vector<double> im) {
  BatchFitItem it;
  it.label = std::move(label);
  it.file = "f_" + it.label;
  it.z_real_ohm = std::move(re);
  it.z_imag_ohm = std::move(im);
  return it;
}

TEST(DelimitedExport, FormatsAndFileNames) {
  BatchFitReport report;
  report.items = {item("a", {1}, {-1})};
  const struct {
    const char* fmt;
    const char* ext;
  } formats[] = {{"CSV", "csv"}, {"csv", "csv"}, {"txt", "txt"}, {"tsv", "txt"}, {"", "txt"}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.fmt);
    TempDir dir;
    auto written = export_eis_results(dir.str("run.csv"), report, nullptr, std::nullopt, {}, f.fmt);
    ASSERT_TRUE(written.ok()) << written.error();
    const std::string e = f.ext;
    EXPECT_EQ(*written, (std::vector<std::string>{dir.str("run_rs_rct." + e), dir.str("run_raw_plot." + e),
                                                  dir.str("run_fit_overlay." + e), dir.str("run_fit_params_full." + e)}));
    EXPECT_EQ(read_file(dir.path() / ("run_rs_rct." + e)).substr(0, 6), e == "csv" ? "label," : "label\t");
  }
  TempDir dir;
  auto with_drt = export_eis_results(dir.str("x/"), report, nullptr, std::nullopt, {NativeDrtResult{}}, "csv");
  ASSERT_TRUE(with_drt.ok()) << with_drt.error();
  EXPECT_EQ(with_drt->size(), 6u);
  EXPECT_EQ(with_drt->back(), dir.str("x/eis_export_drt_curves.csv"));
}

TEST(DelimitedExport, TablesLineByLine) {
  BatchFitReport report;
  BatchFitItem a = item("=SOC,50", {3, 20, 60}, {-4, -15, -8});
  a.fit = FitOutcome{};
  a.fit->status = "ok";
  a.fit->parameters = {{"Rs", 10}, {"R_ct", 100}, {"Rsei", 4}, {"Q_ct", 1e-5}};
  a.fit->statistics = {{"aic", 12}};
  a.fit->predicted_real_ohm = std::vector<double>{3.5};
  a.fit->predicted_imag_ohm = std::vector<double>{-4.5};
  a.potential_v = 3.4;
  BatchFitItem b = item("b", {1, 2, 3, 4, 5}, {-1, -2, -3, -4, -5});
  BatchFitItem c = item("c", {}, {});
  report.items = {a, b, c};
  std::vector<SpectrumData> spectra(3);
  spectra[0].freq_hz = {1e3, 1e2, std::nan("")};
  spectra[0].phase_deg = {-45.1234567};
  spectra[1].freq_hz = {1, 2, 3, 4, 5};

  TempDir dir;
  ASSERT_TRUE(export_eis_results(dir.str("r.csv"), report, &spectra, std::nullopt, {}, "csv"));

  const auto rs = lines_of(read_file(dir.path() / "r_rs_rct.csv"));
  ASSERT_EQ(rs.size(), 4u);
  EXPECT_EQ(rs[0], "label,file,Rs,Rct,Rsei,R_int,Wo_R,Wo_T,Wo_P");
  EXPECT_EQ(rs[1], "\"'=SOC,50\",\"f_=SOC,50\",1.00000000e1,1.00000000e2,4.00000000e0,1.04000000e2,,,");
  EXPECT_EQ(rs[2], "b,f_b,,,,,,,");

  // raw_plot: five data lines (b's count); a's block is empty on its last two; c has empty cells.
  const auto raw = lines_of(read_file(dir.path() / "r_raw_plot.csv"));
  ASSERT_EQ(raw.size(), 7u);
  EXPECT_EQ(raw[0], "\"'=SOC,50\",,,,,b,,,,,c,,,,");
  EXPECT_EQ(raw[1], "freq_hz,z_real,imag_pos,z_mod,phase_deg,freq_hz,z_real,imag_pos,z_mod,phase_deg,"
                    "freq_hz,z_real,imag_pos,z_mod,phase_deg");
  const auto row0 = cells_of(raw[2], ',');
  ASSERT_EQ(row0.size(), 15u);
  EXPECT_EQ(row0[0], "1.00000000e3");
  EXPECT_EQ(row0[2], "4.00000000e0");
  EXPECT_EQ(row0[3], "5.00000000e0");  // |3 − 4j| computed
  EXPECT_EQ(row0[4], "-45.123457");    // the spectrum's phase, six decimals
  const auto row1 = cells_of(raw[3], ',');
  EXPECT_EQ(row1[4], "-36.869898");    // atan2(−15, 20) in degrees
  EXPECT_EQ(cells_of(raw[4], ',')[0], "");  // NaN frequency
  EXPECT_EQ(raw[6], ",,,,,5.00000000e0,5.00000000e0,5.00000000e0,7.07106781e0,-45.000000,,,,,");

  const auto ov = lines_of(read_file(dir.path() / "r_fit_overlay.csv"));
  ASSERT_EQ(ov.size(), 7u);
  EXPECT_EQ(cells_of(ov[2], ',')[3], "3.50000000e0");
  EXPECT_EQ(cells_of(ov[2], ',')[4], "4.50000000e0");
  EXPECT_EQ(cells_of(ov[3], ',')[3], "");

  const auto full = lines_of(read_file(dir.path() / "r_fit_params_full.csv"));
  ASSERT_EQ(full.size(), 4u);
  EXPECT_EQ(full[0], "label,file,Rs,Rct,Rsei,R_int,Wo_R,Wo_T,Wo_P,R_ion,L,potential_v,status,needs_refit,"
                     "chi2_reduced,aicc,c_eff_1,c_brug_1,Q_ct");
  EXPECT_EQ(full[2], "b,f_b,,,,,,,,,,,,false,,,,,");
  EXPECT_NE(full[1].find(",3.40000000e0,ok,false,,1.20000000e1,,,1.00000000e-5"), std::string::npos) << full[1];
}

TEST(DelimitedExport, TabSeparatedKeepsRowsWhole) {
  BatchFitReport report;
  report.items = {item("bad\tlabel\nhere", {1}, {-1})};
  NativeDrtResult r;
  r.file_label = "x";
  r.lambda_source = "gcv";
  r.selection_warning = "=warn";
  r.inductance_mode = 3;
  r.lambda_used = std::nan("");
  r.peaks = {NativeDrtPeak{}};
  TempDir dir;
  ASSERT_TRUE(export_eis_results(dir.str("t"), report, nullptr, std::nullopt, {r}, "txt"));
  const auto rs = lines_of(read_file(dir.path() / "t_rs_rct.txt"));
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[1], "bad label here\tf_bad label here\t\t\t\t\t\t\t");
  const auto peaks = lines_of(read_file(dir.path() / "t_drt_peaks.txt"));
  ASSERT_EQ(peaks.size(), 2u);
  const auto cells = cells_of(peaks[1], '\t');
  ASSERT_EQ(cells.size(), 19u);
  EXPECT_EQ(cells[2], "");   // NaN λ: finite only here
  EXPECT_EQ(cells[4], "3");  // integer
  EXPECT_EQ(cells[8], "1");
  EXPECT_EQ(cells[15], "'=warn");
  EXPECT_EQ(cells[16], "physical");
}

TEST(DelimitedExport, FirstFileFailingStopsBeforeAnyOther) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "run_rs_rct.csv");  // cannot be replaced by a file
  BatchFitReport report;
  report.items = {item("a", {1}, {-1})};
  auto r = export_eis_delimited(dir.str("run.csv"), report, nullptr, {}, "csv");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"run_rs_rct.csv"});
}

}  // namespace
}  // namespace kelvora::fitting
