#include "cli/call.h"

#include <string>

#include "dispatch/command.h"

namespace nerovix {

int run_call_cli(std::string_view command) { return run_call_cli(command, stdin, stdout, stderr); }

int run_call_cli(std::string_view command, std::FILE* in, std::FILE* out, std::FILE* err) {
  CommandInput input;
  char buf[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, in);
    input.body.append(buf, n);
    if (n < sizeof buf) break;
  }
  if (std::ferror(in)) {
    std::fputs("nerovix call: cannot read the arguments from standard input\n", err);
    return 1;
  }

  CommandResult result = run_command(command, std::move(input));
  if (!result) {
    std::fwrite(result.error().data(), 1, result.error().size(), err);
    std::fputc('\n', err);
    std::fflush(err);
    return 1;
  }
  const CommandOutput& answer = *result;
  std::fwrite(answer.body.data(), 1, answer.body.size(), out);
  if (answer.kind == CommandOutput::Kind::Json) std::fputc('\n', out);
  if (std::fflush(out) != 0) return 1;
  return 0;
}

}  // namespace nerovix
