// Loading and dispatch: constant-current refusal, binary/text routing, file and folder reading.
#include "eis_import/load.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "eis_import/chi_bin.h"
#include "tests/bin_fixture.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;
using testing::ChiBinBuilder;

const std::string kCpRefusal = " 是辰华恒流充放电 (CP/ISTEP) 分段文件，请前往「恒流充放电 CC」模块打开。";

// A readable CH Instruments text export with the given first line.
std::string chi_text(const std::string& first_line = "Dec. 15, 2020   10:23:45") {
  return first_line + "\nA.C. Impedance\nNote: n\n\nFreq/Hz, Z'/ohm, Z\"/ohm\n\n1000, 1, -1\n100, 2, -3\n";
}

std::string with_at(std::size_t size, std::size_t at, std::string_view text, std::size_t at2 = 0,
                    std::string_view text2 = {}) {
  std::string b(size, ' ');
  b.replace(at, text.size(), text);
  if (!text2.empty()) b.replace(at2, text2.size(), text2);
  return b;
}

TEST(Dispatch, ConstantCurrentRefusal) {
  struct Case {
    const char* name;
    std::string file_name;
    std::string bytes;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"CP, word at 77", "cell.bin", with_at(200, 8, "CP", 77, "Chronopotentiometry"), true},
      {"CP, word at 78", "cell.bin", with_at(200, 8, "CP", 78, "Chronopotentiometry"), false},
      {"95 bytes", "cell.bin", with_at(95, 8, "CP", 20, "Chronopotentiometry"), false},
      {"ISTEP", "cell.txt", with_at(96, 8, "ISTEP", 40, "Multi-Current Steps"), true},
      {"ISTEP without its words", "cell.txt", with_at(96, 8, "ISTEP", 40, "Multi-Current Step"), false},
      {"lower-case cp", "cell.bin", with_at(200, 8, "cp", 30, "Chronopotentiometry"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_spectrum_bytes("/data/" + c.file_name, c.bytes);
    ASSERT_FALSE(r.ok());  // none of these is a readable spectrum either
    EXPECT_EQ(r.error() == c.file_name + kCpRefusal, c.refused) << r.error();
  }
  const auto r = parse_spectrum_bytes("dir/..", with_at(200, 8, "CP", 30, "Chronopotentiometry"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "该文件" + kCpRefusal);
}

TEST(Dispatch, BinaryOrText) {
  {
    SCOPED_TRACE("a .bin name goes to the binary reader whatever its content");
    for (const char* name : {"cell.BIN", "cell.bin", "cell.Bin"}) {
      auto r = parse_spectrum_bytes(name, "0123456789");
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), std::string(name) + " does not look like a CHI impedance binary file");
      r = parse_spectrum_bytes(name, chi_text());
      ASSERT_FALSE(r.ok());
    }
  }
  {
    SCOPED_TRACE("a file named only .bin has no extension: routed by content");
    const auto r = parse_spectrum_bytes("dir/.bin", chi_text());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->metadata.source_format, "txt");
  }
  {
    SCOPED_TRACE("IMP at offset 31 of a binary routes it by content; at 32 it does not");
    ChiBinBuilder at31(1024, 31), at32(1024, 32);
    for (ChiBinBuilder* b : {&at31, &at32})
      b->record(1000, 1, -1).record(500, 1, -1).record(250, 1, -1).record(125, 1, -1).record(60, 1, -1);
    const auto r31 = parse_spectrum_bytes("noext", at31.bytes());
    ASSERT_TRUE(r31.ok()) << r31.error();
    EXPECT_EQ(r31->metadata.source_format, "bin");
    EXPECT_FALSE(parse_spectrum_bytes("noext", at32.bytes()).ok());
    EXPECT_FALSE(is_chi_impedance_binary(std::string(63, '\0').replace(0, 3, "IMP")));
  }
  {
    SCOPED_TRACE("text starting with IMP: the binary reader refuses, the text reader reads it");
    const std::string table =
        "IMPedance freq (Hz),Z' (ohm),Z'' (ohm)\n1000,1.5,-0.5\n100,2.5,-1.5\n10,3.5,-2.5\n";
    ASSERT_GE(table.size(), 64u);
    const auto r = parse_spectrum_bytes("scan.csv", table);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->metadata.source_format, "csv");
    EXPECT_EQ(r->freq_hz, (std::vector<double>{1000, 100, 10}));
  }
  {
    SCOPED_TRACE("both readers refuse: the error of the reader the data resemble");
    const std::string text =
        "IMPEDANCE notes\nSee lab book page 12: cell B, 1 M LiPF6 in EC/DMC, rested 4 h at 25 C.\n";
    auto r = parse_spectrum_bytes("notes.txt", text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "text file too short: notes.txt");
    ChiBinBuilder corrupt(1024, 0);
    corrupt.record(1000, 1, -1);
    r = parse_spectrum_bytes("blob", corrupt.bytes());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "unable to determine record count for blob");
  }
}

