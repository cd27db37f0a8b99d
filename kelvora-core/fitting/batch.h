// Batch fitting: many spectra, each with its own settings, fitted on scoped worker threads and
// reported in input order. Every spectrum is checked and fitted in isolation: an unexpected
// failure (an exception) inside one spectrum's work becomes that item's error text and never
// stops the batch.
//
// Scheduling: w = min(n, processors available) workers, consecutive chunks of ⌈n / w⌉ specs, one
// thread per chunk, each chunk worked in order into its own list; the lists are joined in chunk
// order. One spec is worked on the calling thread. Nothing is shared mutably between threads.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.h"
#include "lib/result.h"

namespace kelvora::fitting {

// Error of both entry points for an empty batch.
inline constexpr std::string_view kEmptyBatchText = "当前队列中没有可拟合的谱图。";
// Error text of an item whose work failed unexpectedly.
inline constexpr std::string_view kIsolatedItemText = "拟合任务发生内部异常，已安全隔离该谱图。";

// One model key for all spectra with the default settings (no splits, inductive points removed,
// no window or exclusions, default weighting, no overrides).
Result<BatchFitReport> fit_batch_shared(const std::vector<SpectrumData>& spectra, std::string_view model_key);

// One spec per spectrum; the report carries `summary_model_key` ("per_spectrum" for per-spectrum
// settings). Always a report for a non-empty batch.
Result<BatchFitReport> fit_batch_with_specs(const std::vector<BatchSpectrumSpec>& specs,
                                            std::string_view summary_model_key);

// The work of one spectrum: file stem and short label, quality report, and the fit.
BatchFitItem fit_batch_item(const BatchSpectrumSpec& spec);

// Counts (n_ok: status "ok", n_warn: "warn", n_failed: everything else, no fit included) and the
// label: "逐谱独立设置 (Per-Spectrum)" for exactly "per_spectrum", else the model's display name.
BatchFitReport build_batch_report(std::string_view summary_model_key, std::vector<BatchFitItem> items);

// The item of a spectrum whose work failed unexpectedly: file and label, the isolation error,
// no quality and no fit.
BatchFitItem isolated_batch_item(const BatchSpectrumSpec& spec);

// The scheduling with a given per-spectrum work and worker limit, for callers and tests that
// need them: runs `work` on every spec under the isolation guard and returns the items in input
// order. An exception outside the guard is rethrown on the calling thread after every worker
// has been joined.
using BatchWork = std::function<BatchFitItem(const BatchSpectrumSpec&)>;
std::vector<BatchFitItem> spawn_batch_chunks(const std::vector<BatchSpectrumSpec>& specs, std::size_t workers,
                                             const BatchWork& work);

}  // namespace kelvora::fitting
