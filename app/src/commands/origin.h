// Commands of the `origin` family: OriginPro projects through the Python bridge scripts. Before
// each job the dispatcher looks up the bridge folder (commands/resources.h); a failed lookup
// answers its text and starts no job. Decoded-argument structs in decoding order; optional
// arguments are std::optional (none: the handler applies the default).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/values.h"
#include "lib/records.h"
#include "lib/result.h"

namespace nerovix::commands {

struct ExportEisOriginArgs {
  std::string output_path;                               // `outputPath`
  std::vector<kelvora::SpectrumData> spectra;            // `spectra`
  std::vector<std::optional<kelvora::FitOutcome>> fits;  // `fits`: one per spectrum, null for none
  std::optional<std::vector<kelvora::NativeDrtResult>> drt_results;  // `drtResults`
  std::optional<std::string> plot_font;                  // `plotFont`
  std::optional<std::string> style_preset;               // `stylePreset`
};

struct PreflightOriginArgs {};

// The pulse and kinetics exports: the payload goes to the bridge script unchanged.
struct ExportPayloadOriginArgs {
  std::string output_path;  // `outputPath`
  JsonText payload;         // `payload`: any JSON value, null included
};

// Each answers the project's path; `bridge_dir` holds the bridge scripts.
kelvora::Result<std::string> export_eis_origin_opju_cmd(const ExportEisOriginArgs& args,
                                                        const std::filesystem::path& bridge_dir);
kelvora::Result<std::string> export_pulse_origin_opju_cmd(const ExportPayloadOriginArgs& args,
                                                          const std::filesystem::path& bridge_dir);
kelvora::Result<std::string> export_kinetics_origin_opju_cmd(const ExportPayloadOriginArgs& args,
                                                             const std::filesystem::path& bridge_dir);
// Null when OriginPro, a suitable Python and the bridge scripts are usable; else advice text.
kelvora::Result<Null> preflight_origin_export_cmd(const PreflightOriginArgs& args,
                                                  const std::filesystem::path& bridge_dir);

}  // namespace nerovix::commands
