// Number and text forms used inside the DRT module's user-facing messages.
#pragma once

#include <string>
#include <string_view>

namespace kelvora::drt {

// Shortest decimal that reads back to the same double, positional (no exponent):
// 0.001, 40, -1, 0.00001, NaN, inf, -inf.
std::string shortest_decimal(double v);

// Exponent form with `decimals` mantissa decimals and an exponent without plus sign or leading
// zeros: 1.00e-3, 3.16e-3, 1.00e0; NaN, inf, -inf for non-finite values.
std::string exp_form(double v, int decimals);

// Positional form with exactly `decimals` decimals: 12.3, 0.012; NaN, inf, -inf when not finite.
std::string fixed_form(double v, int decimals);

// The text with Unicode white space removed at both ends and ASCII letters lower-cased.
std::string trim_lower_ascii(std::string_view text);

// True for code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

}  // namespace kelvora::drt
