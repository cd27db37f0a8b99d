#include "shell/process_control.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace nerovix::shell {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_command_line;
// The program file as it was found at start. A restart runs whatever is at that path then, so that
// a program replaced by an update restarts into the new version (/proc/self/exe would still name
// the replaced file).
std::string g_program_path;

// Marks every descriptor above stderr close-on-exec.
void cloexec_all_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    const long max_fd = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max_fd > 0 ? max_fd : 1024); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return;
  }
  const int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

void remember_command_line(int argc, char** argv) {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  std::lock_guard lock(g_mutex);
  g_command_line.assign(argv, argv + argc);
  g_program_path = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

kelvora::Status restart_process() {
  std::vector<std::string> args;
  std::string program;
  {
    std::lock_guard lock(g_mutex);
    args = g_command_line;
    program = g_program_path;
  }
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) program = "/proc/self/exe";
  if (args.empty()) return kelvora::Err("restart: the command line is unknown");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  cloexec_all_descriptors();
  // The signal mask survives exec. The new run starts with only the termination signals blocked, so a
  // SIGTERM that arrives before it has set up its own handling stays pending instead of ending it
  // (run_app unblocks them again for the window).
  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGINT);
  sigaddset(&termination, SIGTERM);
  sigaddset(&termination, SIGHUP);
  pthread_sigmask(SIG_SETMASK, &termination, nullptr);
  ::execv(program.c_str(), argv.data());
  return kelvora::Err(std::string("restart failed: ") + std::strerror(errno));
}

void schedule_restart(int delay_ms) {
  std::thread([delay_ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    const auto status = restart_process();
    std::fprintf(stderr, "%s\n", status.error().c_str());
  }).detach();
}

kelvora::Status spawn_detached(const std::vector<std::string>& args, void (*on_exit)(int status, void* data),
                               void* data) {
  if (args.empty()) return kelvora::Err("nothing to start");
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child gets standard input, output and error only: no sockets or files of ours.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return kelvora::Err("cannot start " + args[0] + ": " + std::strerror(rc));
  std::thread([pid, on_exit, data] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (on_exit != nullptr) on_exit(WIFEXITED(status) ? WEXITSTATUS(status) : -1, data);
  }).detach();
  return kelvora::ok_status();
}

}  // namespace nerovix::shell
