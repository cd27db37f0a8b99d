#include "eis_import/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "eis_import/text.h"

namespace kelvora {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<double> parse_plain_number(std::string_view token) {
  std::string_view s = trim(token);
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (iequals(s, "inf") || iequals(s, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  if (iequals(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Validate the grammar ourselves: from_chars would also take "inf", "1e", hex forms and so on.
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) { ++i; ++int_digits; }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) { ++i; ++frac_digits; }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) { ++i; ++exp_digits; }
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value,
                                         std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow from the decimal magnitude of the literal.
    long long magnitude = 0;  // position of the first significant digit relative to the point
    bool found = false;
    long long pos = static_cast<long long>(int_digits);
    for (std::size_t k = 0; k < mantissa_end; ++k) {
      if (s[k] == '.') continue;
      --pos;
      if (s[k] != '0') { magnitude = pos; found = true; break; }
    }
    long long exponent = 0;
    if (mantissa_end < s.size()) {
      std::string_view e = s.substr(mantissa_end + 1);
      const bool eneg = !e.empty() && e[0] == '-';
      if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
      for (char c : e) {
        exponent = exponent * 10 + (c - '0');
        if (exponent > 100000) break;
      }
      if (eneg) exponent = -exponent;
    }
    value = (found && magnitude + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<double> parse_finite_number(std::string_view token) {
  const auto v = parse_plain_number(token);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<double> parse_decimal(std::string_view token) {
  const std::string_view t = trim(token);
  if (t.empty()) return std::nullopt;
  if (t.find(',') != std::string_view::npos && t.find('.') == std::string_view::npos) {
    std::string copy(t);
    for (char& c : copy)
      if (c == ',') c = '.';
    return parse_finite_number(copy);
  }
  return parse_finite_number(t);
}

}  // namespace kelvora
