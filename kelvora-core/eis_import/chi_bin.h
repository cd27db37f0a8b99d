// Reader of CH Instruments binary impedance files: a header of fixed layout and 16-byte records
// (f₁, f₂, Z′, Z″ as little-endian 32-bit floats) at the end of the file. The record count in the
// header is checked against the longest well-formed, monotonic run of records that reaches the
// end of the file.
#pragma once

#include <optional>
#include <string_view>

#include "eis_import/datetime.h"
#include "lib/records.h"
#include "lib/result.h"

namespace kelvora {

// True when the data hold at least 64 bytes and "IMP" begins at one of the offsets 0 to 31.
bool is_chi_impedance_binary(std::string_view bytes);

// CH Instruments constant-current binaries, told apart by their first 96 bytes alone (shorter data
// never match): "CP" at byte 8 with "Chronopotentiometry" inside bytes 0–95 (chronopotentiometry),
// or "ISTEP" at byte 8 with "Multi-Current Steps" inside them (multi-current steps). The impedance
// loader refuses these files and the constant-current module reads them.
bool has_chi_cp_tag(std::string_view bytes);
bool has_chi_istep_tag(std::string_view bytes);
// Either of the two.
bool is_chi_cc_binary(std::string_view bytes);

// The acquisition time: a nine-word block (m, 0, m, year, month, day, hour, minute, second)
// between offsets 256 and 1444, else the fixed 16-bit fields at 618 … 638; none when neither holds
// a real date and time.
std::optional<DateTime> scan_chi_acquired_at(std::string_view bytes);

// `name` is the path or file name, used as the spectrum's file_path and in error texts.
Result<SpectrumData> parse_chi_binary(std::string_view name, std::string_view bytes);

}  // namespace kelvora
