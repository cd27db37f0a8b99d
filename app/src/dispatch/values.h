// Value types that command handlers return and the dispatcher encodes.
#pragma once

#include <string>
#include <vector>

#include "lib/records.h"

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

// The spectra read from one impedance file: answered as the one record when the file holds one
// sweep, as the list of its sweeps' records (in file order) when it holds several.
struct FileSpectra {
  std::vector<kelvora::SpectrumData> spectra;
};

// The JSON null answer of commands without a result.
struct Null {};

}  // namespace nerovix
