// DRT result text files: the toolbox's τ table, frequency tables, g columns, peak tables, the
// error texts, and the listing of result files in a folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "drt/drt_result_file.h"
#include "testing/xlsx_inspect.h"

namespace kelvora::drt {
namespace {

using testing::write_file;
using testing::TempDir;

constexpr double kPi = 3.141592653589793;

// Writes a row as the toolbox does, with a space before CRLF. %e keeps six decimals, enough for
// the short values used here, so the test can compare them with EXPECT_DOUBLE_EQ.
std::string e_row(double a, double b) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%e, %e \r\n", a, b);
  return buf;
}

TEST(DrtResultFile, ReadsTheToolboxLayoutWithCrlfAndTrailingSpaces) {
  // The toolbox writes L and R first, then the τ table from long to short τ.
  std::string text = "L, 1.234000e-07\r\nR, 1.050000e+01\r\ntau, gamma(tau)\r\n";
  const double taus[] = {1e1, 1e0, 1e-1, 1e-2, 1e-3};
  const double gammas[] = {0.5, 2.0, 4.0, 2.0, 0.25};
  for (int i = 0; i < 5; ++i) text += e_row(taus[i], gammas[i]);
  TempDir dir;
  write_file(dir.path() / "cell_DRT.txt", text);

  // The L and R rows look like data but stand before the header, so they must not become points.
  auto curve = read_drt_result_file(dir.str("cell_DRT.txt"), "cell");
  ASSERT_TRUE(curve.ok()) << curve.error();
  EXPECT_EQ(curve->file_label, "cell");
  ASSERT_EQ(curve->tau_s.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(curve->tau_s[i], taus[4 - i]);  // ascending τ
    EXPECT_DOUBLE_EQ(curve->gamma_ohm[i], gammas[4 - i]);
    EXPECT_NEAR(curve->log10_tau[i], -3.0 + i, 1e-12);
    // One decade per point: every cell is ln 10 wide on the ln τ axis.
    EXPECT_NEAR(curve->cell_area_ohm[i], std::log(10.0) * gammas[4 - i], 1e-12);
  }
}

// One input text with a single data row, and the τ and γ expected from it.
struct HeaderCase {
  const char* name;
  std::string text;
  double tau;
  double gamma;
};

TEST(DrtResultFile, HeaderDecidesAxisAndColumnKind) {
  // Frequencies are converted by τ = 1/(2π·f), so 100 Hz gives 1/(200π), about 1.59e-3 s. Columns
  // headed g hold values that are multiplied by τ to give γ: 0.5·3 = 1.5 in one case and 2·3 = 6
  // in the other, which tells a product from a fixed factor.
  const double tau_100hz = 1.0 / (200.0 * kPi);
  const HeaderCase cases[] = {
      {"tab-separated gamma", "Tau [s]\tgamma [Ohm]\n0.5\t3\n", 0.5, 3.0},
      {"comma g(tau) column", "tau, g(tau)\n0.5, 3\n", 0.5, 1.5},
      {"g_ column", "tau\tg_tau\n2\t3\n", 2.0, 6.0},
      {"whitespace header: second field (Hz)", "Frequency (Hz) gamma\n100 3\n", tau_100hz, 3.0},
      {"bare tau header", "tau\n0.5 3\n", 0.5, 3.0},
      {"preamble line starting with freq becomes the header", "frequency range 1e-2..1e5 Hz\n100, 3\n", tau_100hz, 3.0},
      {"rows read at white space and commas alike", "tau gamma\n  0.5 ,\t3 , 99\n", 0.5, 3.0},
      {"preamble after header skipped", "R, 10\ntau, gamma\nL, 1e-7\n0.5, 3\n", 0.5, 3.0},
      {"byte-order mark before the header", "\xEF\xBB\xBFtau, gamma\n0.5, 3\n", 0.5, 3.0},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto curve = parse_drt_result_text(c.text, "x");
    ASSERT_TRUE(curve.ok()) << curve.error();
    ASSERT_EQ(curve->tau_s.size(), 1u);
    EXPECT_NEAR(curve->tau_s[0], c.tau, 1e-15);
    EXPECT_DOUBLE_EQ(curve->gamma_ohm[0], c.gamma);
    EXPECT_DOUBLE_EQ(curve->cell_area_ohm[0], c.gamma);  // a single point counts whole
  }
}

TEST(DrtResultFile, KeepsOnlyFinitePositivePointsStablySorted) {
  const std::string text =
      "tau, gamma\n"
      "1e-1, 5\n"
      "1e-2, -1\n"      // negative γ is kept
      "1e-1, 6\n"       // same τ: kept after the first
      "0, 3\n"          // τ = 0 dropped
      "1e-3, nan\n"     // γ NaN dropped
      "text row\n"
      "7\n";            // one number: skipped
  auto curve = parse_drt_result_text(text, "x");
  ASSERT_TRUE(curve.ok()) << curve.error();
  // Sorting has to move τ and γ together: the row 1e-2, −1 comes second in the text and first in
  // the result.
  EXPECT_EQ(curve->tau_s, (std::vector<double>{1e-2, 1e-1, 1e-1}));
  EXPECT_EQ(curve->gamma_ohm, (std::vector<double>{-1, 5, 6}));
}

TEST(DrtResultFile, FrequencyTableDropsNonPositiveFrequencies) {
  // 0 Hz would give an infinite τ and −5 Hz a negative one, so both rows go. The higher frequency
  // has the shorter τ, so 1000 Hz comes first.
  auto curve = parse_drt_result_text("freq gamma\n0 1\n-5 1\n1000 2\n10 4\n", "x");
  ASSERT_TRUE(curve.ok()) << curve.error();
  ASSERT_EQ(curve->tau_s.size(), 2u);
  EXPECT_NEAR(curve->tau_s[0], 1.0 / (2 * kPi * 1000), 1e-18);
  EXPECT_NEAR(curve->tau_s[1], 1.0 / (2 * kPi * 10), 1e-16);
  EXPECT_EQ(curve->gamma_ohm, (std::vector<double>{2, 4}));
}

TEST(DrtResultFile, PeakTableIsSynthesisedOn160Points) {
  // The columns after the peak number are amplitude, centre and width, the last two on the ln τ
  // axis. The first peak is a Gaussian of height 2 at ln τ = 0 with width 1, drawn out to four
  // widths on either side.
  const std::string text = "some preamble\nPeak number, amplitude, centre, width\n1, 2, 0, -1\n2, 5, 1, 0\n";
  auto curve = parse_drt_result_text(text, "p");
  ASSERT_TRUE(curve.ok()) << curve.error();
  ASSERT_EQ(curve->tau_s.size(), 160u);
  // The zero-width second peak is skipped; the first spans ln τ ∈ [−4, 4] (its sign ignored).
  EXPECT_NEAR(std::log(curve->tau_s.front()), -4.0, 1e-12);
  EXPECT_NEAR(std::log(curve->tau_s.back()), 4.0, 1e-12);
  // 160 points make 159 steps of 8/159. Point 79 lies at −4 + 79·8/159 = −4/159 and point 80 at
  // +4/159, so no point falls on the centre.
  EXPECT_NEAR(std::log(curve->tau_s[79]), -4.0 / 159, 1e-12);
  EXPECT_NEAR(std::log(curve->tau_s[80]), 4.0 / 159, 1e-12);
  // The two middle points share this height by symmetry, and it stays just below the amplitude 2
  // because the centre itself is not sampled.
  const double top = 2.0 * std::exp(-0.5 * (4.0 / 159) * (4.0 / 159));
  EXPECT_NEAR(curve->gamma_ohm[79], top, 1e-12);
  EXPECT_NEAR(curve->gamma_ohm[80], top, 1e-12);
  EXPECT_LT(top, 2.0);
  // At four widths the Gaussian has fallen to exp(−0.5·4²) = exp(−8), which leaves about 6.7e-4 of
  // the height 2.
  EXPECT_NEAR(curve->gamma_ohm[0], 2.0 * std::exp(-8.0), 1e-14);
}

TEST(DrtResultFile, ErrorTexts) {
  // "ta" does not count as a tau header. The peak row "1, 2, 3" lacks its fourth number, the
  // width, so the table is recognised but yields no peak.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"no header here\n1, 2\n", "no tau/freq/peak header found in DRT file"},
      {"ta, gamma\n1, 2\n", "no tau/freq/peak header found in DRT file"},
      {"peak number, a, c, w\n1, 2, 3\n", "no peaks found in peak-fit DRT file"},
      // A curve header without usable rows fails even with a peak table below it.
      {"tau, gamma\nnan, 1\npeak number, a, c, w\np1, 2, 0, 1\n", "no finite tau/gamma pairs in DRT data"},
      {"", "no tau/freq/peak header found in DRT file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto curve = parse_drt_result_text(c.text, "x");
    // The error may be read only from a failed result, so a text that parses ends the test here.
    ASSERT_FALSE(curve.ok());
    EXPECT_EQ(curve.error(), c.error);
  }
  TempDir dir;
  const std::string missing = dir.str("missing_DRT.txt");
  EXPECT_EQ(read_drt_result_file(missing, "x").error(),
            "failed to read " + missing + ": No such file or directory (os error 2)");
  // The byte FF cannot occur in UTF-8. The whole read must fail, not just the row that holds it.
  write_file(dir.path() / "bad_DRT.txt", "tau, gamma\n1, \xff\n");
  EXPECT_EQ(read_drt_result_file(dir.str("bad_DRT.txt"), "x").error(),
            "failed to read " + dir.str("bad_DRT.txt") + ": stream did not contain valid UTF-8");
}

TEST(DrtResultFile, ListsResultFilesByExtensionAndExactSuffixSorted) {
  TempDir dir;
  // The extension is matched without regard to case, so "a_DRT.TXT" is listed, but the suffix
  // "_DRT" must match exactly, so "c_drt.txt" is not. "b_DRT.txt" and "B_DRT.txt" are two files
  // only on a case-sensitive file system, which this test relies on.
  for (const char* name : {"b_DRT.txt", "a_DRT.TXT", "B_DRT.txt", "c_drt.txt", "d_DRT.csv", "e.txt"})
    write_file(dir.path() / name, "tau, gamma\n1, 1\n");
  std::filesystem::create_directory(dir.path() / "sub_DRT.txt");  // not tested for being a file
  auto files = list_drt_result_files(dir.path().string());
  ASSERT_TRUE(files.ok()) << files.error();
  // The order is by byte value, which puts the capital "B" before the small "a".
  EXPECT_EQ(*files, (std::vector<std::string>{dir.str("B_DRT.txt"), dir.str("a_DRT.TXT"), dir.str("b_DRT.txt"),
                                              dir.str("sub_DRT.txt")}));
  EXPECT_EQ(list_drt_result_files(dir.str("nope")).error(),
            "cannot read output dir: No such file or directory (os error 2)");
  // The folder, the extension and "_DRT" are removed before the label is chosen. "S1" shows this:
  // it is no tag, so under the rules of short_spectrum_label a remaining "DRT" would be taken as
  // the last short token with a letter.
  EXPECT_EQ(drt_result_file_label("/x/LFP_SOC50_DRT.txt"), "SOC50");
  EXPECT_EQ(drt_result_file_label("/x/S1_DRT.txt"), "S1");
}

}  // namespace
}  // namespace kelvora::drt
