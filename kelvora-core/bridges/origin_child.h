// Short-lived children of the OriginPro bridge: the bridge scripts, the import check, the
// interpreter probe, the registry query and the Python launcher's listing.
//
// Each child starts with standard input on the null device and standard output and standard
// error on pipes read to their end by two threads, as the leader of a process group of its own.
// The starting thread polls it every 50 ms. When the time limit passes (or asking about the child
// fails) the child's process tree is killed: the group, plus every descendant that left the group
// but is still linked to the child by parenthood. When the child ends by itself, helpers it left
// behind in its group are killed too, so no child outlives a run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::bridges {

// A prepared child: the program (a path, or a bare name looked up on PATH), its arguments after
// the program, and the environment ("NAME=value" entries; none: the program's own).
struct ChildCommand {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::vector<std::string>> env;
};

// How one run ended.
struct ChildRunResult {
  enum class Outcome { Finished, TimedOut, StartFailed };
  Outcome outcome = Outcome::StartFailed;
  std::uint32_t exit_code = 0;  // Finished: the exit code; 128 + signal for a child ended by a signal
  std::string stdout_bytes;     // Finished: everything the child wrote, as bytes
  std::string stderr_bytes;
  std::string error;  // StartFailed: the system's text, "No such file or directory (os error 2)"

  bool finished() const { return outcome == Outcome::Finished; }
  bool timed_out() const { return outcome == Outcome::TimedOut; }
};

// Interval at which a running child is polled.
inline constexpr int kChildPollMs = 50;

// Starts the child and waits until it ends or `limit_s` whole seconds have passed since its start.
// Never throws; a child that cannot be started gives StartFailed.
ChildRunResult run_with_timeout(const ChildCommand& child, std::uint64_t limit_s);

// The environment every Python-related child gets: the program's environment without
// PYTHONHOME and PYTHONPATH, with PYTHONNOUSERSITE=1, PYTHONDONTWRITEBYTECODE=1, PYTHONUTF8=1 and
// PYTHONIOENCODING=utf-8. The working folder stays the program's.
ChildCommand apply_python_child_env(ChildCommand child);

// That environment built from a given one ("NAME=value" entries).
std::vector<std::string> python_child_env_from(const std::vector<std::string>& base);

}  // namespace kelvora::bridges
