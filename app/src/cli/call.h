// `nerovix call <command>`: runs one command from the command line, through the same dispatcher
// as the window's requests.
#pragma once

#include <cstdio>
#include <string_view>

namespace nerovix {

// Reads the JSON arguments from standard input (empty input means no arguments), runs the
// command and prints its answer: JSON text and a line break, or the raw bytes of a byte answer,
// on standard output; an error text and a line break on standard error. Returns the exit code:
// 0 on success, 1 on error.
int run_call_cli(std::string_view command);

// The same with explicit streams (tests).
int run_call_cli(std::string_view command, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace nerovix
