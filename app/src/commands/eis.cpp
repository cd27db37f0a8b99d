// Command family `eis`: spectrum import, inspection, Lin-KK, circuit fitting, EIS data export.
//
// To wire a command's work: replace the body of its handler below with the call into its
// kelvora-core module (e.g. `parse_file` → the spectrum loader). The arguments arrive decoded
// in the struct declared in eis.h, optional ones as std::optional (apply the default here); the
// returned value is encoded as JSON by the dispatcher, and an error text reaches the caller
// unchanged. Nothing else needs to change: the command's row in dispatch/table.cpp already binds
// its keys. The handlers run on the blocking pool, so they may block.
#include "commands/eis.h"

#include "commands/not_built.h"

namespace nerovix::commands {

namespace {
constexpr const char* kImport = "spectrum import";
constexpr const char* kQuality = "spectrum quality checks";
constexpr const char* kFitting = "circuit fitting";
}  // namespace

kelvora::Result<kelvora::SpectrumData> parse_file(const ParseFileArgs&) { return not_built("parse_file", kImport); }

kelvora::Result<std::vector<kelvora::SpectrumData>> parse_folder(const ParseFolderArgs&) {
  return not_built("parse_folder", kImport);
}

kelvora::Result<kelvora::SpectrumData> parse_eis_bytes_cmd(const ParseEisBytesArgs&) {
  return not_built("parse_eis_bytes_cmd", kImport);
}

kelvora::Result<kelvora::LinKkResult> run_lin_kk_cmd(const RunLinKkArgs&) {
  return not_built("run_lin_kk_cmd", "the Lin-KK test");
}

kelvora::Result<kelvora::SpectrumInspection> inspect_spectrum_data(const InspectSpectrumDataArgs&) {
  return not_built("inspect_spectrum_data", kQuality);
}

kelvora::Result<kelvora::FitOutcome> fit_spectrum_data(const FitSpectrumDataArgs&) {
  return not_built("fit_spectrum_data", kFitting);
}

kelvora::Result<kelvora::BatchFitReport> fit_batch_spectra_cmd(const FitBatchSpectraArgs&) {
  return not_built("fit_batch_spectra_cmd", kFitting);
}

kelvora::Result<kelvora::BatchFitReport> fit_batch_with_specs_cmd(const FitBatchWithSpecsArgs&) {
  return not_built("fit_batch_with_specs_cmd", kFitting);
}

kelvora::Result<std::vector<std::string>> export_eis_data_cmd(const ExportEisDataArgs&) {
  return not_built("export_eis_data_cmd", "the EIS data export");
}

}  // namespace nerovix::commands
