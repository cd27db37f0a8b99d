// Command family `cc`: constant-current curves.
//
// To wire a command's work: replace the body of its handler below with the call into the
// kelvora-core `cc` module. The arguments arrive decoded in the struct declared in cc.h, optional
// ones as std::optional (apply the default here); the returned value is encoded as JSON by the
// dispatcher, and an error text reaches the caller unchanged. The command's row in
// dispatch/table.cpp already binds its keys. The handlers run on the blocking pool.
#include "commands/cc.h"

#include "commands/not_built.h"

namespace nerovix::commands {

namespace {
constexpr const char* kCc = "constant-current curves";
}  // namespace

kelvora::Result<std::vector<kelvora::CCCurve>> load_cc_paths_cmd(const LoadCcPathsArgs&) {
  return not_built("load_cc_paths_cmd", kCc);
}

kelvora::Result<std::vector<kelvora::CCCurve>> load_cc_folder_cmd(const LoadCcFolderArgs&) {
  return not_built("load_cc_folder_cmd", kCc);
}

kelvora::Result<std::vector<kelvora::CCCurve>> load_cc_payloads_cmd(const LoadCcPayloadsArgs&) {
  return not_built("load_cc_payloads_cmd", kCc);
}

kelvora::Result<std::vector<std::string>> export_cc_curves_cmd(const ExportCcCurvesArgs&) {
  return not_built("export_cc_curves_cmd", "the constant-current export");
}

}  // namespace nerovix::commands
