// Children of the OriginPro bridge: outcomes of a run, the time limit with the process tree
// ended, helpers left behind, and the Python child environment.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "bridges/child_process.h"
#include "bridges/origin_child.h"
#include "bridges/tests/origin_test_support.h"

namespace kelvora::bridges {
namespace {

using namespace origin_testing;

ChildCommand sh(const std::string& script) { return ChildCommand{"/bin/sh", {"-c", script}, std::nullopt}; }

// True when no process of the group is alive (zombies waiting for their new parent to reap them
// do not count); killed processes get a moment to die.
bool group_gone(pid_t pgid) {
  for (int wait_ms = 0; wait_ms < 2000; wait_ms += 20) {
    if (!process_group_running(pgid)) return true;
    ::usleep(20000);
  }
  return false;
}

TEST(OriginChildRun, FinishedRunKeepsExitCodeAndBothStreamsAsBytes) {
  ChildRunResult r = run_with_timeout(sh("printf 'out\\377\\n'; printf 'err line' >&2; exit 3"), 10);
  ASSERT_TRUE(r.finished()) << r.error;
  EXPECT_EQ(r.exit_code, 3u);
  EXPECT_EQ(r.stdout_bytes, "out\xff\n");
  EXPECT_EQ(r.stderr_bytes, "err line");
}

TEST(OriginChildRun, ChildKilledBySignalReportsShellStyleCode) {
  ChildRunResult r = run_with_timeout(sh("kill -9 $$"), 10);
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.exit_code, 128u + 9u);
}

TEST(OriginChildRun, ProgramThatCannotStartIsAStartFailure) {
  ChildRunResult r = run_with_timeout(ChildCommand{"/nonexistent/python.exe", {}, std::nullopt}, 5);
  EXPECT_EQ(r.outcome, ChildRunResult::Outcome::StartFailed);
  EXPECT_NE(r.error.find("No such file or directory"), std::string::npos) << r.error;

  ChildRunResult bare = run_with_timeout(ChildCommand{"nerovix-no-such-program", {}, std::nullopt}, 5);
  EXPECT_EQ(bare.outcome, ChildRunResult::Outcome::StartFailed);
}

TEST(OriginChildRun, StandardInputIsTheNullDevice) {
  // `cat` ends at once on an empty input; an inherited terminal or pipe would keep it waiting.
  ChildRunResult r = run_with_timeout(sh("cat; echo done"), 5);
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.stdout_bytes, "done\n");
}

TEST(OriginChildRun, HangingChildTimesOutAndItsWholeTreeIsEnded) {
  TempDir dir;
  const fs::path pids = dir.path() / "pids";
  // A helper in the child's group, and one that leaves the group (setsid) but stays its child.
  const std::string script = "sleep 60 & a=$!; setsid sleep 60 & b=$!; echo $$ $a $b > '" + pids.string() +
                             "'; sleep 60";
  ChildRunResult r = run_with_timeout(sh(script), 1);
  EXPECT_TRUE(r.timed_out());
  const std::vector<pid_t> ids = read_pids(pids);
  ASSERT_EQ(ids.size(), 3u);
  for (pid_t p : ids) EXPECT_FALSE(process_alive(p)) << "process " << p << " outlived the run";
  EXPECT_TRUE(group_gone(ids[0]));
}

TEST(OriginChildRun, HelpersLeftInTheGroupDoNotOutliveAFinishedRun) {
  TempDir dir;
  const fs::path pids = dir.path() / "pids";
  // The helper keeps the output pipe open; the run must still end with the child.
  ChildRunResult r = run_with_timeout(sh("sleep 60 & echo $! > '" + pids.string() + "'; echo bye; exit 0"), 20);
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.stdout_bytes, "bye\n");
  const std::vector<pid_t> ids = read_pids(pids);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_FALSE(process_alive(ids[0]));
}

TEST(OriginChildEnv, PythonVariablesAreReplacedAndEverythingElseKept) {
  const std::vector<std::string> env = python_child_env_from(
      {"PATH=/usr/bin", "PYTHONHOME=/opt/py", "PYTHONPATH=/x", "PYTHONUTF8=0", "PYTHONPATHX=keep", "LANG=C"});
  const std::vector<std::string> expected = {"PATH=/usr/bin",         "PYTHONPATHX=keep",          "LANG=C",
                                             "PYTHONNOUSERSITE=1",    "PYTHONDONTWRITEBYTECODE=1", "PYTHONUTF8=1",
                                             "PYTHONIOENCODING=utf-8"};
  EXPECT_EQ(env, expected);
}

TEST(OriginChildEnv, ChildSeesTheEnvironment) {
  ScopedEnv home("PYTHONHOME", "/opt/elsewhere");
  ScopedEnv keep("NEROVIX_ORIGIN_TEST_VAR", "kept");
  ChildRunResult r = run_with_timeout(
      apply_python_child_env(sh("echo \"${PYTHONHOME-unset} $PYTHONUTF8 $PYTHONIOENCODING $NEROVIX_ORIGIN_TEST_VAR\"")),
      10);
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.stdout_bytes, "unset 1 utf-8 kept\n");
}

}  // namespace
}  // namespace kelvora::bridges
