// Value types that command handlers return and the dispatcher encodes.
#pragma once

#include <string>

namespace nerovix {

// A result answered as raw bytes, not JSON (`read_file_binary_cmd`).
struct RawBytes {
  std::string data;
};

// A JSON value kept as compact JSON text: arguments of the kind "any JSON value", passed on
// unchanged (the OriginPro payloads).
struct JsonText {
  std::string text;
};

// The JSON null answer of commands without a result.
struct Null {};

}  // namespace nerovix
