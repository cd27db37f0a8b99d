#include "eis_import/interp.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvora {

double interp_linear(const std::vector<double>& xs, const std::vector<double>& ys, double x) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::size_t m = std::min(xs.size(), ys.size());
  // A query that is not a number has no place on the grid.
  if (m == 0 || std::isnan(x)) return nan;
  if (x < xs[0] - 1e-9 || x > xs[m - 1] + 1e-9) return nan;
  if (m == 1 || x <= xs[0]) return ys[0];
  if (x >= xs[m - 1]) return ys[m - 1];
  // i = number of grid values smaller than x; 1 ≤ i ≤ m − 1 here.
  // The clamp only matters for a grid that is not ascending: no read outside the lists.
  const std::size_t i = std::clamp<std::size_t>(
      static_cast<std::size_t>(
          std::lower_bound(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(m), x) - xs.begin()),
      1, m - 1);
  const double x0 = xs[i - 1], x1 = xs[i];
  return ys[i - 1] + (ys[i] - ys[i - 1]) * (x - x0) / std::max(x1 - x0, 1e-12);
}

}  // namespace kelvora
