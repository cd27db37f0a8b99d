// The program `nerovix`: the window (default), --browser, --headless, `call`, --version.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "shell/config.h"
#include "shell/process_control.h"
#include "shell/run_app.h"

#if __has_include("cli/call.h")
#include "cli/call.h"
#define NEROVIX_HAS_CALL_CLI 1
#endif

int main(int argc, char** argv) {
  namespace shell = nerovix::shell;
  const std::vector<std::string> args(argv + 1, argv + argc);

  if (!args.empty() && args[0] == "call") {
    if (args.size() != 2) {
      std::fprintf(stderr, "usage: nerovix call COMMAND   (JSON arguments on standard input)\n");
      return 2;
    }
#ifdef NEROVIX_HAS_CALL_CLI
    return nerovix::run_call_cli(args[1]);
#else
    std::fprintf(stderr, "nerovix call is not part of this build\n");
    return 2;
#endif
  }
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
    std::printf("nerovix %s\n", shell::kAppVersion);
    return 0;
  }
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::printf("%s", shell::usage_text().c_str());
    return 0;
  }

  auto options = shell::parse_launch_options(args);
  if (!options) {
    std::fprintf(stderr, "nerovix: %s\n%s", options.error().c_str(), shell::usage_text().c_str());
    return 2;
  }
  shell::remember_command_line(argc, argv);
  return shell::run_app(*options);
}
