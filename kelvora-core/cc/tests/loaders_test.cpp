// Loaders: which files are read, in which order, which are passed over, and how refusals gather.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cc/loaders.h"
#include "cc/tests/cc_fixtures.h"
#include "testing/test_files.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;
using testing::make_cp;
using testing::make_istep;
using testing::make_istep_of_length;
using testing::ramp;
using testing::TempDir;

// Puts small recordings into temporary folders, or wraps them as payloads, and checks which of
// them load_cc_folder, load_cc_paths and load_cc_payloads turn into segments. A file can load, be
// passed over in silence, or be refused. Refusals fail the whole request and are listed one per
// line under this heading, while a request that finds nothing usable gets a different sentence.
// names reduces a result to its file names, so selection and order are checked together.
const std::string kHeading = "CC 文件解析失败:\n";

std::string cp_charge() { return make_cp({.samples = ramp(5, 3.0f, 0.05f), .sign = -1}); }
std::string impedance_bin() {
  std::string b(2000, '\0');
  // Three bytes replace three, so the length stays at 2000.
  b.replace(0, 3, "IMP");
  return b;
}

std::vector<std::string> names(const std::vector<CCSegment>& s) {
  std::vector<std::string> out;
  for (const CCSegment& x : s) out.push_back(x.source_name);
  return out;
}

TEST(CcLoaders, FolderReadsItsDirectCandidatesOnly) {
  TempDir dir;
  dir.put("A_CC_4P2V.bin", cp_charge());
  dir.put("b.txt", "Time/s,Potential/V\n0,3.0\n1,3.1\n");
  dir.put("sub/S9_CC_4P2V.bin", cp_charge());
  dir.put("imp.bin", impedance_bin());
  // The same text as b.txt, so the extension alone keeps this file out.
  dir.put("notes.md", "Time/s,Potential/V\n0,3.0\n1,3.1\n");
  // A two-column table with a readable extension, passed over because its headings are not time
  // and potential.
  dir.put("eis.csv", "freq/hz,z'\n1,2\n");
  const auto r = load_cc_folder(dir.str());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(names(*r), (std::vector<std::string>{"A_CC_4P2V.bin", "b.txt"}));

  EXPECT_EQ(load_cc_folder(dir.str() + "/absent").error(), "目录不存在: " + dir.str() + "/absent");
  TempDir only_impedance;
  only_impedance.put("imp.bin", impedance_bin());
  // A folder holding nothing but passed-over files is an error, not an empty list.
  EXPECT_EQ(load_cc_folder(only_impedance.str()).error(),
            "所选目录中未找到有效的恒流充放电 CC 文件（支持辰华 CP / ISTEP .bin 或两列 Time-Potential "
            ".txt/.csv/.tsv）: " + only_impedance.str());
}

TEST(CcLoaders, FileOrderIgnoresCaseAndKeepsArrivalOrderOnTies) {
  TempDir dir;
  const std::string upper = dir.put("x/S1_CC_3P8V.bin", cp_charge());
  const std::string lower = dir.put("x/s1_cc_4p0v.bin", cp_charge());
  const std::string twin = dir.put("y/S1_CC_3p8V.BIN", cp_charge());
  // twin and upper have equal names apart from case, so twin stays first as it was given; plain
  // byte order would put "3P8V" before "3p8V". The missing path is passed over because other files
  // load.
  const auto r = load_cc_paths({lower, twin, dir.str() + "/missing.bin", upper});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(names(*r), (std::vector<std::string>{"S1_CC_3p8V.BIN", "S1_CC_3P8V.bin", "s1_cc_4p0v.bin"}));
  EXPECT_EQ(load_cc_paths({dir.str() + "/missing.bin"}).error(),
            "未找到有效的恒流充放电 CC 文件（支持辰华 CP / ISTEP .bin 或两列 Time-Potential .txt/.csv/.tsv）");
}

