// Resource roots, the MATLAB search, display paths and `get_dev_resource_paths`.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/resources.h"
#include "dispatch_test_util.h"

namespace nerovix {
namespace {

namespace fs = std::filesystem;
using commands::MatlabSearchEnv;
using testing::answer;
using testing::call;
using testing::quoted;
using testing::ScopedEnv;
using testing::TempDir;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  testing::write_text(p, "");
}

std::string found(const std::optional<fs::path>& p) { return p ? p->string() : "none"; }

TEST(FindMatlab, TakesTheFirstCandidateInTheSearchOrder) {
  TempDir dir;
  const fs::path d = dir.path();
  const fs::path override_exe = d / "custom" / "matlab";
  const fs::path on_path = d / "bin2" / "matlab";
  touch(override_exe);
  touch(on_path);
  // Two installation roots standing in for the drives: the first root wins even with an older
  // release, and within a root the newest release name wins.
  touch(d / "root1" / "MATLAB" / "R2023a" / "bin" / "matlab");
  touch(d / "root2" / "MATLAB" / "R2024b" / "bin" / "matlab");
  touch(d / "root3" / "MATLAB" / "R2023b" / "bin" / "matlab");
  touch(d / "root3" / "MATLAB" / "R2024a" / "bin" / "matlab");
  fs::create_directories(d / "root3" / "MATLAB" / "R2025a");  // no bin/matlab: passed over
  touch(d / "root4" / "Polyspace" / "R2024b" / "bin" / "matlab");
  touch(d / "root4" / "MATLAB" / "bin" / "matlab");  // the fixed layout beats any release folder

  const std::string path_list = (d / "bin1").string() + "::" + (d / "bin2").string();
  struct Case {
    const char* label;
    MatlabSearchEnv env;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"MATLAB_EXE beats PATH", {override_exe.string(), path_list, {d / "root1"}}, override_exe},
      {"missing MATLAB_EXE falls through to PATH", {(d / "nope").string(), path_list, {d / "root1"}}, on_path},
      {"first root before newer release in the second", {std::nullopt, "", {d / "root1", d / "root2"}},
       d / "root1" / "MATLAB" / "R2023a" / "bin" / "matlab"},
      {"newest release within a root", {std::nullopt, std::nullopt, {d / "root3"}},
       d / "root3" / "MATLAB" / "R2024a" / "bin" / "matlab"},
      {"fixed layout before release folders", {std::nullopt, std::nullopt, {d / "root4"}},
       d / "root4" / "MATLAB" / "bin" / "matlab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(found(commands::find_matlab_exe(c.env)), c.expected.string());
  }
  EXPECT_EQ(found(commands::find_matlab_exe({std::nullopt, (d / "bin1").string(), {d / "empty"}})), "none");
  // A folder named like the executable is not an executable.
  fs::create_directories(d / "bin3" / "matlab");
  EXPECT_EQ(found(commands::find_matlab_exe({std::nullopt, (d / "bin3").string(), {}})), "none");
}

TEST(DisplayPath, ResolvesExistingPathsAndStripsVerbatimPrefixes) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  const std::string real = fs::canonical(dir.path() / "real").string();

  EXPECT_EQ(commands::display_path(dir.path() / "link" / ".." / "link"), real);
  EXPECT_EQ(commands::display_path("\\\\?\\C:\\x"), "C:\\x");
  EXPECT_EQ(commands::display_path("\\\\?\\UNC\\srv\\share\\x"), "\\\\srv\\share\\x");
  EXPECT_EQ(commands::display_path("/no/such/place"), "/no/such/place");
  EXPECT_EQ(commands::display_path("rel/missing"), "rel/missing");
  EXPECT_EQ(commands::display_path("/no/\xff\xfe/x"), "/no/\xEF\xBF\xBD\xEF\xBF\xBD/x");
}

