// Differential capacity dQ/dV of a stitched constant-current curve.
//
// Charge is integrated from the constant current, Q = t·I/3600 (mAh; divided by the mass in g for
// mAh/g). A chord runs from an anchor point until the potential has moved at least the gate G past
// the highest point reached so far (lowest, for a discharge); it then gives one point at the chord's
// mid potential with slope ΔQ/ΔV. Small dips (less than the reversal gate) neither end nor restart
// a chord, so quantisation noise of the potential does not produce spikes; a larger reversal, or a
// potential jump at a segment boundary, restarts it. The slopes are finally smoothed by a
// 0.25/0.5/0.25 kernel. The front end's CC workbench computes the same points.
#pragma once

#include <optional>
#include <vector>

#include "lib/records.h"

namespace kelvora {

struct DqdvPoint {
  double mid_voltage_v = 0.0;
  double dq_dv = 0.0;  // mAh/V, or mAh/(g·V) with a mass; negative on a falling potential
};

// Empty when the current is not finite and positive, the curve has fewer than 4 potentials, or
// fewer than 2 chords close. step_v sets G = max(step_v, 1e-4 V) and the reversal gate
// R = max(step_v, 5 mV); a mass that is absent, not finite or ≤ 0 means per-volt values.
// Points are read up to the shorter of voltage_v and total_time_s.
std::vector<DqdvPoint> compute_dqdv(const CCCurve& curve, double current_ma, std::optional<double> mass_mg,
                                    double step_v);

// Ends unchanged; inner y[k] → (0.25·y[k−1] + 0.5·y[k]) + 0.25·y[k+1] from the unsmoothed values.
std::vector<double> smooth3(const std::vector<double>& values);

}  // namespace kelvora
