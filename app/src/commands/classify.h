// Commands of the `classify` family: which workbench a dropped path belongs to.
#pragma once

#include <string>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"

namespace nerovix::commands {

// One classified path; JSON object with the fields in this order.
struct ClassifiedPath {
  std::string path;    // as the front end sent it
  std::string name;    // the last component, or the whole path when it has none
  std::string domain;  // "eis", "cc", "pulse", "project" or "unknown"
  bool operator==(const ClassifiedPath&) const = default;
};

struct ClassifyPathsArgs {
  std::vector<std::string> paths;  // `paths`
};

// One item per path, in the order of `paths`.
kelvora::Result<std::vector<ClassifiedPath>> classify_paths_cmd(const ClassifyPathsArgs& args);

}  // namespace nerovix::commands

namespace kelvora::json {
// JSON form of ClassifiedPath: {"path":…,"name":…,"domain":…}.
KELVORA_JSON_RECORD(nerovix::commands::ClassifiedPath, true);
}  // namespace kelvora::json
