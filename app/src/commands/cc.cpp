// Command family `cc`: constant-current curves.
//
// Each handler chains the kelvora-core `cc` module: a loader, then the stitcher; or the exporter.
// The arguments arrive decoded in the struct declared in cc.h; the returned value is encoded as
// JSON by the dispatcher, and an error text reaches the caller unchanged. The command's row in
// dispatch/table.cpp binds its keys. The handlers run on the blocking pool.
#include "commands/cc.h"

#include "cc/cc_export.h"
#include "cc/loaders.h"
#include "cc/stitch.h"
#include "commands/fs_util.h"

namespace nerovix::commands {

namespace {

// A load's own failure is answered unchanged; its segments are stitched in the order it gives them.
kelvora::Result<std::vector<kelvora::CCCurve>> stitch(kelvora::Result<std::vector<kelvora::CCSegment>> loaded) {
  if (!loaded) return kelvora::Err(loaded.error());
  return kelvora::assemble_cc_curves(*loaded);
}

}  // namespace

kelvora::Result<std::vector<kelvora::CCCurve>> load_cc_paths_cmd(const LoadCcPathsArgs& args) {
  return stitch(kelvora::load_cc_paths(args.paths));
}

kelvora::Result<std::vector<kelvora::CCCurve>> load_cc_folder_cmd(const LoadCcFolderArgs& args) {
  return stitch(kelvora::load_cc_folder(args.dir));
}

kelvora::Result<std::vector<kelvora::CCCurve>> load_cc_payloads_cmd(const LoadCcPayloadsArgs& args) {
  return stitch(kelvora::load_cc_payloads(args.files));
}

// The exporter applies the defaults of the optional numbers; paths travel as valid UTF-8 text.
kelvora::Result<std::vector<std::string>> export_cc_curves_cmd(const ExportCcCurvesArgs& args) {
  auto written = kelvora::export_cc_curves(args.output_path, args.curves, args.fmt, args.current_ma,
                                           args.active_mass_mg, args.dqdv_step_v);
  if (!written) return kelvora::Err(written.error());
  std::vector<std::string> paths;
  paths.reserve(written->size());
  for (const std::string& p : *written) paths.push_back(to_valid_utf8(p));
  return paths;
}

}  // namespace nerovix::commands
