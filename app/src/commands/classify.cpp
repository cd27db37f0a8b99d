// Command family `classify`: classification of dropped paths.
//
// To wire the work: replace the body of `classify_paths_cmd` below. The arguments arrive decoded
// in the struct declared in classify.h; the returned list is encoded as JSON by the dispatcher
// (fields `path`, `name`, `domain`). The command's row in dispatch/table.cpp already binds its key.
#include "commands/classify.h"

#include "commands/not_built.h"
#include "lib/json_schema.h"

namespace nerovix::commands {

kelvora::Result<std::vector<ClassifiedPath>> classify_paths_cmd(const ClassifyPathsArgs&) {
  return not_built("classify_paths_cmd", "path classification");
}

}  // namespace nerovix::commands

namespace kelvora::json {
namespace {
const Schema<nerovix::commands::ClassifiedPath>& classified_path_schema() {
  using nerovix::commands::ClassifiedPath;
  static const Schema<ClassifiedPath> s("ClassifiedPath", {
      field<&ClassifiedPath::path, PathCodec>("path"),
      field<&ClassifiedPath::name, PathCodec>("name"),
      field<&ClassifiedPath::domain>("domain"),
  });
  return s;
}
}  // namespace
KELVORA_JSON_RECORD_SCHEMA(nerovix::commands::ClassifiedPath, classified_path_schema)
}  // namespace kelvora::json
