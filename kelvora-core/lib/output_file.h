// Whole-file reads and writes for the result readers and exports. An export never writes its
// target in place: the bytes go to a temporary file in the target's folder, which replaces the
// target by a rename only when it is complete, so a failed export leaves an existing file as it
// was. Error texts are the operating system's description with its code, "… (os error 13)".
#pragma once

#include <string>
#include <string_view>

#include "lib/result.h"

namespace kelvora::output {

// "Permission denied (os error 13)".
std::string os_error_text(int code);

// The whole file as bytes, read to its end; the error is the bare operating-system text (a path
// holding a NUL byte is refused as an invalid argument, memory running out as ENOMEM).
Result<std::string> read_whole_file(const std::string& path);

// Creates the folder that holds `path`, with every missing ancestor; nothing for a path without
// a parent folder. The error is the bare operating-system text.
Status create_parent_folders(const std::string& path);

// A name for a temporary file beside `target` (same folder, hidden, unique within the process
// and across processes): "<folder>/.<name>.<pid>-<n>.part". Nothing is created.
std::string temp_path_beside(const std::string& target);

// Creates `temp` exclusively (it must not exist yet), empty, with the default permissions (or
// those of an existing `target`). Refuses when `target` exists but may not be written (a
// read-only file stays as it is). The error is the bare operating-system text.
Status reserve_temp_file(const std::string& temp, const std::string& target);

// Renames the complete `temp` over `target`; on failure `temp` is removed and the error is the
// bare operating-system text.
Status replace_with(const std::string& temp, const std::string& target);

// Writes `bytes` to a temporary file beside `path` and renames it over `path`. On failure
// nothing is left behind and `path` is unchanged; the error is the bare operating-system text.
Status write_file_replacing(const std::string& path, std::string_view bytes);

}  // namespace kelvora::output
