#include "bridges/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace kelvora::bridges {
namespace {

// The parent and state of a process from /proc/<pid>/stat ("pid (comm) S ppid pgrp …"; comm may
// hold blanks and parentheses, so the fields are read after the last ')').
struct ProcStat {
  char state = '?';
  pid_t ppid = 0;
  pid_t pgrp = 0;
};

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  // Plain read(2): the process may end between open and read (ESRCH), which an ifstream reports by
  // throwing from its buffer; here it is simply "no such process".
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  const std::string text(buf, static_cast<std::size_t>(n));
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  ProcStat st;
  long ppid = 0;
  long pgrp = 0;
  if (!(rest >> st.state >> ppid >> pgrp)) return std::nullopt;
  st.ppid = static_cast<pid_t>(ppid);
  st.pgrp = static_cast<pid_t>(pgrp);
  return st;
}

// Signals a program may have set to "ignore": that disposition survives exec, so it is reset.
constexpr int kResetSignals[] = {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM};

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

Result<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv,
                                         const std::optional<std::vector<std::string>>& env, ChildStdin input) {
  if (argv.empty() || argv[0].empty()) return Err(os_error_text(ENOENT));
  // Both pipes are close-on-exec, so a child started meanwhile by another thread never holds
  // their ends (which would keep this child's streams open after it ends).
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Err(os_error_text(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(out[0]);
    ::close(out[1]);
    return Err(os_error_text(e));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input == ChildStdin::NullDevice) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);  // a new group led by the child
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : kResetSignals) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t mask;
  sigemptyset(&mask);
  posix_spawnattr_setsigmask(&attr, &mask);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    envp.reserve(env->size() + 1);
    for (const std::string& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return Err(os_error_text(rc));
  }
  return ChildProcess(pid, out[0], err[0]);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), out_fd_(other.out_fd_), err_fd_(other.err_fd_), reaped_(other.reaped_) {
  other.pid_ = -1;
  other.out_fd_ = -1;
  other.err_fd_ = -1;
  other.reaped_ = true;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    kill_tree();
    reap();
  }
  close_fd(out_fd_);
  close_fd(err_fd_);
}

int ChildProcess::take_stdout_fd() {
  const int fd = out_fd_;
  out_fd_ = -1;
  return fd;
}

int ChildProcess::take_stderr_fd() {
  const int fd = err_fd_;
  err_fd_ = -1;
  return fd;
}

Result<std::optional<ChildExit>> ChildProcess::try_wait() {
  if (reaped_) return Err(os_error_text(ECHILD));
  siginfo_t info{};
  int r;
  // WNOWAIT leaves the ended child a zombie: its process id and group id cannot be handed to a
  // new process before `reap`, so `kill_tree` after the end cannot hit a stranger.
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r == -1 && errno == EINTR);
  if (r == -1) return Err(os_error_text(errno));
  if (info.si_pid == 0) return std::optional<ChildExit>{};
  ChildExit exit;
  if (info.si_code == CLD_EXITED) {
    exit.code = info.si_status;
  } else {
    exit.signaled = true;
    exit.signal = info.si_status;
    exit.code = 128 + info.si_status;
  }
  return std::optional<ChildExit>{exit};
}

void ChildProcess::kill_tree() {
  if (pid_ <= 0 || reaped_) return;
  // Freeze the group first so nobody forks while the tree is read, then stop every descendant
  // found outside the group, read again until no new one appears, and kill them all.
  ::killpg(pid_, SIGSTOP);
  std::set<pid_t> found;
  for (int round = 0; round < 8; ++round) {
    bool grew = false;
    for (pid_t d : process_descendants(pid_)) {
      if (found.insert(d).second) {
        ::kill(d, SIGSTOP);
        grew = true;
      }
    }
    if (!grew) break;
  }
  ::killpg(pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  for (pid_t d : found) ::kill(d, SIGKILL);
  // SIGKILL takes effect when each process is next scheduled: wait (up to 2 s) until none of them
  // runs any more, so that "ended" really means ended when this returns, even on a loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  const pid_t group = pid_;
  const auto still_running = [&] {
    for (pid_t d : found) {
      if (process_alive(d)) return true;
    }
    return process_group_running(group);
  };
  while (still_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::reap() {
  if (pid_ <= 0 || reaped_) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r == -1 && errno == EINTR);
  reaped_ = true;
}

std::vector<pid_t> process_descendants(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return {};
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0) continue;
    if (auto st = read_proc_stat(static_cast<pid_t>(pid))) children[st->ppid].push_back(static_cast<pid_t>(pid));
  }
  ::closedir(dir);
  std::vector<pid_t> out;
  std::vector<pid_t> todo = {root};
  std::set<pid_t> seen = {root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    auto it = children.find(p);
    if (it == children.end()) continue;
    for (pid_t c : it->second) {
      if (!seen.insert(c).second) continue;
      out.push_back(c);
      todo.push_back(c);
    }
  }
  return out;
}

bool process_group_running(pid_t pgid) {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return false;
  bool running = false;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0) continue;
    const auto st = read_proc_stat(static_cast<pid_t>(pid));
    if (st && st->pgrp == pgid && st->state != 'Z' && st->state != 'X') {
      running = true;
      break;
    }
  }
  ::closedir(dir);
  return running;
}

bool process_alive(pid_t pid) {
  if (auto st = read_proc_stat(pid)) return st->state != 'Z' && st->state != 'X';
  return false;
}

namespace {

// Waits up to `poll_ms` for data, then reads: bytes read (0 at the end of the stream), -1 on a
// read error, -2 when nothing arrived in time.
long read_some(int fd, char* buf, std::size_t size, int poll_ms) {
  pollfd p{fd, POLLIN, 0};
  const int r = ::poll(&p, 1, poll_ms);
  if (r == 0) return -2;
  if (r < 0) return errno == EINTR ? -2 : -1;
  const ssize_t n = ::read(fd, buf, size);
  if (n < 0) return errno == EINTR || errno == EAGAIN ? -2 : -1;
  return static_cast<long>(n);
}

}  // namespace

void read_lines_until_end(int fd, const std::atomic<bool>& stop, const std::function<void(std::string)>& on_line,
                          int poll_ms) {
  char buf[8192];
  std::string line;
  bool ended = false;
  while (!stop.load(std::memory_order_relaxed)) {
    const long n = read_some(fd, buf, sizeof buf, poll_ms);
    if (n == -2) continue;
    if (n <= 0) {
      ended = true;
      break;
    }
    for (long i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        line.push_back(buf[i]);
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      on_line(std::move(line));
      line.clear();
    }
  }
  if (ended && !line.empty()) on_line(std::move(line));
  close_fd(fd);
}

std::string read_all_until_end(int fd, const std::atomic<bool>& stop, int poll_ms) {
  char buf[8192];
  std::string text;
  while (!stop.load(std::memory_order_relaxed)) {
    const long n = read_some(fd, buf, sizeof buf, poll_ms);
    if (n == -2) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close_fd(fd);
  return text;
}

}  // namespace kelvora::bridges
