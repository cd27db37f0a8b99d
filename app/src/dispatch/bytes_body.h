// File bytes sent as the raw request body instead of a JSON list of numbers: the arguments of
// `parse_eis_bytes_cmd` and `load_cc_payloads_cmd` when the body is marked
// "application/octet-stream". The names travel in request headers, percent-encoded UTF-8:
// - `parse_eis_bytes_cmd`: "x-file-name", the body is the file;
// - `load_cc_payloads_cmd`: "x-file-names", a JSON list of the names, and "x-file-sizes", their
//   byte counts joined by ","; the body is the files one after the other.
#pragma once

#include "commands/cc.h"
#include "commands/eis.h"
#include "dispatch/command.h"
#include "lib/result.h"

namespace nerovix::dispatch {

kelvora::Result<commands::ParseEisBytesArgs> parse_eis_bytes_from_body(const CommandInput& input);
kelvora::Result<commands::LoadCcPayloadsArgs> cc_payloads_from_body(const CommandInput& input);

}  // namespace nerovix::dispatch