TEST(CcLoaders, OneRefusedFileFailsTheRequest) {
  TempDir dir;
  const std::string good = dir.put("S1_CC_3P8V.bin", cp_charge());
  std::string truncated = cp_charge();
  // The tag at the start survives the cut, so the file is still taken for a CP recording and
  // refused for its length.
  truncated.resize(1500);
  const std::string bad = dir.put("S1_CC_4P2V.bin", truncated);
  // The time 0 appears twice, and the column has to increase.
  const std::string bad_text = dir.put("z.csv", "Time/s,Potential/V\n0,3.0\n0,3.1\n");
  const auto r = load_cc_paths({good, bad, bad_text});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kHeading +
                           "S1_CC_4P2V.bin: Invalid CC data length: S1_CC_4P2V.bin\n"
                           "Non-monotonic or invalid CC time column: z.csv");

  // A file that exists but cannot be read: its path and the system's reason.
  const std::string unreadable = dir.str() + "/mem.bin";
  // This file opens, but reading it from address 0 fails because nothing is mapped there. Unlike
  // removed permissions, that also works when the tests run as root.
  ASSERT_EQ(::symlink("/proc/self/mem", unreadable.c_str()), 0);
  const auto u = load_cc_paths({good, unreadable});
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error(), kHeading + unreadable + ": Input/output error (os error 5)");
}

TEST(CcLoaders, ShortIstepStubsAreDroppedSilently) {
  TempDir dir;
  const std::string good = dir.put("S1_CC_3P8V.bin", cp_charge());
  const std::string stub = dir.put("S2_CC_T1M.bin", make_istep_of_length(1600));
  const auto r = load_cc_paths({good, stub});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 1u);
  // At 1600 bytes the file counted as a stub and was dropped; at 1695 it counts as a recording cut
  // short and fails the request, even beside a good file.
  const std::string incomplete = dir.put("S2_CC_T2M.bin", make_istep_of_length(1695));
  EXPECT_EQ(load_cc_paths({good, incomplete}).error(),
            kHeading + "S2_CC_T2M.bin: Incomplete ISTEP CC data: S2_CC_T2M.bin");
}

TEST(CcLoaders, ContentDecidesTheReaderForPaths) {
  TempDir dir;
  // A .txt carrying the CP tag is a CP binary.
  const std::string disguised = dir.put("S1_CC_4P2V.txt", cp_charge());
  const auto r = load_cc_paths({disguised});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)[0].voltage_v.size(), 5u);
  // The target still comes from the name, 4P2V, although the extension is not the usual one for a
  // binary.
  EXPECT_EQ((*r)[0].target_voltage_v, 4.2);
}

TEST(CcLoaders, TimedStepsTakeTheSequencesDirection) {
  TempDir dir;
  // The first step falls from 3.3 to 3.2 V, but the sequence runs from 3.3 to 3.6 V, so its
  // segment must come back as a charge with the sign to match.
  const auto r = load_cc_paths({dir.put("S3_CC_T2M.bin", make_istep({.samples = {3.3f, 3.2f}})),
                                dir.put("S3_CC_T5M.bin", make_istep({.samples = {3.2f, 3.4f}})),
                                dir.put("S3_CC_T10M.bin", make_istep({.samples = {3.4f, 3.6f}}))});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  for (const CCSegment& s : *r) {
    EXPECT_EQ(s.mode, "charge") << s.source_name;
    EXPECT_EQ(s.current_sign_raw, -1) << s.source_name;
  }
}

BinaryFilePayload payload(std::string name, const std::string& bytes) {
  return {std::move(name), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

TEST(CcLoaders, Payloads) {
  // Only a ".bin" name is tried as a binary; the name is the path the reader sees.
  const auto r = load_cc_payloads({payload("S1_CC_4P2V.bin", cp_charge()), payload("S1_CC_3P8V.BIN", cp_charge()),
                                   payload("S1_CC_3P9V.dat", cp_charge())});
  ASSERT_TRUE(r.ok()) << r.error();
  // The .dat payload has the same bytes as the other two and is still left out. The rest are
  // sorted by name, not by position in the request.
  EXPECT_EQ(names(*r), (std::vector<std::string>{"S1_CC_3P8V.BIN", "S1_CC_4P2V.bin"}));
  EXPECT_EQ((*r)[0].source_path, "S1_CC_3P8V.BIN");

  // A ".bin" name is not enough either: the two-byte payload is passed over rather than refused.
  EXPECT_EQ(load_cc_payloads({payload("data.dat", cp_charge()), payload("tiny.bin", "CP")}).error(),
            "未在导入文件中识别出有效的恒流充放电 CC 文件（支持辰华 CP / ISTEP .bin 或两列 Time-Potential "
            ".txt/.csv/.tsv）。");
  // Here name and content both say CP binary, so a stem without the "_CC_" pattern is a refusal,
  // where the same bytes as data.dat were passed over.
  EXPECT_EQ(load_cc_payloads({payload("data.BIN", cp_charge())}).error(),
            kHeading + "data.BIN: Invalid CC filename pattern: data.BIN");
}

}  // namespace
}  // namespace kelvora
