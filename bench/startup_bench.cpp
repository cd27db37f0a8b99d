// Start-up of the program as a whole process: `nerovix --version`, `nerovix call` of a trivial
// command and the headless server's start, each against a trivial compiled program (/bin/true)
// started the same way. The counter `x_trivial` is the ratio of the two mean times; the goal is
// under 10 (only the window mode loads the window toolkit, only an update the network library).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs `args` with standard input from `stdin_file` (or /dev/null), output discarded; answers the
// wall time in seconds.
double run_once(std::vector<std::string> args, const char* stdin_file = "/dev/null") {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_file, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double trivial_seconds() {
  static const double mean = [] {
    for (int i = 0; i < 20; ++i) run_once({"/bin/true"});
    double sum = 0;
    constexpr int kRuns = 200;
    for (int i = 0; i < kRuns; ++i) sum += run_once({"/bin/true"});
    return sum / kRuns;
  }();
  return mean;
}

void report(benchmark::State& state, double total) {
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["x_trivial"] = mean / trivial_seconds();
}

void BM_Version(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) total += run_once({NEROVIX_BINARY, "--version"});
  report(state, total);
}
BENCHMARK(BM_Version)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_CallTrivialCommand(benchmark::State& state) {
  char path[] = "/tmp/nerovix-startup-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0 || ::write(fd, "{}\n", 3) != 3) {
    state.SkipWithError("cannot write the command's input");
    return;
  }
  ::close(fd);
  double total = 0;
  for (auto _ : state) total += run_once({NEROVIX_BINARY, "call", "parse_file"}, path);
  ::unlink(path);
  report(state, total);
}
BENCHMARK(BM_CallTrivialCommand)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TrivialProgram(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) total += run_once({"/bin/true"});
  report(state, total);
}
BENCHMARK(BM_TrivialProgram)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
