/*
 * Reads a sample id and a target voltage or sequence number out of file stems built around a _CC_
 * marker, ignoring ASCII case. Both parsers find the last marker, check the text behind it
 * strictly and return nothing on a mismatch, then take the id from the text before it. They expect
 * a stem, such as cc_file_stem returns, not a path.
 */
#include "cc/cc_names.h"

#include <charconv>
#include <limits>

#include "eis_import/names.h"
#include "eis_import/text.h"

namespace kelvora {

namespace {

bool is_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Position of the last occurrence of `marker` in the upper-cased stem, when it is after byte 0.
std::optional<std::size_t> last_marker(std::string_view stem, std::string_view marker) {
  // Only single ASCII bytes change, so an offset found in the copy is valid in the original stem,
  // even one with multi-byte characters.
  std::string upper(stem);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::size_t pos = upper.rfind(marker);
  if (pos == std::string::npos || pos == 0) return std::nullopt;
  return pos;
}

// The part of the prefix after its last "_"; all of it without "_"; empty when it ends with "_".
std::string sample_id_of_prefix(std::string_view prefix) {
  const std::size_t us = prefix.rfind('_');
  if (us == std::string_view::npos) return std::string(prefix);
  return std::string(prefix.substr(us + 1));
}

// Decimal text of digits with at most one "." (already checked); very long digit runs overflow
// to infinity rather than failing.
double read_decimal(std::string text) {
  // front and back need a non-empty string, which both parsers ensure by requiring at least one
  // digit.
  if (text.front() == '.') text.insert(text.begin(), '0');
  if (text.back() == '.') text.push_back('0');
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Only overflow is possible here: an underflowing literal would need an exponent.
    return std::numeric_limits<double>::infinity();
  }
  return value;
}

}  // namespace

// lot_S1_CC_3p70V gives sample S1 and 3.70: the p stands for the decimal point, and digits are
// needed on both sides of it, so 3pV is refused.
std::optional<CcVoltageName> parse_cc_voltage_name(std::string_view stem) {
  const auto pos = last_marker(stem, "_CC_");
  if (!pos) return std::nullopt;
  const std::string_view rest = stem.substr(*pos + 4);
  if (rest.empty() || (rest.back() != 'V' && rest.back() != 'v')) return std::nullopt;
  const std::string_view body = rest.substr(0, rest.size() - 1);
  const std::size_t p = body.find_first_of("Pp");
  if (p == std::string_view::npos) return std::nullopt;
  const std::string_view whole = body.substr(0, p), fraction = body.substr(p + 1);
  if (!is_ascii_digits(whole) || !is_ascii_digits(fraction)) return std::nullopt;
  CcVoltageName out;
  out.sample_id = sample_id_of_prefix(stem.substr(0, *pos));
  out.target_voltage_v = read_decimal(std::string(whole) + "." + std::string(fraction));
  return out;
}

std::optional<CcTimedName> parse_cc_timed_name(std::string_view stem) {
  const auto pos = last_marker(stem, "_CC_T");
  if (!pos) return std::nullopt;
  const std::string_view rest = stem.substr(*pos + 5);
  if (rest.empty() || (rest.back() != 'M' && rest.back() != 'm')) return std::nullopt;
  const std::string_view body = rest.substr(0, rest.size() - 1);
  if (body.empty()) return std::nullopt;
  std::size_t digits = 0, points = 0;
  for (char c : body) {
    if (c >= '0' && c <= '9') ++digits;
    else if (c == '.') ++points;
    else return std::nullopt;
  }
  // Accepts 30, 2.5, .5 and 5. but refuses a lone point or 1.2.3.
  if (digits == 0 || points > 1) return std::nullopt;
  CcTimedName out;
  out.sample_id = sample_id_of_prefix(stem.substr(0, *pos));
  out.sequence_key = read_decimal(std::string(body));
  return out;
}

std::string cc_file_stem(std::string_view path) {
  const auto name = file_name_of(path);
  if (!name || !is_valid_utf8(*name)) return {};
  const std::size_t dot = name->rfind('.');
  // A dot at position 0 doesn't start an extension, so .cells stays whole, while a.b.txt gives
  // a.b.
  if (dot == std::string_view::npos || dot == 0) return std::string(*name);
  return std::string(name->substr(0, dot));
}

std::string cc_file_name(std::string_view path) { return display_file_name(path, "unknown"); }

std::optional<std::string_view> cc_name_prefix(std::string_view stem) {
  // The longer marker goes first because _CC_ also matches it. For X_CC_T5m_CC_3p7V this returns
  // X, whereas the shorter marker would give X_CC_T5m. The result is a view into stem and lives no
  // longer than its text.
  if (const auto pos = last_marker(stem, "_CC_T")) return stem.substr(0, *pos);
  if (const auto pos = last_marker(stem, "_CC_")) return stem.substr(0, *pos);
  return std::nullopt;
}

}  // namespace kelvora
