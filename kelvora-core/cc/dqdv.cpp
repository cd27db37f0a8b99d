#include "cc/dqdv.h"

#include <algorithm>
#include <cmath>

namespace kelvora {

std::vector<double> smooth3(const std::vector<double>& y) {
  std::vector<double> out = y;
  for (std::size_t k = 1; k + 1 < y.size(); ++k) out[k] = (0.25 * y[k - 1] + 0.5 * y[k]) + 0.25 * y[k + 1];
  return out;
}

std::vector<DqdvPoint> compute_dqdv(const CCCurve& curve, double current_ma, std::optional<double> mass_mg,
                                    double step_v) {
  if (!std::isfinite(current_ma) || !(current_ma > 0.0) || curve.voltage_v.size() < 4) return {};

  const double s = curve.mode == "discharge" ? -1.0 : 1.0;  // direction of the curve
  const double m = (mass_mg && std::isfinite(*mass_mg) && *mass_mg > 0.0) ? *mass_mg / 1000.0 : 1.0;
  const double gate = std::fmax(step_v, 0.0001);     // G (fmax: a NaN step gives the floor)
  const double reversal = std::fmax(step_v, 0.005);  // R
  const double half_gate = 0.5 * gate;                // H

  std::vector<double> mids, slopes;
  bool started = false;
  double anchor_v = 0.0, anchor_q = 0.0;  // where the current chord starts
  double ref = 0.0;                       // extreme reached; a chord ends once past it by G
  double prev_v = 0.0;
  std::size_t prev_seg = 0;

  const std::size_t n = std::min(curve.voltage_v.size(), curve.total_time_s.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double v = curve.voltage_v[i], t = curve.total_time_s[i];
    if (!std::isfinite(v) || !std::isfinite(t)) continue;
    const double q = t * current_ma / 3600.0 / m;
    const std::size_t seg = i < curve.segment_index.size() ? curve.segment_index[i] : 1;
    if (!started) {
      started = true;
      anchor_v = v, anchor_q = q, ref = v;
    } else if (seg != prev_seg && std::fabs(v - prev_v) > gate) {
      // A jump between segment files: the chord does not bridge it.
      anchor_v = v, anchor_q = q;
      if (s * (v - ref) > 0.0) ref = v;
    } else {
      const double u = s * (v - anchor_v);  // progress of the chord
      const double d = s * (v - ref);       // progress past the extreme
      if (u <= -reversal) {
        anchor_v = v, anchor_q = q;
      } else if (d <= 0.0) {
        if (u > 0.0) anchor_v = v, anchor_q = q;
      } else if (d < gate) {
        // still inside the gate
      } else if (u < half_gate || q - anchor_q < 0.0) {
        anchor_v = v, anchor_q = q, ref = v;
      } else {
        mids.push_back((anchor_v + v) / 2.0);
        slopes.push_back((q - anchor_q) / (v - anchor_v));
        anchor_v = v, anchor_q = q, ref = v;
      }
    }
    prev_v = v;
    prev_seg = seg;
  }
  if (mids.size() < 2) return {};
  const std::vector<double> smoothed = smooth3(slopes);
  std::vector<DqdvPoint> out(mids.size());
  for (std::size_t k = 0; k < mids.size(); ++k) out[k] = DqdvPoint{mids[k], smoothed[k]};
  return out;
}

}  // namespace kelvora
