// Command family `origin`: OriginPro projects through the Python bridge scripts. The dispatcher
// has already found the bridge folder; each body hands its arguments to the bridge module
// (kelvora-core/bridges/origin_export.h) with the process's own surroundings and answers the
// project's path in display form. Error and advice texts pass through unchanged.
#include "commands/origin.h"

#include "bridges/origin_bridge.h"
#include "bridges/origin_export.h"
#include "commands/resources.h"
#include "lib/json.h"

namespace nerovix::commands {

namespace {

namespace bridges = kelvora::bridges;

kelvora::Result<std::string> answer_path(const kelvora::Result<std::filesystem::path>& r) {
  if (!r) return kelvora::Err(r.error());
  return display_path(*r);
}

// The payload the dispatcher kept as compact JSON, read back into one value.
kelvora::Result<kelvora::json::Value> payload_value(const JsonText& payload, const char* serialise_error) {
  kelvora::Result<kelvora::json::Value> v = kelvora::json::parse(payload.text);
  if (!v) return kelvora::Err(serialise_error + v.error());
  return v;
}

}  // namespace

kelvora::Result<std::string> export_eis_origin_opju_cmd(const ExportEisOriginArgs& args,
                                                        const std::filesystem::path& bridge_dir) {
  static const std::vector<kelvora::NativeDrtResult> kNone;
  return answer_path(bridges::export_eis_origin(bridge_dir, args.output_path, args.spectra, args.fits,
                                                args.drt_results ? *args.drt_results : kNone, args.plot_font,
                                                args.style_preset, bridges::OriginEnv::from_process()));
}

kelvora::Result<std::string> export_pulse_origin_opju_cmd(const ExportPayloadOriginArgs& args,
                                                          const std::filesystem::path& bridge_dir) {
  kelvora::Result<kelvora::json::Value> payload = payload_value(args.payload, "序列化 GITT/DCR Origin 导出数据失败: ");
  if (!payload) return kelvora::Err(payload.error());
  return answer_path(
      bridges::export_pulse_origin(bridge_dir, args.output_path, *payload, bridges::OriginEnv::from_process()));
}

kelvora::Result<std::string> export_kinetics_origin_opju_cmd(const ExportPayloadOriginArgs& args,
                                                             const std::filesystem::path& bridge_dir) {
  kelvora::Result<kelvora::json::Value> payload =
      payload_value(args.payload, "序列化循环与动力学 Origin 导出数据失败: ");
  if (!payload) return kelvora::Err(payload.error());
  return answer_path(
      bridges::export_kinetics_origin(bridge_dir, args.output_path, *payload, bridges::OriginEnv::from_process()));
}

kelvora::Result<Null> preflight_origin_export_cmd(const PreflightOriginArgs&, const std::filesystem::path& bridge_dir) {
  if (std::optional<std::string> advice =
          bridges::preflight_origin_export(bridge_dir, bridges::OriginEnv::from_process())) {
    return kelvora::Err(*advice);
  }
  return Null{};
}

}  // namespace nerovix::commands
