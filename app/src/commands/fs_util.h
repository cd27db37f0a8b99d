// File-system helpers shared by the file commands: whole-file reads, complete writes and the
// operating system's reason text that follows ": " in the error texts.
#pragma once

#include <cstddef>
#include <string>

#include "lib/result.h"

namespace nerovix::commands {

// "No such file or directory (os error 2)".
std::string os_reason(int err);

// Reads the whole file. The error is the bare reason; callers put their own text in front.
kelvora::Result<std::string> read_whole_file(const std::string& path);

// Writes every byte to `fd`, repeating partial writes and retrying interrupted ones; a write that
// accepts no bytes is a failure. The error is the bare reason.
kelvora::Status write_all(int fd, const char* data, std::size_t size);

// Replaces bytes that are not valid UTF-8 by U+FFFD, so the text can travel as a JSON string.
std::string to_valid_utf8(const std::string& text);

}  // namespace nerovix::commands
