// Start-up and run of the program: the native window (default), the user's browser (--browser) or
// the server alone (--headless).
#pragma once

#include <string>
#include <vector>

#include "lib/result.h"

namespace nerovix::shell {

// Exit code of every failed start.
inline constexpr int kFailedStartExit = 101;
// Port tried first when none is given, so that the page's origin (and with it the page's stored
// settings and drafts) stays the same from one run to the next; a busy port falls back to a free one.
inline constexpr int kDefaultPort = 47815;

enum class ShellMode { Window, Browser, Headless };

struct LaunchOptions {
  ShellMode mode = ShellMode::Window;
  int port = -1;          // -1: kDefaultPort, else any free port; 0: any free port
  std::string ipc_info;   // file that receives {"port", "key"} once the server listens
  std::string web_dir;    // serve the front end from this folder instead of the installed one
};

// Parses the options after the program name. Unknown options and missing values are errors.
kelvora::Result<LaunchOptions> parse_launch_options(const std::vector<std::string>& args);

// The usage text printed by --help and after a wrong option.
std::string usage_text();

// Starts the program and runs it until it ends; answers the process exit code.
int run_app(const LaunchOptions& options);

}  // namespace nerovix::shell
