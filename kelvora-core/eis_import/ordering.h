// Natural ordering of the spectra of a measurement series, read from their file names:
// grouped by sample prefix, then acquisition time, then the stage of the experiment (pristine,
// open circuit, pre, time series, cycles, post, potentials), then the stem. Digit runs compare by
// value and ASCII letters without regard to case.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.h"

namespace kelvora {

struct FileSortKey {
  std::string sample_prefix;  // ordinary tokens, lower-cased, joined with "_"
  std::string stem_lower;     // the stem with ASCII letters lower-cased
  double stage_num = 0.0;     // number belonging to the stage (minutes, cycle, −volts, ...)
  std::uint8_t stage_level = 7;  // 0 pristine, 1 ocv, 2 pre, 3 time, 4 cycle, 5 post, 6 potential, 7 none
};

FileSortKey file_sort_key(std::string_view file_name);

// Byte-wise natural comparison: digit runs by value (more leading zeros is greater on a tie),
// other bytes with ASCII upper case folded to lower case.
std::weak_ordering natural_compare(std::string_view a, std::string_view b);

std::weak_ordering compare_spectrum_files(const SpectrumData& a, const SpectrumData& b);

// Stable sort by compare_spectrum_files: spectra that compare equal keep their order.
void sort_spectrum_files(std::vector<SpectrumData>& spectra);

}  // namespace kelvora
