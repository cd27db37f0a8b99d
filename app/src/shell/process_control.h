// Process-level operations of the shell: restarting the program in place and opening a URL in the
// user's browser.
#pragma once

#include <string>
#include <vector>

#include "lib/result.h"

namespace nerovix::shell {

// Remembers the command line the program was started with (for restart).
void remember_command_line(int argc, char** argv);

// Replaces this process by a fresh start of the same program with the same command line. Every
// descriptor beyond standard input, output and error is closed on the way, so sockets and files
// of this run never leak into the next. Returns only on failure.
kelvora::Status restart_process();

// Restarts after `delay_ms`, from a thread of its own, so the request that asked for it can still
// be answered. A failed restart is reported on standard error and the program goes on.
void schedule_restart(int delay_ms);

// Starts `argv[0]` (searched in PATH) with `argv`, without a shell, and reaps it in the background.
// The callback, when given, receives the exit status (or -1 when the program could not start).
kelvora::Status spawn_detached(const std::vector<std::string>& argv, void (*on_exit)(int status, void* data) = nullptr,
                               void* data = nullptr);

}  // namespace nerovix::shell
