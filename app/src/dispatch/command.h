// The command boundary between the front end and the back end.
//
// A transport (loopback HTTP, `nerovix call`) hands a command name and its request to
// `run_command`; the dispatcher decodes the arguments, runs the work (on the blocking pool, or
// inline for the two synchronous commands) and answers one JSON value, raw bytes, or an error text.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace nerovix {

struct CommandInput {
  // JSON object of arguments, or the raw chunk for `append_atomic_file_chunk_cmd`.
  std::string body;
  // Request headers, names lower-cased ("x-write-id").
  std::map<std::string, std::string> headers;
};

// How the body travelled, read from the "content-type" header (media type compared without
// regard to case, parameters ignored):
// - "application/octet-stream" marks raw bytes;
// - "application/json" or any "+json" type marks a JSON value;
// - no header (or another type): a JSON value for the JSON commands, raw bytes for
//   `append_atomic_file_chunk_cmd` (a browser sends a Uint8Array body without a content type).
// A JSON command that receives raw bytes and an append that receives JSON are refused with their
// own texts. An empty JSON body counts as the empty object.
enum class PayloadKind { Unmarked, Json, Bytes };
PayloadKind payload_kind(const CommandInput& input);

struct CommandOutput {
  enum class Kind { Json, Bytes };
  Kind kind = Kind::Json;
  // Compact JSON text (Kind::Json) or raw bytes (Kind::Bytes, `read_file_binary_cmd`).
  std::string body;
};

using CommandResult = kelvora::Result<CommandOutput>;

// Runs one command to completion and answers its value or its error text, unchanged.
// Thread-safe; blocks the calling thread until the command's job finishes.
CommandResult run_command(std::string_view name, CommandInput input);

}  // namespace nerovix
