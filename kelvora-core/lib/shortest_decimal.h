// Shortest decimal form of a double: the fewest significant digits that read back to exactly the
// same value (Schubfach: R. Giulietti, "The Schubfach way to render doubles", 2020).
#pragma once

#include <cstdint>

namespace kelvora {

// value = significand × 10^exponent, with as few significant digits as possible; among equally
// short candidates the one closest to the value (ties: even significand). The significand can
// carry trailing zeros.
struct ShortestDecimal {
  std::uint64_t significand = 0;
  int exponent = 0;
};

// For a finite v > 0.
ShortestDecimal shortest_decimal(double v);

}  // namespace kelvora
