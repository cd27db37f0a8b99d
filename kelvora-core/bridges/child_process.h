// Child processes of the tool bridges (MATLAB, the Python bridge scripts): started in a process
// group of their own with standard output and standard error on pipes, polled without blocking,
// and ended together with everything they started.
//
// A child is the leader of a new process group, so every helper it starts stays in that group
// unless it leaves it on purpose; `kill_tree` ends the group and, for helpers that left it, every
// descendant still linked to the child by parenthood (found in /proc).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

namespace kelvora::bridges {

// How a child ended.
struct ChildExit {
  int code = 0;         // exit code; 128 + signal number when ended by a signal (shell rule)
  bool signaled = false;
  int signal = 0;
};

// The operating system's description of an error code: "No such file or directory (os error 2)".
std::string os_error_text(int err);

// Where a child's standard input comes from.
enum class ChildStdin {
  Inherit,     // this program's standard input
  NullDevice,  // /dev/null: a child that reads its input sees its end at once and never waits
};

class ChildProcess {
 public:
  // Starts argv[0] (searched on PATH when it holds no '/') with argv. The working folder and,
  // unless `env` is given as a full "NAME=value" list, the environment are inherited; standard
  // input as `input` says; signal dispositions and the signal mask are reset to their defaults.
  // Error: the system's text.
  static Result<ChildProcess> spawn(const std::vector<std::string>& argv,
                                    const std::optional<std::vector<std::string>>& env = std::nullopt,
                                    ChildStdin input = ChildStdin::Inherit);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running (or ended but not collected) is killed with its tree and collected.
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // The read ends of the two pipes; the caller owns (and closes) what it takes; -1 once taken.
  int take_stdout_fd();
  int take_stderr_fd();

  // Without waiting: none while the child runs, its exit once it has ended, or the system's text.
  // The ended child stays uncollected (its process group stays reserved) until `reap`.
  Result<std::optional<ChildExit>> try_wait();

  // Sends SIGKILL to the child's process group and to every descendant of the child, then waits
  // (up to 2 s) until none of them runs any more. Errors are ignored (the processes may be gone
  // already). Also right after the child ended by itself: the helpers it left in its group go too.
  void kill_tree();

  // Collects the ended (or killed) child, waiting for it; idempotent.
  void reap();

 private:
  ChildProcess(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
};

// The processes below `root` (children, their children, …), read from /proc; empty when /proc is
// not readable.
std::vector<pid_t> process_descendants(pid_t root);

// True while a process with this id exists and is not a zombie.
bool process_alive(pid_t pid);
// True while some process of group `pgid` is still running (zombies do not count).
bool process_group_running(pid_t pgid);

// Reading a pipe on a thread of its own, stoppable from outside: both wait for data in slices of
// `poll_ms` and give up once `stop` is set; both close the descriptor when they end.
//
// Calls `on_line` with each line (the bytes up to LF, without the LF and one CR before it; a last
// line without LF counts) until the end of the stream, a read error or `stop`. Lines keep their
// bytes as read, valid UTF-8 or not: the caller decides how to decode them.
void read_lines_until_end(int fd, const std::atomic<bool>& stop, const std::function<void(std::string)>& on_line,
                          int poll_ms = 50);

// Everything up to the end of the stream, a read error or `stop`.
std::string read_all_until_end(int fd, const std::atomic<bool>& stop, int poll_ms = 50);

}  // namespace kelvora::bridges
