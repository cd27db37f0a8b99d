// Which points of a spectrum take part in a fit: non-finite points, the inductive run at the
// high-frequency end, the frequency window and the user's manual exclusions. Each kind of removal that
// removed something leaves one sentence for the fit outcome's `preprocess_actions`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/records.h"

namespace kelvora::fitting {

// Frequency window and manual exclusions of one fit. A bound is used only when it is a finite number
// greater than 0; exclusions are point indices into the spectrum as stored (0-based).
struct FitWindow {
  std::optional<double> f_min_hz;
  std::optional<double> f_max_hz;
  std::optional<std::vector<std::size_t>> excluded_indices;
};

struct PreprocessResult {
  std::vector<std::uint8_t> mask;    // one per point: 1 kept, 0 dropped
  std::vector<std::string> actions;  // one text per removal that removed at least one point, in order
};

// Point count of a spectrum: the shortest of freq_hz, z_real_ohm and z_imag_ohm.
std::size_t spectrum_point_count(const SpectrumData& spectrum);

// 1. non-finite points (f ≤ 0 counts as non-finite), and — when the model has no inductor and
//    `remove_inductive` is set — the leading inductive run (drop_inductive_and_sort);
// 2. points outside [f_min_hz, f_max_hz] (a point on a bound stays);
// 3. the manual exclusions (indices ≥ n ignored, repeats counted once).
// Pure; never fails.
PreprocessResult preprocess_spectrum(const SpectrumData& spectrum, bool model_has_inductor, bool remove_inductive,
                                     const FitWindow& window);

// Drops the non-finite points, then walks the points from the highest frequency down (stored order
// unless the sweep rises, in which case by falling frequency) and drops the leading run of points with
// Z″ > 0, stopping at the first point with Z″ ≤ 0. The spectrum itself is never reordered.
PreprocessResult drop_inductive_and_sort(const SpectrumData& spectrum);

}  // namespace kelvora::fitting
