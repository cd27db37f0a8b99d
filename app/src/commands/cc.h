// Commands of the `cc` family: constant-current curves (load from paths, a folder or bytes, and
// export). Decoded-argument structs in decoding order; optional arguments are std::optional
// (none: the handler applies the default).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/records.h"
#include "lib/result.h"

namespace nerovix::commands {

struct LoadCcPathsArgs {
  std::vector<std::string> paths;  // `paths`
};

struct LoadCcFolderArgs {
  std::string dir;  // `dir`
};

struct LoadCcPayloadsArgs {
  std::vector<kelvora::BinaryFilePayload> files;  // `files`
};

struct ExportCcCurvesArgs {
  std::string output_path;              // `outputPath`
  std::vector<kelvora::CCCurve> curves;  // `curves`
  std::string fmt;                      // `fmt`
  std::optional<double> current_ma;      // `currentMa`
  std::optional<double> active_mass_mg;  // `activeMassMg`
  std::optional<double> dqdv_step_v;     // `dqdvStepV`
};

kelvora::Result<std::vector<kelvora::CCCurve>> load_cc_paths_cmd(const LoadCcPathsArgs& args);
kelvora::Result<std::vector<kelvora::CCCurve>> load_cc_folder_cmd(const LoadCcFolderArgs& args);
kelvora::Result<std::vector<kelvora::CCCurve>> load_cc_payloads_cmd(const LoadCcPayloadsArgs& args);
// The paths written.
kelvora::Result<std::vector<std::string>> export_cc_curves_cmd(const ExportCcCurvesArgs& args);

}  // namespace nerovix::commands
