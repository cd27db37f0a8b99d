// Number reading for instrument text files.
#pragma once

#include <optional>
#include <string_view>

namespace kelvora {

// A trimmed token read as a decimal floating-point literal: optional sign, digits with an optional
// decimal point (digits on at least one side), optional exponent (e/E, optional sign, digits).
// "inf", "infinity" and "nan" in any case (optionally signed) also read, as non-finite values.
// No thousands separators, no hexadecimal, no decimal comma. Out-of-range values become ±inf or ±0.
std::optional<double> parse_plain_number(std::string_view token);

// parse_plain_number of a finite value, or none.
std::optional<double> parse_finite_number(std::string_view token);

// Trims the token; when it holds "," and no ".", every "," becomes "." before reading. Gives a
// value only when it reads as a finite plain number.
std::optional<double> parse_decimal(std::string_view token);

}  // namespace kelvora
