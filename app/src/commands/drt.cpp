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

#include "bridges/matlab_drt.h"
#include "commands/not_built.h"
#include "drt/drt_matrix_workbook.h"
#include "drt/drt_result_file.h"
#include "drt/native_drt.h"
#include "drt/native_drt_workbook.h"
#include "lib/json.h"
#include "shell/events.h"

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

// Answers the output path as it was sent.
kelvora::Result<std::string> export_native_drt_cmd(const ExportNativeDrtArgs& args) {
  if (kelvora::Status s = kelvora::drt::export_native_drt_workbook(args.output_path, args.results); !s)
    return kelvora::Err(s.error());
  return args.output_path;
}

// Refuses an empty request, tells the page the run is starting (before MATLAB is started), then
// runs the batch; the bridge sends the later events from this same thread.
kelvora::Result<kelvora::MatlabDrtRunResult> run_matlab_drt(const RunMatlabDrtArgs& args) {
  const kelvora::MatlabDrtRequest& req = args.req;
  if (req.spectra.empty()) return kelvora::Err("没有提供待分析的阻抗谱图。");
  const auto send = [](const kelvora::MatlabDrtProgress& p) {
    emit_event("matlab-drt-progress", kelvora::json::to_json(p));
  };
  const std::size_t total = req.spectra.size();
  send({0, total, "",
        "正在后台启动 MATLAB 引擎并加载 DRTtools（共 " + std::to_string(total) + " 张谱图）…"});
  return kelvora::bridges::run_matlab_drt_batch(kelvora::bridges::matlab_settings_from_request(req), req.spectra,
                                                req.output_dir, req.line_x_axis,
                                                req.logtau_breaks.value_or(std::vector<double>{-3.0, 0.0}), total,
                                                send);
}

// Every readable *_DRT.txt of the folder, in path order, labelled from its stem; files that do
// not read are skipped without a word.
kelvora::Result<std::string> export_workbook_from_drt_dir(const ExportWorkbookFromDrtDirArgs& args) {
  const kelvora::ExportFromDrtDirRequest& req = args.req;
  auto files = kelvora::drt::list_drt_result_files(req.drt_dir);
  if (!files) return kelvora::Err(files.error());
  std::vector<kelvora::MatlabDrtCurve> curves;
  for (const std::string& path : *files) {
    auto curve = kelvora::drt::read_drt_result_file(path, kelvora::drt::drt_result_file_label(path));
    if (curve) curves.push_back(std::move(curve).value());
  }
  if (curves.empty()) return kelvora::Err("所选目录中未找到有效的 *_DRT.txt 结果文件。");
  if (kelvora::Status s = kelvora::drt::export_drt_workbook(req.output_path, curves, req.line_x == "tau", req.logtau_breaks);
      !s)
    return kelvora::Err("XLSX 写入失败: " + s.error());
  return "已将 " + std::to_string(curves.size()) + " 条 DRT 曲线导出至 " + req.output_path;
}

}  // namespace nerovix::commands
