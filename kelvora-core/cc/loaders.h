// Loading constant-current segments from files on disk, from a folder, or from bytes handed over
// by the front end. Files are taken in order of their lower-cased names; CH Instruments CP/ISTEP
// binaries go to the binary reader, two-column texts to the text reader, everything else is passed
// over silently. A request yields all its segments or fails as a whole: every refused file adds
// one line under "CC 文件解析失败:".
#pragma once

#include <string>
#include <vector>

#include "lib/records.h"
#include "lib/result.h"

namespace kelvora {

// An existing regular file with the extension bin, txt, csv or tsv (ASCII case ignored).
bool is_cc_candidate_path(const std::string& path);

// The segments of the candidate paths (others dropped silently), after fix_timed_directions.
Result<std::vector<CCSegment>> load_cc_paths(const std::vector<std::string>& paths);

// load_cc_paths over the folder's direct entries (no subfolders).
Result<std::vector<CCSegment>> load_cc_folder(const std::string& folder);

// The same over named byte buffers; a buffer is tried as a binary only when its name ends with
// ".bin" (ASCII case ignored). Nothing is looked up in the file system.
Result<std::vector<CCSegment>> load_cc_payloads(const std::vector<BinaryFilePayload>& payloads);

}  // namespace kelvora
