// File names of constant-current segment files. A charge or discharge is stored as one file per
// segment, and the name says which sample and which place in the series:
//   voltage names  "{prefix}_CC_{A}P{B}V"  — one file per cut-off voltage A.B V (CP files)
//   timed names    "{prefix}_CC_T{n}M"     — one file per time step n (ISTEP files)
// The sample id is the part of the prefix after its last "_".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

struct CcVoltageName {
  std::string sample_id;
  double target_voltage_v = 0.0;  // "4P2" → 4.2, "3P05" → 3.05
};

struct CcTimedName {
  std::string sample_id;
  double sequence_key = 0.0;  // "T30M" → 30, "T.5M" → 0.5
};

// Stem (file name without its last extension) matched against "{prefix}_CC_{A}P{B}V", using the
// last "_CC_" (ASCII case ignored; A and B non-empty ASCII digit runs). A "_CC_" at the very start
// (no prefix) is no match.
std::optional<CcVoltageName> parse_cc_voltage_name(std::string_view stem);

// Stem matched against "{prefix}_CC_T{n}M", using the last "_CC_T" (ASCII case ignored); n holds
// only digits and at most one ".", with at least one digit.
std::optional<CcTimedName> parse_cc_timed_name(std::string_view stem);

// The file stem of a path ("/a/S1_CC_4P2V.bin" → "S1_CC_4P2V"; ".bin" → ".bin"); the empty text
// when the path has no file name or the stem is not valid UTF-8. "/" and "\" both separate.
std::string cc_file_stem(std::string_view path);

// The path's last component when it is valid UTF-8, else "unknown".
std::string cc_file_name(std::string_view path);

// The prefix in front of the last "_CC_T", else in front of the last "_CC_" (ASCII case ignored),
// when that stands after the first character; none otherwise.
std::optional<std::string_view> cc_name_prefix(std::string_view stem);

}  // namespace kelvora
