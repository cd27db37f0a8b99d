// Arc segmentation of an impedance spectrum: the top of each arc of −Z″ and where it ends, for
// one arc ("single") or two ("double"), with optional manual splits and peak hints.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/records.h"

namespace kelvora {

// Modes: "auto" (two arcs when two tops are found), "single", "double"; any other text resolves
// like "auto" without the dominant-peak fallback. Index arguments and results are positions in
// the spectrum's own order (a rising sweep is worked on in falling order and translated back).
// Never fails.
SegmentationSummary segment_spectrum(const SpectrumData& spectrum, std::string_view mode,
                                     std::optional<std::size_t> split_1 = std::nullopt,
                                     std::optional<std::size_t> split_2 = std::nullopt,
                                     std::optional<std::size_t> peak_1 = std::nullopt,
                                     std::optional<std::size_t> peak_2 = std::nullopt);

// Zero, one or two ascending indices of the dominant maxima of an unsmoothed −Z″ sequence.
std::vector<std::size_t> find_dominant_peaks(const std::vector<double>& values);

}  // namespace kelvora
