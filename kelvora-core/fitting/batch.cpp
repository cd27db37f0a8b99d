/*
 * Fits a list of spectra in parallel and condenses the outcomes into one report. The shared-model
 * entry point turns its input into specs and joins the per-spectrum path, which cuts the specs
 * into consecutive chunks, runs one thread per chunk and then strings the chunk lists together, so
 * input order is kept without sorting or locks. Errors are caught at two levels: around each
 * spectrum, where they become an item, and around each chunk, where they are carried back to the
 * calling thread.
 */
#include "fitting/batch.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "circuits/model_catalog.h"
#include "drt/native_drt.h"
#include "drt/short_label.h"
#include "eis_import/sweeps.h"
#include "eis_import/quality.h"
#include "fitting/export.h"
#include "fitting/fit_spectrum.h"

namespace kelvora::fitting {

namespace {

// Written by one worker alone and read by the caller after the join, so it needs no lock.
struct ChunkOutcome {
  std::vector<BatchFitItem> items;
  std::exception_ptr failure;  // a failure outside the per-spectrum guard
};

BatchFitItem guarded_item(const BatchSpectrumSpec& spec, const BatchWork& work) {
  try {
    return work(spec);
  } catch (...) {
    // This can throw as well, for instance when memory runs out; the exception then leaves the
    // guard and is caught by the worker.
    return isolated_batch_item(spec);
  }
}

// The body of one worker: its chunk [begin, end) in order into its own list.
void batch_fit_worker(const std::vector<BatchSpectrumSpec>& specs, std::size_t begin, std::size_t end,
                      const BatchWork& work, ChunkOutcome& out) noexcept {
  // An exception escaping a thread's function would terminate the process, so it is stored for the
  // caller instead.
  try {
    out.items.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) out.items.push_back(guarded_item(specs[i], work));
  } catch (...) {
    out.failure = std::current_exception();
  }
}

// Joins the chunks' lists in chunk order; the first failure outside the guards is rethrown.
std::vector<BatchFitItem> collect_batch_results(std::vector<ChunkOutcome>& chunks) {
  std::size_t total = 0;
  for (const ChunkOutcome& c : chunks) {
    // First means first in chunk order, not in time. The items of all chunks are dropped in that
    // case.
    if (c.failure) std::rethrow_exception(c.failure);
    total += c.items.size();
  }
  std::vector<BatchFitItem> items;
  items.reserve(total);
  for (ChunkOutcome& c : chunks) {
    for (BatchFitItem& item : c.items) items.push_back(std::move(item));
  }
  return items;
}

std::string item_file(const BatchSpectrumSpec& spec) {
  return spectrum_file_stem(spec.spectrum.metadata.file_path).value_or("unknown");
}

}  // namespace

BatchFitItem isolated_batch_item(const BatchSpectrumSpec& spec) {
  BatchFitItem item;
  item.file = item_file(spec);
  // Built the same way as in fit_batch_item, so a failed spectrum carries the label it would have
  // had.
  item.label = drt::short_spectrum_label(item.file) + sweep_label_suffix(spec.spectrum.metadata);
  item.error = std::string(kIsolatedItemText);
  return item;
}

BatchFitItem fit_batch_item(const BatchSpectrumSpec& spec) {
  BatchFitItem item;
  item.file = item_file(spec);
  item.label = drt::short_spectrum_label(item.file) + sweep_label_suffix(spec.spectrum.metadata);
  item.quality = assess_spectrum_quality(spec.spectrum);
  std::optional<FitOverrides> overrides;
  // Overrides are passed only if at least one list has entries; otherwise the fit receives none at
  // all, not an empty set.
  if (!spec.initial_guesses.empty() || !spec.fixed_params.empty())
    overrides = FitOverrides{spec.fixed_params, spec.initial_guesses};
  const FitWindow window{spec.f_min_hz, spec.f_max_hz, spec.excluded_indices};
  item.fit = fit_spectrum(spec.spectrum, spec.model_key, spec.manual_splits, spec.remove_inductive, window,
                          spec.weighting, overrides);
  item.z_real_ohm = spec.spectrum.z_real_ohm;
  item.z_imag_ohm = spec.spectrum.z_imag_ohm;
  return item;
}

