// Reader of CH Instruments constant-current binaries: chronopotentiometry ("CP": one current step,
// one potential trace) and multi-current steps ("ISTEP"). One file becomes one CCSegment; the
// sample and the segment's place in its series come from the file name (cc/cc_names.h).
//
// Layout used (little-endian; other bytes are ignored):
//   8       "CP" or "ISTEP"; the technique name lies wholly inside bytes 0–95
//   610     u16  CP: number of samples N
//   1118    f32  sampling interval, s
//   1220    i16  CP: current sign (< 0 charging, > 0 discharging, 0 missing)
//   LEN−4N  f32×N  CP: the potential samples, V (the last 4·N bytes)
//   1689…   f32×M  ISTEP: the potential samples, V, to the end of the file
#pragma once

#include <string_view>

#include "eis_import/chi_bin.h"  // is_chi_cc_binary, has_chi_cp_tag, has_chi_istep_tag: the file tests
#include "lib/records.h"
#include "lib/result.h"

namespace kelvora {

// One file: `path` gives source_path, source_name (last component, "unknown" when not valid
// UTF-8) and, through its stem, the sample identity; `bytes` is the whole file. Errors are English
// and end with the file name ("Invalid CC data length: S1_CC_4P2V.bin").
Result<CCSegment> parse_chi_cc_binary(std::string_view path, std::string_view bytes);

}  // namespace kelvora
