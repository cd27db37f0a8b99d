// Commands of the `drt` family: the native DRT, its workbook, the MATLAB DRT run and the workbook
// from a folder of DRT result files. Decoded-argument structs in decoding order; optional
// arguments are std::optional (none: the handler applies the default).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/records.h"
#include "lib/result.h"

namespace nerovix::commands {

struct ComputeNativeDrtArgs {
  std::vector<kelvora::SpectrumData> spectra;  // `spectra`
  std::optional<double> lambda_reg;            // `lambdaReg`
  std::optional<std::uint64_t> points_per_decade;  // `pointsPerDecade`: 15 when not given
  std::optional<bool> high_precision;          // `highPrecision`
  std::optional<std::uint32_t> inductance_mode;    // `inductanceMode`: 2 when not given
  std::optional<std::string> lambda_mode;      // `lambdaMode`: "manual" with a lambdaReg, else "batch_locked"
};

struct ExportNativeDrtArgs {
  std::string output_path;                        // `outputPath`
  std::vector<kelvora::NativeDrtResult> results;  // `results`
};

// `run_matlab_drt` sends "matlab-drt-progress" events (shell/events.h) while it runs.
struct RunMatlabDrtArgs {
  kelvora::MatlabDrtRequest req;  // `req`
};

struct ExportWorkbookFromDrtDirArgs {
  kelvora::ExportFromDrtDirRequest req;  // `req`
};

kelvora::Result<std::vector<kelvora::NativeDrtResult>> compute_native_drt_cmd(const ComputeNativeDrtArgs& args);
// The path written.
kelvora::Result<std::string> export_native_drt_cmd(const ExportNativeDrtArgs& args);
kelvora::Result<kelvora::MatlabDrtRunResult> run_matlab_drt(const RunMatlabDrtArgs& args);
// A one-line message naming the number of curves and the workbook.
kelvora::Result<std::string> export_workbook_from_drt_dir(const ExportWorkbookFromDrtDirArgs& args);

}  // namespace nerovix::commands
