// Whole-file reads: the bytes as stored, and the operating system's reason when a path cannot be
// read (a path holding a NUL byte must not be cut short to name another file).
#include <gtest/gtest.h>

#include <string>

#include "lib/output_file.h"
#include "testing/test_files.h"

namespace kelvora {
namespace {

TEST(ReadWholeFile, BytesAsStoredOrTheReason) {
  testing::TempDir dir;
  const std::string bytes = std::string("a\0b\xff\r\n", 6) + std::string(200000, 'x');
  const std::string path = dir.put("data.bin", bytes);
  dir.put("data", "the file a NUL-cut path would name");

  const auto whole = output::read_whole_file(path);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(*whole, bytes);

  struct Case {
    const char* what;
    std::string path;
    std::string error;
  };
  const Case refusals[] = {
      {"missing", dir.str("missing.bin"), "No such file or directory (os error 2)"},
      {"folder", dir.str(), "Is a directory (os error 21)"},
      {"NUL inside", dir.str("data") + std::string(1, '\0') + ".bin", "Invalid argument (os error 22)"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.what);
    const auto r = output::read_whole_file(c.path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace kelvora
