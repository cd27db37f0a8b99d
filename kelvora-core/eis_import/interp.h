// Linear interpolation of a curve given on an ascending grid, without extrapolation.
#pragma once

#include <vector>

namespace kelvora {

// Reads the curve (xs ascending, one y per x; only the first min(len xs, len ys) points are used)
// at x. NaN when the grid is empty, when x lies more than 1e-9 outside it, or when x is not a
// number; the end value within 1e-9 of an end; otherwise linear between the neighbours found by
// bisection, the grid step floored at 1e-12.
double interp_linear(const std::vector<double>& xs, const std::vector<double>& ys, double x);

}  // namespace kelvora
