// Natural ordering of spectrum files.
#include "eis_import/ordering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace kelvora {
namespace {

SpectrumData named(const std::string& path, std::optional<DateTime> acquired = std::nullopt) {
  SpectrumData s;
  s.metadata.file_path = path;
  s.metadata.acquired_at = acquired;
  return s;
}

std::vector<std::string> names_of(const std::vector<SpectrumData>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(s.metadata.file_path);
  return out;
}

TEST(NaturalOrder, MeasurementSeriesExample) {
  const std::vector<std::string> sorted = {
      "LFP-2_pristine.txt", "LFP-2_OCV.txt",   "LFP-2_30s.txt",      "LFP-2_10min.txt",
      "LFP-2_t1p5h.txt",    "LFP-2_cycle3.txt", "LFP-2_cyc12.txt",   "LFP-2_post.txt",
      "LFP-2_4p2V.txt",     "LFP-2_3p6V.txt",   "lfp-2 EIS run.txt", "LFP-02_OCV.txt",
      "LFP-10_pristine.txt", "EIS_pre.txt"};
  std::mt19937 rng(42);
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> shuffled = sorted;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::vector<SpectrumData> spectra;
    for (const auto& n : shuffled) spectra.push_back(named("/data/run/" + n));
    sort_spectrum_files(spectra);
    std::vector<std::string> expected;
    for (const auto& n : sorted) expected.push_back("/data/run/" + n);
    EXPECT_EQ(names_of(spectra), expected);
  }
}

TEST(NaturalOrder, SortKeys) {
  struct Case {
    const char* name;
    const char* prefix;
    int level;
    double num;
  };
  const std::vector<Case> cases = {
      {"LFP-2_pristine.txt", "lfp_2", 0, 0},   {"LFP-2_OCV.txt", "lfp_2", 1, 0},
      {"LFP-2_30s.txt", "lfp_2", 3, 0.5},      {"LFP-2_10min.txt", "lfp_2", 3, 10},
      {"LFP-2_t1p5h.txt", "lfp_2", 3, 90},     {"LFP-2_cycle3.txt", "lfp_2", 4, 3},
      {"LFP-2_cyc12.txt", "lfp_2", 4, 12},     {"LFP-2_post.txt", "lfp_2", 5, 0},
      {"LFP-2_3p6V.txt", "lfp_2", 6, -3.6},    {"LFP-2_4p2V.txt", "lfp_2", 6, -4.2},
      {"LFP-10_pristine.txt", "lfp_10", 0, 0}, {"lfp-2 EIS run.txt", "lfp_2_run", 7, 0},
      {"EIS_pre.txt", "", 2, 0},               {"LFP-02_OCV.txt", "lfp_02", 1, 0},
      {"S1_pre_10min.txt", "s1", 3, 10},       {"S1_10min_pre.txt", "s1", 2, 0},
      {"10min_ocv.txt", "", 1, 0},             {"S1_0p5v.txt", "s1", 6, -0.5},
      {"S1_500mv.txt", "s1_500mv", 7, 0},      {"S1_11v.txt", "s1_11v", 7, 0},
      {"S1_-0p2v.txt", "s1", 6, 0.2},          {"S1-0p2v.txt", "s1", 6, -0.2},
      {"a--b.txt", "a_-b", 7, 0},              {"S1_t5.txt", "s1_t5", 7, 0},
      {"S1_ocv2_step4.txt", "s1", 4, 4},       {"x_ocvx_stepa_step_cyc_min_t.txt", "x_ocvx_stepa_step_cyc_min_t", 7, 0},
      {"S1_2hr.txt", "s1", 3, 120},            {"S1_after3.txt", "s1", 5, 3},
      {".bin", "", 7, 0},                       {"S1\u00A0post\u3000x.txt", "s1_x", 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileSortKey k = file_sort_key(c.name);
    EXPECT_EQ(k.sample_prefix, c.prefix);
    EXPECT_EQ(k.stage_level, c.level);
    EXPECT_DOUBLE_EQ(k.stage_num, c.num);
  }
  EXPECT_EQ(file_sort_key("Cell_A.Part.TXT").stem_lower, "cell_a.part");
}

TEST(NaturalOrder, NaturalCompare) {
  const auto lt = [](std::string_view a, std::string_view b) { return natural_compare(a, b) < 0; };
  EXPECT_TRUE(lt("s2", "s10"));
  EXPECT_TRUE(lt("s10", "s010"));
  EXPECT_TRUE(lt("s2", "s02"));
  EXPECT_TRUE(lt("s02", "s3"));
  EXPECT_TRUE(natural_compare("S2", "s2") == 0);
  EXPECT_TRUE(lt("a_b", "ab"));
  EXPECT_TRUE(lt("", "a"));
  EXPECT_TRUE(lt("a9", "aa"));
  EXPECT_TRUE(lt("x99999999999999999999998", "x99999999999999999999999"));
  EXPECT_TRUE(lt("ab", "abc"));
}

TEST(NaturalOrder, AcquisitionTimeAndTies) {
  const DateTime ten{2024, 1, 5, 10, 0, 0, 0}, eleven{2024, 1, 5, 11, 0, 0, 0};
  std::vector<SpectrumData> v = {named("d/Cell1_post.txt"), named("d/Cell1_pristine.bin", eleven),
                                 named("d/Cell1_OCV.bin", ten)};
  sort_spectrum_files(v);
  EXPECT_EQ(names_of(v), (std::vector<std::string>{"d/Cell1_OCV.bin", "d/Cell1_pristine.bin", "d/Cell1_post.txt"}));

  // Equal keys keep their input order: names differing only in case, and names without a file
  // name, which all read as "unknown".
  v = {named("d/S2.txt"), named("d/s2.txt"), named("d/S2.TXT")};
  sort_spectrum_files(v);
  EXPECT_EQ(names_of(v), (std::vector<std::string>{"d/S2.txt", "d/s2.txt", "d/S2.TXT"}));
  v = {named("a/.."), named("bad\xFF.txt", ten), named("")};
  sort_spectrum_files(v);
  EXPECT_EQ(names_of(v), (std::vector<std::string>{"bad\xFF.txt", "a/..", ""}));

  // S1_1p5h and S1_90min: same level and number, the stems decide.
  EXPECT_TRUE(compare_spectrum_files(named("S1_1p5h.txt"), named("S1_90min.txt")) < 0);
  // S1_-0p2v (number 0.2) after S1_0v (number −0).
  EXPECT_TRUE(compare_spectrum_files(named("S1_0v.txt"), named("S1_-0p2v.txt")) < 0);
}

}  // namespace
}  // namespace kelvora
