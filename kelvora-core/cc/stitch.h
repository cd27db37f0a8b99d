// Stitching constant-current segments into curves: sample ids shared by different file prefixes
// are told apart, the direction of a timed (ISTEP) sequence is decided over the whole sequence,
// and each (sample, direction) group becomes one CCCurve on a common time axis. Segment k+1 starts
// one sampling interval (of segment k) after the last point of segment k: joins carry no pause.
#pragma once

#include <vector>

#include "lib/records.h"
#include "lib/result.h"

namespace kelvora {

// When one sample id is reached from two or more different file prefixes (compared in ASCII lower
// case), each of its segments takes its own prefix, as written in its file name, as sample id:
// A_S1_CC_4P2V and B_S1_CC_4P2V become A_S1 and B_S1. A second pass changes nothing.
void disambiguate_sample_ids(std::vector<CCSegment>& segments);

// Disambiguates, then gives every timed segment of a sample (two or more with a sequence key) the
// direction of the whole sequence: last potential of the last step − first potential of the first.
std::vector<CCSegment> fix_timed_directions(std::vector<CCSegment> segments);

// Groups by (sample id, mode) — sample ids in byte order, "charge" before "discharge" — orders each
// group (sequence key ascending, keyless last; else target voltage ascending for charge and
// descending for discharge, a missing target counting as 0 V) and builds the per-point lists.
// Any invalid segment refuses the whole call; the input is not changed.
Result<std::vector<CCCurve>> assemble_cc_curves(const std::vector<CCSegment>& segments);

}  // namespace kelvora
