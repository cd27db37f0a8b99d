// The command table: one row per command, in the dispatcher's order.
//
// A row names the command, how it runs (a job on the blocking pool, or inline on the calling
// thread), whether the OriginPro bridge folder is looked up first, its argument keys in decoding
// order, and `run`, which decodes the arguments, runs the handler and encodes its answer.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "dispatch/command.h"

namespace nerovix::dispatch {

enum class Mode { Pool, Inline };

struct ArgInfo {
  std::string_view key;
  bool required = true;
};

struct CommandRow {
  std::string_view name;
  Mode mode = Mode::Pool;
  bool bridge = false;
  std::vector<ArgInfo> args;
  // Decodes, runs (on the pool for Mode::Pool) and encodes. Never throws.
  std::function<CommandResult(const CommandInput&)> run;
};

// All 31 commands.
const std::vector<CommandRow>& command_table();

// The row of `name` (exact, case-sensitive), or nullptr.
const CommandRow* find_command(std::string_view name);

}  // namespace nerovix::dispatch
