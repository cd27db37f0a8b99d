// Assembly of a SpectrumData from the points a reader found.
#pragma once

#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "lib/records.h"

namespace kelvora {

// One point as a reader parsed it.
struct SpectrumRow {
  double freq_hz = 0.0;                // finite and > 0
  double z_real_ohm = 0.0;             // Z′
  double z_imag_ohm = 0.0;             // Z″, signed (capacitive points negative)
  std::optional<double> z_mod_ohm;     // |Z| when the file gives a finite one
  std::optional<double> phase_deg;     // phase when the file gives a finite one
  // The row's values in the file's sweep-numbering columns (cycle, impedance cycle, sequence
  // step), NaN where the file has no such column or the cell is no number. Rows of one sweep
  // share them (eis_import/sweeps.h).
  std::array<double, 3> sweep_marks{std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::quiet_NaN()};
};

// The five lists, one element per row in row order; |Z| = hypot(Z′, Z″) and
// phase = atan2(Z″, Z′)·180/π where the row has none, or where the row's own value disagrees with
// them by more than rounding (|Z| by over 0.5 %, the phase by over 0.5°).
SpectrumData spectrum_from_rows(SpectrumMetadata metadata, const std::vector<SpectrumRow>& rows);

}  // namespace kelvora
