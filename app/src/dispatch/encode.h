// Encoding of handler results into command answers: compact JSON by the shared records' writer
// (lib/json.h) for every value but raw bytes. A value that cannot be written (a path that is not
// valid UTF-8 inside a record) answers the writer's message as the error.
#pragma once

#include <utility>

#include "dispatch/command.h"
#include "dispatch/values.h"
#include "lib/json.h"

namespace nerovix::dispatch {

inline CommandResult encode(Null) { return CommandOutput{CommandOutput::Kind::Json, "null"}; }

inline CommandResult encode(RawBytes bytes) {
  return CommandOutput{CommandOutput::Kind::Bytes, std::move(bytes.data)};
}

inline CommandResult encode(const FileSpectra& value) {
  kelvora::Result<std::string> text = value.spectra.size() == 1 ? kelvora::json::encode(value.spectra.front())
                                                                : kelvora::json::encode(value.spectra);
  if (!text) return kelvora::Err(text.error());
  return CommandOutput{CommandOutput::Kind::Json, std::move(*text)};
}

template <class T>
CommandResult encode(const T& value) {
  kelvora::Result<std::string> text = kelvora::json::encode(value);
  if (!text) return kelvora::Err(text.error());
  return CommandOutput{CommandOutput::Kind::Json, std::move(*text)};
}

}  // namespace nerovix::dispatch
