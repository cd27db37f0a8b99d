// Constant-current curves: a folder-sized load (200 CP files × 10,000 samples read, stitched and
// encoded as the command's JSON answer) and dQ/dV over a million points.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cc/dqdv.h"
#include "cc/loaders.h"
#include "cc/stitch.h"
#include "cc/tests/cc_fixtures.h"
#include "lib/json.h"

namespace {

namespace fs = std::filesystem;

// 20 samples × 10 charge segments of 10,000 samples each, written once per run.
class CpFolder {
 public:
  static constexpr int kFiles = 200;
  static constexpr int kSamples = 10000;

  // If the temporary folder can't be made, dir_ and paths_ stay empty, and the destructor then has
  // nothing to remove.
  CpFolder() {
    std::string tmpl = (fs::temp_directory_path() / "nerovix-cc-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return;
    dir_ = tmpl;
    for (int f = 0; f < kFiles; ++f) {
      // File 37 is sample 3, step 7: it starts at 3.7 V and is named L_S3_CC_3P17V.bin. Adding 10
      // to the step keeps two digits in each name (3P10 to 3P19).
      const int sample = f / 10, step = f % 10;
      const float from = 3.0f + 0.1f * static_cast<float>(step);
      const std::string name = "L_S" + std::to_string(sample) + "_CC_3P" + std::to_string(10 + step) + "V.bin";
      // The ramp's increment is 0.1 / 10,000 V per sample, so a segment covers about 0.1 V and
      // ends where the next step of the same sample starts.
      const std::string bytes = kelvora::testing::make_cp(
          {.samples = kelvora::testing::ramp(kSamples, from, 0.1f / kSamples), .interval_s = 0.5f, .sign = -1});
      // The stream is a temporary: it is flushed and closed at the end of this statement, before
      // the path is listed.
      std::ofstream((dir_ / name).string(), std::ios::binary) << bytes;
      paths_.push_back((dir_ / name).string());
    }
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~CpFolder() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  const std::vector<std::string>& paths() const { return paths_; }
  std::string dir() const { return dir_.string(); }

 private:
  fs::path dir_;
  std::vector<std::string> paths_;
};

// One folder serves the load, stitch and encode benchmarks; it is written on the first call and
// removed at program exit.
const CpFolder& folder() {
  static const CpFolder f;
  return f;
}

void BM_LoadStitchEncode200CpFiles(benchmark::State& state) {
  // Fetched before the loop so that writing the 200 files is not timed.
  const CpFolder& f = folder();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto segments = kelvora::load_cc_folder(f.dir());
    if (!segments) {
      state.SkipWithError(segments.error().c_str());
      // A range-for benchmark loop must be left explicitly after SkipWithError; returning also
      // keeps the failed result from being dereferenced below.
      return;
    }
    auto curves = kelvora::assemble_cc_curves(*segments);
    if (!curves) {
      state.SkipWithError(curves.error().c_str());
      return;
    }
    auto text = kelvora::json::encode(*curves);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
  // One iteration counts 200 × 10,000 = 2 million samples.
  state.SetItemsProcessed(state.iterations() * CpFolder::kFiles * CpFolder::kSamples);
}
BENCHMARK(BM_LoadStitchEncode200CpFiles)->Unit(benchmark::kMillisecond);

// The three stages alone, to see where the time goes.
void BM_Stage_Load(benchmark::State& state) {
  // Takes the list of paths instead of the folder, so finding the files is not part of this stage.
  for (auto _ : state) benchmark::DoNotOptimize(kelvora::load_cc_paths(folder().paths()));
}
BENCHMARK(BM_Stage_Load)->Unit(benchmark::kMillisecond);

void BM_Stage_Stitch(benchmark::State& state) {
  const auto segments = kelvora::load_cc_paths(folder().paths());
  for (auto _ : state) benchmark::DoNotOptimize(kelvora::assemble_cc_curves(*segments));
}
BENCHMARK(BM_Stage_Stitch)->Unit(benchmark::kMillisecond);

// Loading and stitching run once, before the loop, so that only the encoding is timed.
void BM_Stage_Encode(benchmark::State& state) {
  const auto curves = kelvora::assemble_cc_curves(*kelvora::load_cc_paths(folder().paths()));
  for (auto _ : state) benchmark::DoNotOptimize(kelvora::json::encode(*curves));
}
BENCHMARK(BM_Stage_Encode)->Unit(benchmark::kMillisecond);

void BM_Dqdv1MPoints(benchmark::State& state) {
  // A charge curve with a plateau-shaped potential and some sample noise, 1 s per point.
  kelvora::CCCurve c;
  c.mode = "charge";
  const std::size_t n = 1000000;
  c.voltage_v.resize(n);
  c.total_time_s.resize(n);
  c.segment_index.assign(n, 1);
  // The potential runs from about 2.9 V to 3.7 V. The sine is a fixed ripple, the same on each
  // run; it changes by up to about 0.00028 V per sample against a trend of at most 0.0000026 V, so
  // neighbouring voltages often fall although the curve rises overall.
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / n;
    c.voltage_v[i] = 3.0 + 0.6 * x + 0.1 * std::tanh(20 * (x - 0.5)) + 0.0004 * std::sin(0.7 * i);
    c.total_time_s[i] = static_cast<double>(i);
  }
  std::size_t points = 0;
  for (auto _ : state) {
    auto p = kelvora::compute_dqdv(c, 1.0, 5.0, 0.005);
    points = p.size();
    benchmark::DoNotOptimize(p);
  }
  state.counters["dqdv_points"] = static_cast<double>(points);
}
BENCHMARK(BM_Dqdv1MPoints)->Unit(benchmark::kMillisecond);

}  // namespace
