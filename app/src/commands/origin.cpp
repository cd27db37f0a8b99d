// Command family `origin`: OriginPro projects through the Python bridge scripts.
//
// To wire a command's work: replace the body of its handler below with the call into the bridge
// module. The arguments arrive decoded in the struct declared in origin.h (optional ones as
// std::optional: apply the default here), together with the bridge folder the dispatcher found;
// the returned value is encoded as JSON by the dispatcher, and an error text reaches the caller
// unchanged. The command's row in dispatch/table.cpp already binds its keys. The handlers run on
// the blocking pool, so they may start and wait for child processes.
#include "commands/origin.h"

#include "commands/not_built.h"

namespace nerovix::commands {

namespace {
constexpr const char* kBridge = "the OriginPro bridge";
}  // namespace

kelvora::Result<std::string> export_eis_origin_opju_cmd(const ExportEisOriginArgs&, const std::filesystem::path&) {
  return not_built("export_eis_origin_opju_cmd", kBridge);
}

kelvora::Result<std::string> export_pulse_origin_opju_cmd(const ExportPayloadOriginArgs&,
                                                          const std::filesystem::path&) {
  return not_built("export_pulse_origin_opju_cmd", kBridge);
}

kelvora::Result<std::string> export_kinetics_origin_opju_cmd(const ExportPayloadOriginArgs&,
                                                             const std::filesystem::path&) {
  return not_built("export_kinetics_origin_opju_cmd", kBridge);
}

kelvora::Result<Null> preflight_origin_export_cmd(const PreflightOriginArgs&, const std::filesystem::path&) {
  return not_built("preflight_origin_export_cmd", kBridge);
}

}  // namespace nerovix::commands
