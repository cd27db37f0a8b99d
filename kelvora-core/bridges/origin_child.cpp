#include "bridges/origin_child.h"

#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>

#include "bridges/child_process.h"

extern char** environ;

namespace kelvora::bridges {
namespace {

// How long the readers may take to drain the pipes once the child is gone; a helper that escaped
// the kill and holds a pipe open cannot keep the run waiting longer than this.
constexpr auto kReaderGrace = std::chrono::seconds(2);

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
  std::vector<std::string> argv;
  argv.reserve(child.args.size() + 1);
  argv.push_back(child.program);
  argv.insert(argv.end(), child.args.begin(), child.args.end());
  Result<ChildProcess> spawned = ChildProcess::spawn(argv, child.env, ChildStdin::NullDevice);
  if (!spawned) {
    result.outcome = ChildRunResult::Outcome::StartFailed;
    result.error = spawned.error();
    return result;
  }
  ChildProcess& proc = *spawned;
  // Declared after the child: on every way out the readers stop before the child is disposed of.
  PipeReader out(proc.take_stdout_fd());
  PipeReader err(proc.take_stderr_fd());
  const auto start = std::chrono::steady_clock::now();

  // Ends the child's whole tree and gives the readers their grace to drain what is left.
  const auto end_tree = [&] {
    proc.kill_tree();
    proc.reap();
    const auto deadline = std::chrono::steady_clock::now() + kReaderGrace;
    out.finish(deadline);
    err.finish(deadline);
  };

  for (;;) {
    // The ended child stays a zombie until `reap`, so its group id stays reserved and the kills
    // cannot hit an unrelated process.
    Result<std::optional<ChildExit>> state = proc.try_wait();
    if (!state) {
      result.outcome = ChildRunResult::Outcome::StartFailed;
      result.error = state.error();
      end_tree();
      return result;
    }
    if (state->has_value()) {
      result.outcome = ChildRunResult::Outcome::Finished;
      result.exit_code = static_cast<std::uint32_t>((*state)->code);
      proc.kill_tree();  // helpers left behind in the child's group
      const auto deadline = std::chrono::steady_clock::now() + kReaderGrace;
      result.stdout_bytes = out.finish(deadline);
      result.stderr_bytes = err.finish(deadline);
      proc.reap();
      return result;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()) >= limit_s) {
      end_tree();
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
