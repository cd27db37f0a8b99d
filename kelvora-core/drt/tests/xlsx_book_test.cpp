// The workbook writer's rules, checked by reading the files back with openpyxl: limits with
// their exact texts, non-finite numbers as text, blank formatted cells, and the replace-on-success
// save that never truncates an existing file.
#include "drt/xlsx_book.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/output_file.h"
#include "testing/xlsx_inspect.h"

namespace kelvora::xlsx {
namespace {

using testing::folder_names;
using testing_xlsx::read_book;
using testing::read_file;
using testing::write_file;
using testing::TempDir;

TEST(XlsxBook, CellKindsFormatsAndNonFiniteNumbers) {
  TempDir dir;
  const std::string path = dir.str("cells.xlsx");
  Workbook book(path);
  auto s = book.add_sheet("one");
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is written before save";
  ASSERT_TRUE(book.text(*s, 0, 0, "head", Format::Bold));
  ASSERT_TRUE(book.text(*s, 0, 1, "", Format::BoldItalic));  // blank, formatted
  ASSERT_TRUE(book.text(*s, 0, 2, ""));                      // nothing at all
  ASSERT_TRUE(book.number(*s, 1, 0, 1.5e-7, Format::Scientific));
  ASSERT_TRUE(book.number(*s, 1, 1, std::nan("")));
  ASSERT_TRUE(book.number(*s, 1, 2, -INFINITY));
  ASSERT_TRUE(book.number(*s, 1, 3, INFINITY, Format::Scientific));
  ASSERT_TRUE(book.boolean(*s, 2, 0, true));
  ASSERT_TRUE(book.text(*s, 2, 1, "bad \xff utf-8"));
  ASSERT_TRUE(book.save());

  const auto b = read_book(path);
  ASSERT_EQ(b.names(), std::vector<std::string>{"one"});
  const auto& sh = b.sheets[0];
  EXPECT_EQ(sh.text(0, 0), "head");
  EXPECT_TRUE(sh.at(0, 0)->bold);
  ASSERT_NE(sh.at(0, 1), nullptr);
  EXPECT_EQ(sh.at(0, 1)->type, "blank");
  EXPECT_TRUE(sh.at(0, 1)->bold && sh.at(0, 1)->italic);
  EXPECT_EQ(sh.at(0, 2), nullptr);
  EXPECT_EQ(sh.at(1, 0)->type, "n");
  EXPECT_DOUBLE_EQ(sh.at(1, 0)->num(), 1.5e-7);
  EXPECT_EQ(sh.at(1, 0)->number_format, "0.000000E+00");
  EXPECT_EQ(sh.text(1, 1), "#NUM!");
  EXPECT_EQ(sh.text(1, 2), "#DIV/0");
  EXPECT_EQ(sh.text(1, 3), "#DIV/0");
  EXPECT_EQ(sh.at(2, 0)->type, "b");
  EXPECT_EQ(sh.text(2, 1), "bad \xEF\xBF\xBD utf-8");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"cells.xlsx"});
}

TEST(XlsxBook, LimitsGiveTheirTexts) {
  TempDir dir;
  Workbook book(dir.str("limits.xlsx"));
  const std::size_t s = *book.add_sheet("s");
  EXPECT_TRUE(book.number(s, kMaxRow, kMaxCol, 1.0));
  EXPECT_EQ(book.number(s, kMaxRow + 1, 0, 1.0).error(), kRangeText);
  EXPECT_EQ(book.text(s, 0, kMaxCol + 1, "x").error(), kRangeText);
  EXPECT_EQ(book.boolean(s, kMaxRow + 1, 0, true).error(), kRangeText);
  // Characters are counted, not bytes: 32,767 three-byte characters pass, one more does not.
  std::string cjk;
  for (int i = 0; i < 32767; ++i) cjk += "谱";
  EXPECT_TRUE(book.text(s, 1, 0, cjk));
  EXPECT_EQ(book.text(s, 1, 1, cjk + "x").error(), kStringText);
}

TEST(XlsxBook, FailedSaveLeavesTheOldFileAndNoDebris) {
  TempDir dir;
  const std::string path = dir.str("keep.xlsx");
  write_file(path, "old contents");
  {
    Workbook book(path);
    (void)book.add_sheet("s");
    // Dropped without saving: nothing changes.
  }
  EXPECT_EQ(read_file(path), "old contents");

  // A folder that cannot be written: the operating system's reason, the old file intact.
  const auto locked = dir.path() / "locked";
  std::filesystem::create_directory(locked);
  write_file(locked / "book.xlsx", "old contents");
  ::chmod(locked.c_str(), 0555);
  Workbook book((locked / "book.xlsx").string());
  (void)book.add_sheet("s");
  const Status saved = book.save();
  ::chmod(locked.c_str(), 0755);
  if (::geteuid() != 0) {  // root writes anywhere
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Permission denied (os error 13)");
    EXPECT_EQ(read_file(locked / "book.xlsx"), "old contents");
  }
  EXPECT_EQ(folder_names(locked), std::vector<std::string>{"book.xlsx"});

  // A folder that is a file: the temporary file cannot be made.
  Workbook under_file(dir.str("keep.xlsx") + "/book.xlsx");
  (void)under_file.add_sheet("s");
  EXPECT_EQ(under_file.save().error(), "Not a directory (os error 20)");

  // A target that is a folder: the rename fails and the temporary file is gone.
  std::filesystem::create_directory(dir.path() / "dir.xlsx");
  Workbook onto_dir(dir.str("dir.xlsx"));
  (void)onto_dir.add_sheet("s");
  EXPECT_EQ(onto_dir.save().error(), "Is a directory (os error 21)");
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"dir.xlsx", "keep.xlsx", "locked"}));
}

TEST(OutputFile, WriteReplacingKeepsPermissionsAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.str("t.csv");
  write_file(path, "old");
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(output::write_file_replacing(path, "new,text\n"));
  EXPECT_EQ(read_file(path), "new,text\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(output::write_file_replacing(dir.str("no/such/dir.csv"), "x").error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"t.csv"});
}

}  // namespace
}  // namespace kelvora::xlsx