BatchFitReport build_batch_report(std::string_view summary_model_key, std::vector<BatchFitItem> items) {
  BatchFitReport report;
  report.model_key = std::string(summary_model_key);
  report.model_label = summary_model_key == "per_spectrum" ? std::string("逐谱独立设置 (Per-Spectrum)")
                                                           : circuits::model_display_name(summary_model_key);
  for (const BatchFitItem& item : items) {
    if (item.fit && item.fit->status == "ok") ++report.n_ok;
    else if (item.fit && item.fit->status == "warn") ++report.n_warn;
    else ++report.n_failed;
  }
  // Must be read before the next line moves the list away.
  report.n_total = items.size();
  report.items = std::move(items);
  return report;
}

std::vector<BatchFitItem> spawn_batch_chunks(const std::vector<BatchSpectrumSpec>& specs, std::size_t workers,
                                             const BatchWork& work) {
  const std::size_t n = specs.size();
  if (n == 0) return {};
  // Skips thread creation for a single spectrum but keeps the guard.
  if (n == 1) return {guarded_item(specs[0], work)};
  // A worker limit of 0 is raised to 1, which also keeps the division below defined.
  const std::size_t w = std::max<std::size_t>(1, std::min(n, workers));
  // Both divisions round up. Ten specs on four workers give chunks of 3, 3, 3 and 1; five specs on
  // four give chunks of 2, 2 and 1, so fewer threads than workers may run.
  const std::size_t chunk = (n + w - 1) / w;
  const std::size_t n_chunks = (n + chunk - 1) / chunk;
  // Sized in full before any thread starts: workers hold references to its elements, which a later
  // resize would invalidate.
  std::vector<ChunkOutcome> chunks(n_chunks);
  {
    // jthread joins on destruction, so the end of this block waits for the workers before their
    // results are read.
    std::vector<std::jthread> threads;
    threads.reserve(n_chunks);
    for (std::size_t c = 0; c < n_chunks; ++c) {
      const std::size_t begin = c * chunk, end = std::min(n, begin + chunk);
      try {
        // c, begin and end are captured by value because they change or vanish with each turn of
        // the loop; the references outlive the threads.
        threads.emplace_back([&specs, &work, &chunks, c, begin, end] {
          batch_fit_worker(specs, begin, end, work, chunks[c]);
        });
      } catch (const std::system_error&) {
        // No thread to be had: this chunk is worked on the calling thread.
        batch_fit_worker(specs, begin, end, work, chunks[c]);
      }
    }
  }  // every worker joined here
  return collect_batch_results(chunks);
}

Result<BatchFitReport> fit_batch_with_specs(const std::vector<BatchSpectrumSpec>& specs,
                                            std::string_view summary_model_key) {
  if (specs.empty()) return Err(std::string(kEmptyBatchText));
  return build_batch_report(summary_model_key, spawn_batch_chunks(specs, drt::available_processors(), fit_batch_item));
}

Result<BatchFitReport> fit_batch_shared(const std::vector<SpectrumData>& spectra, std::string_view model_key) {
  if (spectra.empty()) return Err(std::string(kEmptyBatchText));
  // Each spec holds its own copy of the spectrum; fields not set here keep their defaults.
  std::vector<BatchSpectrumSpec> specs(spectra.size());
  for (std::size_t i = 0; i < spectra.size(); ++i) {
    specs[i].spectrum = spectra[i];
    specs[i].model_key = std::string(model_key);
  }
  return fit_batch_with_specs(specs, model_key);
}

}  // namespace kelvora::fitting