TEST(ResourceRoots, AreTheResourceFolderTheProgramFolderAndItsParent) {
  using V = std::vector<fs::path>;
  EXPECT_EQ(commands::resource_roots_for(fs::path("/opt/nx/resources"), fs::path("/opt/nx/bin/nerovix")),
            (V{"/opt/nx/resources", "/opt/nx/bin", "/opt/nx"}));
  EXPECT_EQ(commands::resource_roots_for(std::nullopt, fs::path("/opt/nx/bin/nerovix")), (V{"/opt/nx/bin", "/opt/nx"}));
  EXPECT_EQ(commands::resource_roots_for(fs::path("/r"), std::nullopt), V{"/r"});
  // The root folder has no parent to add.
  EXPECT_EQ(commands::resource_roots_for(std::nullopt, fs::path("/nerovix")), V{"/"});
}

TEST(DetectMatlabDefaults, FirstCompleteFolderAmongTheRootsAndTheDocumentsFolder) {
  TempDir dir;
  const fs::path first = dir.path() / "first";
  const fs::path second = dir.path() / "second";
  fs::create_directories(first / "matlab_bridge");  // without its marker file: passed over
  touch(second / "matlab_bridge" / "kelvora_batch_drt.m");
  touch(first / "matlab-DRTtools-local" / "DRTtools.m");
  touch(second / "matlab-DRTtools-local" / "DRTtools.m");

  ScopedEnv profile("USERPROFILE", "/home/lab");
  kelvora::DevResourcePaths p = commands::detect_matlab_defaults({first, second}, MatlabSearchEnv{});
  EXPECT_EQ(p.matlab_exe, std::nullopt);
  EXPECT_EQ(p.matlab_bridge_dir, fs::canonical(second / "matlab_bridge").string());
  EXPECT_EQ(p.drttools_dir, fs::canonical(first / "matlab-DRTtools-local").string());
  // Joined whether the folder exists or not.
  EXPECT_EQ(p.default_output_dir, "/home/lab/Documents/Nerovix_DRT");
}

TEST(GetDevResourcePaths, AnswersAllFourMembersWithNullForWhatIsMissing) {
  commands::override_resource_roots(std::vector<fs::path>{});
  ScopedEnv profile("USERPROFILE", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv matlab("MATLAB_EXE", std::nullopt);
  ScopedEnv path("PATH", "");
  // Inline: no arguments are read, so any payload is accepted.
  EXPECT_EQ(answer(call("get_dev_resource_paths", "not json at all")),
            R"({"matlab_exe":null,"matlab_bridge_dir":null,"drttools_dir":null,"default_output_dir":null})");
  commands::override_resource_roots(std::nullopt);
}

TEST(OriginBridgeLookup, RunsBeforeTheJobAndFindsTheFirstRootWithTheScripts) {
  TempDir dir;
  const fs::path incomplete = dir.path() / "a";
  const fs::path complete = dir.path() / "b";
  fs::create_directories(incomplete / "origin_bridge");
  touch(complete / "origin_bridge" / "export_eis_origin.py");

  commands::override_resource_roots(std::vector<fs::path>{incomplete});
  EXPECT_EQ(answer(call("preflight_origin_export_cmd", "{}")), "ERR: 未找到 origin_bridge/export_eis_origin.py 资源目录。");
  // Decoding comes first: a bad argument is reported even though the bridge is missing.
  EXPECT_EQ(answer(call("export_kinetics_origin_opju_cmd", R"({"outputPath":1,"payload":{}})")),
            "ERR: invalid args `outputPath` for command `export_kinetics_origin_opju_cmd`: invalid type: integer `1`, "
            "expected a string");

  commands::override_resource_roots(std::vector<fs::path>{incomplete, complete});
  kelvora::Result<fs::path> bridge = commands::locate_origin_bridge_dir();
  ASSERT_TRUE(bridge) << bridge.error();
  EXPECT_EQ(*bridge, complete / "origin_bridge");
  // With the scripts found, the command gets past the lookup to its job.
  EXPECT_NE(answer(call("preflight_origin_export_cmd", "{}")), "ERR: 未找到 origin_bridge/export_eis_origin.py 资源目录。");
  commands::override_resource_roots(std::nullopt);
}

}  // namespace
}  // namespace nerovix
