// Command family `drt`: native DRT, its workbook, the MATLAB DRT run, workbooks from DRT folders.
//
// To wire a command's work: replace the body of its handler below with the call into its
// kelvora-core module. The arguments arrive decoded in the struct declared in drt.h, optional
// ones as std::optional (apply the default here); the returned value is encoded as JSON by the
// dispatcher, and an error text reaches the caller unchanged. The command's row in
// dispatch/table.cpp already binds its keys. The handlers run on the blocking pool, so they may
// block; `run_matlab_drt` reports progress with nerovix::emit_event (shell/events.h).
#include "commands/drt.h"

#include "commands/not_built.h"

namespace nerovix::commands {

kelvora::Result<std::vector<kelvora::NativeDrtResult>> compute_native_drt_cmd(const ComputeNativeDrtArgs&) {
  return not_built("compute_native_drt_cmd", "the native DRT solver");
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
