// Start vectors of the six built-in models, read off the shape of the measured spectrum: where the
// arcs lie (arc segmentation), how wide they are, where the low-frequency tail begins and, for the
// double-arc model, where the native DRT puts its peaks. Every vector is in the model's fit order;
// values are not clamped here (the fit core clamps each start into the bounds).
//
// The RQ-type builders and the DRT builder work on a copy ordered from the highest to the lowest
// frequency, so a spectrum stored in either direction gives the same starts.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "circuits/model_catalog.h"
#include "lib/records.h"

namespace kelvora::fitting {

using StartVectors = std::vector<std::vector<double>>;

// The spectrum ordered from the highest to the lowest frequency (only when it has more than one point
// and its first frequency is below its last; otherwise a plain copy), |Z| and phase recomputed.
// `splits` are re-expressed in the new order (indices ≥ n unchanged) and sorted; without reordering
// they are copied as given.
struct DescendingView {
  SpectrumData spectrum;
  std::vector<std::size_t> splits;
};
DescendingView descending_frequency_view(const SpectrumData& spectrum, std::span<const std::size_t> splits);

// CPE exponent from the log-log slope of −Z″ over f in points k−3 … k+3 (not before point 1),
// limited to [0.4, 1]; 0.85 when there are too few points.
double local_cpe_exponent(const SpectrumData& view, std::size_t k);

// [Rs, CPE_T, CPE_P, Rct, Wo_R, Wo_T, Wo_P] from a single-arc segmentation.
std::vector<double> single_arc_base_guess(const SpectrumData& spectrum, std::span<const std::size_t> splits);

// Base and its four factor-row variants, plus a copy with CPE_P = 0.85 when the estimate is below 0.65.
StartVectors guess_single_arc_initial(const SpectrumData& spectrum, std::span<const std::size_t> splits);
// One vector each; the caller expands them with the model's factor rows.
std::vector<double> guess_double_arc_initial(const SpectrumData& spectrum, std::span<const std::size_t> splits);
std::vector<double> guess_blocking_initial(const SpectrumData& spectrum, std::span<const std::size_t> splits);
std::vector<double> guess_inductive_double_initial(const SpectrumData& spectrum,
                                                   std::span<const std::size_t> splits);
// Four vectors (one fixed vector for an empty spectrum); the spectrum is read in stored order.
StartVectors guess_tlm_blocking_initial(const SpectrumData& spectrum);
StartVectors guess_tlm_faradaic_initial(const SpectrumData& spectrum);

// The factor rows of a model (empty for models that are not expanded).
const StartVectors& initial_guess_factor_rows(circuits::BuiltinModel model);
// The base followed by the base multiplied element-wise by each row.
StartVectors expand_initial_guesses(const std::vector<double>& base, const StartVectors& rows);

// A double-arc start placed by the native DRT (λ = 1e-4, no inductance handling) of the descending
// view: none for fewer than 10 points, a failed DRT or no peak.
std::optional<std::vector<double>> guess_double_arc_from_drt(const SpectrumData& spectrum);

// Starts read off the apexes of −Z″ (descending view, smoothed over three points): each arc's time
// constant from its apex frequency, its resistance from the chord (apex Z′ twice removed from the arc's
// foot), its exponent from the depression (−Z″_apex = (R/2)·tan(nπ/4)), and the diffusion below the
// last arc mirrored about the valley that ends it. They do not depend on where the spectrum's real part
// peaks, so they hold where a diffusion or blocking tail misleads the segmentation-based starts.
// None when the spectrum does not show the arc(s).
std::optional<std::vector<double>> single_arc_apex_start(const SpectrumData& spectrum);
std::optional<std::vector<double>> double_arc_apex_start(const SpectrumData& spectrum);
// Blocking-model starts that do not need the arc's apex (the blocking capacitor often rises before the
// arc closes): the arc placed on each inner decade of the sweep, its resistance from the low-frequency
// real part, the blocking capacitor read off the low-frequency end. Empty below 7 points.
StartVectors blocking_decade_starts(const SpectrumData& spectrum);

}  // namespace kelvora::fitting
