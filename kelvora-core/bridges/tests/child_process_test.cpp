// The child-process layer on its own: where a child's standard input comes from.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "bridges/child_process.h"

namespace kelvora::bridges {
namespace {

// For the scope, this program's standard input is a pipe that holds `text` and then ends.
class PipedStdin {
 public:
  explicit PipedStdin(const std::string& text) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    ok_ = ::write(p[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(p[1]);
    saved_ = ::dup(STDIN_FILENO);
    ok_ = ok_ && saved_ >= 0 && ::dup2(p[0], STDIN_FILENO) == STDIN_FILENO;
    ::close(p[0]);
  }
  ~PipedStdin() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDIN_FILENO);
      ::close(saved_);
    }
  }
  PipedStdin(const PipedStdin&) = delete;
  PipedStdin& operator=(const PipedStdin&) = delete;
  bool ok() const { return ok_; }

 private:
  int saved_ = -1;
  bool ok_ = false;
};

// Runs `cat` with the given standard input; what it wrote and its exit code.
std::pair<std::string, int> run_cat(ChildStdin input) {
  Result<ChildProcess> child = ChildProcess::spawn({"cat"}, std::nullopt, input);
  if (!child) return {"spawn failed: " + child.error(), -1};
  // Both inputs end (the pipe's writing end is closed), so `cat` reaches its end by itself.
  std::atomic<bool> stop{false};
  std::string out = read_all_until_end(child->take_stdout_fd(), stop);
  std::optional<ChildExit> exit;
  for (int i = 0; i < 200 && !exit; ++i) {
    Result<std::optional<ChildExit>> state = child->try_wait();
    if (!state) return {"wait failed: " + state.error(), -1};
    exit = *state;
    if (!exit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  child->kill_tree();
  child->reap();
  return {out, exit ? exit->code : -1};
}

TEST(ChildProcessStdin, InheritedOrNullDevice) {
  struct Case {
    ChildStdin input;
    std::string expected;
  };
  const Case cases[] = {{ChildStdin::Inherit, "piped line\n"}, {ChildStdin::NullDevice, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input == ChildStdin::Inherit ? "inherit" : "null device");
    PipedStdin piped("piped line\n");
    ASSERT_TRUE(piped.ok());
    const auto [out, code] = run_cat(c.input);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(code, 0);
  }
}

TEST(ChildProcessStdin, DefaultIsInherited) {
  PipedStdin piped("kept\n");
  ASSERT_TRUE(piped.ok());
  Result<ChildProcess> child = ChildProcess::spawn({"cat"});
  ASSERT_TRUE(child) << child.error();
  std::atomic<bool> stop{false};
  EXPECT_EQ(read_all_until_end(child->take_stdout_fd(), stop), "kept\n");
  child->kill_tree();
  child->reap();
}

}  // namespace
}  // namespace kelvora::bridges
