// Command family `drt`: native DRT, its workbook, the MATLAB DRT run, workbooks from DRT folders.
//
// To wire a command's work: replace the body of its handler below with the call into its
// kelvora-core module. The arguments arrive decoded in the struct declared in drt.h, optional
// ones as std::optional (apply the default here); the returned value is encoded as JSON by the
// dispatcher, and an error text reaches the caller unchanged. The command's row in
// dispatch/table.cpp already binds its keys. The handlers run on the blocking pool, so they may
// block; `run_matlab_drt` reports progress with nerovix::emit_event (shell/events.h).
#include "commands/drt.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "commands/not_built.h"
#include "drt/native_drt.h"

namespace nerovix::commands {

kelvora::Result<std::vector<kelvora::NativeDrtResult>> compute_native_drt_cmd(const ComputeNativeDrtArgs& args) {
  kelvora::drt::NativeDrtOptions options;
  // λ mode: as sent (with lambdaReg as sent); else "manual" with lambdaReg; else one GCV λ for the batch.
  if (args.lambda_mode) {
    options.lambda_mode = args.lambda_mode;
    options.lambda_reg = args.lambda_reg;
  } else if (args.lambda_reg) {
    options.lambda_mode = "manual";
    options.lambda_reg = args.lambda_reg;
  } else {
    options.lambda_mode = "batch_locked";
  }
  // The solver clamps the density to 10…80 per decade, so a larger request saturates.
  options.points_per_decade = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(args.points_per_decade.value_or(15), std::numeric_limits<std::uint32_t>::max()));
  options.high_precision = args.high_precision.value_or(false);
  options.fwhm_coeff = 0.5;
  options.inductance_mode = args.inductance_mode.value_or(2);
  return kelvora::drt::compute_native_drt_batch(args.spectra, options);
}

kelvora::Result<std::string> export_native_drt_cmd(const ExportNativeDrtArgs&) {
  return not_built("export_native_drt_cmd", "the native DRT workbook");
}

kelvora::Result<kelvora::MatlabDrtRunResult> run_matlab_drt(const RunMatlabDrtArgs&) {
  return not_built("run_matlab_drt", "the MATLAB DRT bridge");
}

kelvora::Result<std::string> export_workbook_from_drt_dir(const ExportWorkbookFromDrtDirArgs&) {
  return not_built("export_workbook_from_drt_dir", "the DRT result workbook");
}

}  // namespace nerovix::commands