TEST(Dispatch, TextEncodings) {
  {
    SCOPED_TRACE("not UTF-8: read as Windows-1252, the data still read");
    // "备注: 样品一" and "仪器型号" in GB18030 come out as Latin letters, never as lost bytes.
    const std::string text = "Dec. 15, 2020   10:23:45\nA.C. Impedance\nNote: \xD1\xF9\xC6\xB7\xD2\xBB\n"
                             "\xD2\xC7\xC6\xF7: CHI\n\nFreq/Hz, Z'/ohm, Z\"/ohm\n\n1000, 1, -1\n100, 2, -3\n";
    const auto r = parse_spectrum_bytes("gb.txt", text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->freq_hz, (std::vector<double>{1000, 100}));
    EXPECT_EQ(r->metadata.note, "\u00D1\u00F9\u00C6\u00B7\u00D2\u00BB");
  }
  {
    SCOPED_TRACE("Windows-1252 units in a BioLogic header");
    const std::string text = "EC-Lab ASCII FILE\nElectrode surface area : 0.5 cm\xB2\n"
                             "freq/Hz\tRe(Z)/Ohm\t-Im(Z)/Ohm\tCs/\xB5" "F\n10\t1\t2\t3\n";
    const auto r = parse_spectrum_bytes("w.mpt", text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->z_imag_ohm, (std::vector<double>{-2}));
    EXPECT_EQ(r->metadata.header.at("Electrode surface area"), "0.5 cm\u00B2");
  }
  {
    SCOPED_TRACE("a Windows-1252 micro sign keeps its factor");
    for (const char* name : {"u.csv", "u.mpt"}) {
      const std::string text = std::string(name) == "u.csv"
                                   ? "freq,Z' (\xB5Ohm),Z'' (\xB5Ohm)\n100,3,-4\n"
                                   : "freq/Hz\tRe(Z)/\xB5Ohm\tIm(Z)/\xB5Ohm\n100\t3\t-4\n";
      const auto r = parse_spectrum_bytes(name, text);
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_DOUBLE_EQ(r->z_real_ohm[0], 3e-6) << name;
      EXPECT_DOUBLE_EQ(r->z_imag_ohm[0], -4e-6) << name;
    }
  }
  {
    SCOPED_TRACE("UTF-8 byte-order mark");
    const auto r = parse_spectrum_bytes("bom.txt", "\xEF\xBB\xBF" + chi_text());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->metadata.acquired_at, (DateTime{2020, 12, 15, 10, 23, 45, 0}));
  }
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("eis_import_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

using LoadFile = TempDir;

TEST_F(LoadFile, ReadErrorsNameThePathAndTheSystemReason) {
  auto r = load_spectrum_file(path("missing.txt"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "无法读取文件 " + path("missing.txt") + ": No such file or directory (os error 2)");
  fs::create_directories(dir_ / "folder.txt");
  r = load_spectrum_file(path("folder.txt"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "无法读取文件 " + path("folder.txt") + ": Is a directory (os error 21)");
  write("ok.txt", chi_text());
  r = load_spectrum_file(path("ok.txt"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->metadata.file_path, path("ok.txt"));
}

using LoadFolder = TempDir;

TEST_F(LoadFolder, GoodFilesInNaturalOrder) {
  write("S1_10min.txt", chi_text("undated"));  // a dated file would sort first
  write("S1_pristine.TSV", "f\tzre\tzim\n1000\t1\t-1\n100\t2\t-2\n");
  write("S1_2min.csv", "1000,1,-1\n100,2,-2\n");
  write("S1_cycle2.mpt", "EC-Lab ASCII FILE\nfreq/Hz\tRe(Z)/Ohm\t-Im(Z)/Ohm\n10\t1\t2\n");
  write("broken.csv", "nothing to see\n");
  write("S1_cp.bin", with_at(200, 8, "CP", 30, "Chronopotentiometry"));
  write("S1_1min.xlsx", chi_text());  // not a candidate extension
  fs::create_directories(dir_ / "S1_0min.txt");  // a folder, not a file
  const auto r = load_spectrum_folder(dir_.string());
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> names;
  for (const auto& s : *r) names.push_back(fs::path(s.metadata.file_path).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"S1_pristine.TSV", "S1_2min.csv", "S1_10min.txt", "S1_cycle2.mpt"}));
}

TEST_F(LoadFolder, NothingUsable) {
  write("broken.csv", "nothing to see\n");
  auto r = load_spectrum_folder(dir_.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "所选文件夹中未找到有效的 EIS 阻抗文件（.bin / .mpt / .txt / .csv / .tsv）。");
  fs::remove(dir_ / "broken.csv");
  r = load_spectrum_folder(dir_.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "所选文件夹中未找到有效的 EIS 阻抗文件（.bin / .mpt / .txt / .csv / .tsv）。");
  r = load_spectrum_folder(path("absent"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "目录不存在: " + path("absent"));
}

}  // namespace
}  // namespace kelvora
