#include "bridges/origin_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>
#include <string_view>
#include <thread>

#include "bridges/child_process.h"

extern char** environ;

namespace kelvora::bridges {
namespace {

// Signals whose "ignore" disposition would survive exec; the child gets the defaults back.
constexpr int kResetSignals[] = {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM};

// How long the readers may take to drain the pipes once the child is gone; a helper that escaped
// the kill and holds a pipe open cannot keep the run waiting longer than this.
constexpr auto kReaderGrace = std::chrono::seconds(2);

struct Spawned {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};

std::optional<std::string> spawn_child(const ChildCommand& child, Spawned& out) {
  if (child.program.empty()) return os_error_text(ENOENT);
  int pout[2];
  int perr[2];
  if (::pipe2(pout, O_CLOEXEC) != 0) return os_error_text(errno);
  if (::pipe2(perr, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(pout[0]);
    ::close(pout[1]);
    return os_error_text(e);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pout[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, perr[1], STDERR_FILENO);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : kResetSignals) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t mask;
  sigemptyset(&mask);
  posix_spawnattr_setsigmask(&attr, &mask);

  std::vector<char*> argv;
  argv.reserve(child.args.size() + 2);
  argv.push_back(const_cast<char*>(child.program.c_str()));
  for (const std::string& a : child.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (child.env) {
    envp.reserve(child.env->size() + 1);
    for (const std::string& e : *child.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), child.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pout[1]);
  ::close(perr[1]);
  if (rc != 0) {
    ::close(pout[0]);
    ::close(perr[0]);
    return os_error_text(rc);
  }
  out = Spawned{pid, pout[0], perr[0]};
  return std::nullopt;
}

// Freezes the group so nobody forks meanwhile, stops every descendant found outside it (reading
// the tree again until it stops growing), then kills them all. The child must not be reaped yet,
// so its id and group id cannot belong to a stranger.
void kill_tree(pid_t pid) {
  ::killpg(pid, SIGSTOP);
  std::set<pid_t> found;
  for (int round = 0; round < 8; ++round) {
    bool grew = false;
    for (pid_t d : process_descendants(pid)) {
      if (found.insert(d).second) {
        ::kill(d, SIGSTOP);
        grew = true;
      }
    }
    if (!grew) break;
  }
  ::killpg(pid, SIGKILL);
  ::kill(pid, SIGKILL);
  for (pid_t d : found) ::kill(d, SIGKILL);
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
}

// One pipe read to its end on a thread of its own.
class PipeReader {
 public:
  explicit PipeReader(int fd)
      : thread_([this, fd] {
          bytes_ = read_all_until_end(fd, stop_, kChildPollMs);
          done_.store(true, std::memory_order_release);
        }) {}
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() { finish(std::chrono::steady_clock::now()); }

  // Waits until the pipe ends or `deadline` passes (then stops reading); the bytes read.
  std::string finish(std::chrono::steady_clock::time_point deadline) {
    if (!thread_.joinable()) return std::move(bytes_);
    while (!done_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop_.store(true, std::memory_order_relaxed);
    thread_.join();
    return std::move(bytes_);
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::string bytes_;
  std::thread thread_;
};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

ChildRunResult run_with_timeout(const ChildCommand& child, std::uint64_t limit_s) {
  ChildRunResult result;
  Spawned sp;
  if (auto err = spawn_child(child, sp)) {
    result.outcome = ChildRunResult::Outcome::StartFailed;
    result.error = std::move(*err);
    return result;
  }
  PipeReader out(sp.out_fd);
  PipeReader err(sp.err_fd);
  const auto start = std::chrono::steady_clock::now();

  for (;;) {
    siginfo_t info{};
    int r;
    // WNOWAIT keeps an ended child a zombie until `reap`, so its group id stays reserved and the
    // kills below cannot hit an unrelated process.
    do {
      r = ::waitid(P_PID, static_cast<id_t>(sp.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r == -1 && errno == EINTR);
    if (r == -1) {
      result.outcome = ChildRunResult::Outcome::StartFailed;
      result.error = os_error_text(errno);
      kill_tree(sp.pid);
      reap(sp.pid);
      const auto deadline = std::chrono::steady_clock::now() + kReaderGrace;
      out.finish(deadline);
      err.finish(deadline);
      return result;
    }
    if (info.si_pid != 0) {
      result.outcome = ChildRunResult::Outcome::Finished;
      result.exit_code = info.si_code == CLD_EXITED ? static_cast<std::uint32_t>(info.si_status)
                                                    : 128u + static_cast<std::uint32_t>(info.si_status);
      ::killpg(sp.pid, SIGKILL);  // helpers left behind in the child's group
      const auto deadline = std::chrono::steady_clock::now() + kReaderGrace;
      result.stdout_bytes = out.finish(deadline);
      result.stderr_bytes = err.finish(deadline);
      reap(sp.pid);
      return result;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()) >= limit_s) {
      kill_tree(sp.pid);
      reap(sp.pid);
      const auto deadline = std::chrono::steady_clock::now() + kReaderGrace;
      out.finish(deadline);
      err.finish(deadline);
      result.outcome = ChildRunResult::Outcome::TimedOut;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kChildPollMs));
  }
}

std::vector<std::string> python_child_env_from(const std::vector<std::string>& base) {
  static constexpr std::string_view kDropped[] = {"PYTHONHOME=", "PYTHONPATH=", "PYTHONNOUSERSITE=",
                                                  "PYTHONDONTWRITEBYTECODE=", "PYTHONUTF8=", "PYTHONIOENCODING="};
  std::vector<std::string> env;
  env.reserve(base.size() + 4);
  for (const std::string& entry : base) {
    bool dropped = false;
    for (std::string_view d : kDropped) dropped = dropped || starts_with(entry, d);
    if (!dropped) env.push_back(entry);
  }
  env.emplace_back("PYTHONNOUSERSITE=1");
  env.emplace_back("PYTHONDONTWRITEBYTECODE=1");
  env.emplace_back("PYTHONUTF8=1");
  env.emplace_back("PYTHONIOENCODING=utf-8");
  return env;
}

ChildCommand apply_python_child_env(ChildCommand child) {
  std::vector<std::string> base;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) base.emplace_back(*e);
  child.env = python_child_env_from(base);
  return child;
}

}  // namespace kelvora::bridges
