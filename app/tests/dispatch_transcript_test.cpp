// `nerovix call`: the transcripts in tests/transcripts run through the real program, and the
// answer kinds of run_call_cli in-process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/call.h"
#include "dispatch_test_util.h"

extern char** environ;

namespace nerovix {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

struct CallRun {
  int exit_code = -1;
  std::string out, err;
};

// Runs `nerovix call <command>` in `cwd` with `input` on standard input.
CallRun run_call(const std::string& command, const std::string& input, const fs::path& cwd) {
  const fs::path in = cwd / ".stdin", out = cwd / ".stdout", err = cwd / ".stderr";
  write_text(in, input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::string binary = NEROVIX_BINARY, call = "call", name = command;
  char* argv[] = {binary.data(), call.data(), name.data(), nullptr};
  pid_t pid = 0;
  CallRun run;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = read_text(out);
  run.err = read_text(err);
  for (const fs::path& p : {in, out, err}) fs::remove(p);
  return run;
}

TEST(CallTranscripts, EveryRequestGetsItsExactAnswer) {
  const fs::path folder = fs::path(NEROVIX_SOURCE_DIR) / "app" / "tests" / "transcripts";
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".txt") continue;
    ++files;
    TempDir tmp;
    const std::string tmp_path = fs::canonical(tmp.path()).string();
    ScopedEnv profile("USERPROFILE", tmp_path);

    std::ifstream file(entry.path());
    std::string line;
    int line_no = 0;
    while (std::getline(file, line)) {
      ++line_no;
      if (line.empty() || line[0] == '#' || line[0] != '>') continue;
      SCOPED_TRACE(entry.path().filename().string() + ":" + std::to_string(line_no) + ": " + line);
      const std::string request = replace_all(line.substr(2), "{TMP}", tmp_path);
      const std::size_t space = request.find(' ');
      const std::string command = request.substr(0, space);
      const std::string input = space == std::string::npos ? "" : request.substr(space + 1);
      std::string expected;
      ASSERT_TRUE(std::getline(file, expected)) << "request without an answer line";
      ++line_no;
      expected = replace_all(expected, "{TMP}", tmp_path);

      const CallRun run = run_call(command, input, tmp.path());
      if (expected.rfind("! ", 0) == 0) {
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, expected.substr(2) + "\n");
        EXPECT_EQ(run.out, "");
      } else {
        EXPECT_EQ(run.exit_code, 0) << run.err;
        std::string out = run.out;
        if (!out.empty() && out.back() == '\n') out.pop_back();
        EXPECT_EQ(out, expected);
      }
    }
  }
  EXPECT_GT(files, 0u) << "no transcripts in " << folder;
}

// The three kinds of answer, in-process: JSON with a line break, raw bytes as they are, an error
// on the error stream with exit code 1.
TEST(RunCallCli, WritesEachAnswerKindToItsStream) {
  TempDir dir;
  write_text(dir.path() / "raw.bin", std::string("\x00\x01no newline", 12));
  struct Case {
    const char* command;
    std::string input;
    int exit_code;
    std::string out, err;
  };
  const std::string path_json = testing::quoted(dir.str("raw.bin"));
  const std::vector<Case> cases = {
      {"read_file_bytes_cmd", "{\"path\":" + path_json + "}", 0, "[0,1,110,111,32,110,101,119,108,105,110,101]\n", ""},
      {"read_file_binary_cmd", "{\"path\":" + path_json + "}", 0, std::string("\x00\x01no newline", 12), ""},
      {"read_file_bytes_cmd", "", 1, "", "invalid args `path` for command `read_file_bytes_cmd`: command "
                                         "read_file_bytes_cmd missing required key path\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(in && out && err);
    std::fwrite(c.input.data(), 1, c.input.size(), in);
    std::rewind(in);
    EXPECT_EQ(run_call_cli(c.command, in, out, err), c.exit_code);
    auto slurp = [](std::FILE* f) {
      std::string s;
      std::rewind(f);
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
      std::fclose(f);
      return s;
    };
    std::fclose(in);
    EXPECT_EQ(slurp(out), c.out);
    EXPECT_EQ(slurp(err), c.err);
  }
}

}  // namespace
}  // namespace nerovix
