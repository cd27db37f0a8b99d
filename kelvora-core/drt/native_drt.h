// Native distribution of relaxation times (DRT): Tikhonov-regularised non-negative least
// squares on Gaussian basis functions in ln τ (after Wan, Saccoccio, Chen & Ciucci 2015),
// with λ chosen manually, by GCV or by the L-curve, for one spectrum or a batch.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drt/native_drt_options.h"
#include "lib/records.h"
#include "lib/result.h"

namespace kelvora::drt {

// (lower, upper) in log10 τ (τ in s): one output grid shared by all spectra of a batch.
using TauRange = std::pair<double, double>;

// One spectrum. A batch lock mode runs the batch on this spectrum alone; otherwise the
// spectrum is solved on its own grid.
Result<NativeDrtResult> compute_native_drt(const SpectrumData& spectrum, const NativeDrtOptions& options);

// Many spectra on one τ grid, optionally with one λ for all ("batch_locked"): one result per
// spectrum in input order, or the first failing spectrum's error text. Runs on worker threads.
Result<std::vector<NativeDrtResult>> compute_native_drt_batch(const std::vector<SpectrumData>& spectra,
                                                              const NativeDrtOptions& options);

// Solves every spectrum (on scoped worker threads when there is more than one); a given override
// replaces `lambda_source`, respectively `selection_warning`, of every result.
Result<std::vector<NativeDrtResult>> solve_native_drt_parallel(const std::vector<SpectrumData>& spectra,
                                                               const NativeDrtOptions& options,
                                                               std::optional<TauRange> batch_range,
                                                               const std::optional<std::string>& source_override,
                                                               const std::optional<std::string>& warning_override);

// The DRT of one spectrum: data selection, normal system, λ selection, output grid, model
// impedance, relative residual and peaks.
Result<NativeDrtResult> solve_native_drt(const SpectrumData& spectrum, const NativeDrtOptions& options,
                                         std::optional<TauRange> batch_range);

// The τ range shared by a batch: the outermost half-decade-snapped ends over every spectrum's
// usable points; none when no spectrum has a usable point.
std::optional<TauRange> batch_tau_range(const std::vector<SpectrumData>& spectra, std::uint32_t inductance_mode);

// One λ for a whole batch from the log10 λ of the spectra's stable interior GCV optima: their
// median clamped to [1e-5, 1] ("batch_locked_gcv", with a warning naming s/n when some spectra
// had none), or 0.001 ("batch_locked_default") when no spectrum had one.
struct BatchLock {
  double lambda = 0.001;
  std::string source;
  std::optional<std::string> warning;
};
BatchLock batch_lock_lambda(std::vector<double> log10_optima, std::size_t spectrum_count);

// The first result's log10 τ grid clipped (±1e-6) to the union of all valid windows; the whole
// grid when fewer than 2 points remain or no window is valid; empty without results.
std::vector<double> union_valid_tau_grid(const std::vector<NativeDrtResult>& results);

// Relative RMS residual of a model against data, |Z| floored at 1e-6 Ω:
// √(Σ_i ((ΔZ'_i/|Z|_i)² + (ΔZ''_i/|Z|_i)²) / (2n)), as a fraction (not percent).
Result<double> native_drt_relative_rms(const std::vector<double>& z_real_ohm, const std::vector<double>& z_imag_ohm,
                                       const std::vector<double>& model_real_ohm,
                                       const std::vector<double>& model_imag_ohm);

// True for the batch lock modes "locked", "batch_locked", "batch-locked" (trimmed, ASCII
// case-insensitive).
bool is_lock_mode(const std::optional<std::string>& lambda_mode);

// The label of a result: the short label of the file stem of `file_path`, "spectrum" without one.
std::string drt_file_label(const std::string& file_path);

// The number of processors available to this process (4 when it cannot be told).
std::size_t available_processors();

}  // namespace kelvora::drt
