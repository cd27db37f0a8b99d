/*
 * Formats doubles for messages and normalises short option texts. The three number functions first
 * send non-finite values to one helper, so these are spelled alike everywhere, and then rework the
 * output of to_chars or snprintf. Trimming decodes UTF-8 one code point at a time, so a multi-byte
 * space is removed whole.
 */
#include "drt/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kelvora::drt {
namespace {

std::string non_finite_text(double v) {
  // NaN must be tested first: it compares false with 0 and would otherwise come out as "inf".
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-inf" : "inf";
}

}  // namespace

// Takes the shortest round-trip digits in scientific form and places the decimal point by hand.
// For 1.2345e-05 the digits are "12345" and point is −4, which gives 0.000012345.
std::string shortest_decimal(double v) {
  if (!std::isfinite(v)) return non_finite_text(v);
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);  // e.g. "-1.2345e-05"
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const std::size_t e_pos = sci.find('e');
  const std::string mantissa = sci.substr(0, e_pos);
  const int exponent = std::atoi(sci.c_str() + e_pos + 1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // value = 0.digits × 10^(exponent + 1)
  const int point = exponent + 1;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // The point lies at or beyond the last digit, so zeros fill the gap: 40 arrives as digits "4"
    // with point 2 and gets one zero.
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

std::string exp_form(double v, int decimals) {
  if (!std::isfinite(v)) return non_finite_text(v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", decimals, v);
  std::string s(buf);
  // Rebuilds the exponent through an int to drop the plus sign and leading zeros: "1.00e-03"
  // becomes "1.00e-3".
  const std::size_t e_pos = s.find('e');
  const int exponent = std::atoi(s.c_str() + e_pos + 1);
  return s.substr(0, e_pos) + "e" + std::to_string(exponent);
}

std::string fixed_form(double v, int decimals) {
  if (!std::isfinite(v)) return non_finite_text(v);
  // Room for the 309 integer digits of the largest double, a sign, the point, 200 decimals and the
  // terminator.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

bool is_unicode_white_space(char32_t cp) {
  if (cp >= 0x09 && cp <= 0x0D) return true;
  if (cp >= 0x2000 && cp <= 0x200A) return true;
  switch (cp) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

namespace {

// Decodes the code point starting at `pos` (a lone or malformed byte reads as U+FFFD) and
// returns its byte length.
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  // An invalid lead byte or a sequence cut off by the end of the text counts as one byte, which
  // keeps reads in bounds and the scan moving.
  if (len == 0 || pos + len > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  // Keeps the payload bits of the lead byte: for length 3 the mask is 0x0F, so E3 80 80 decodes to
  // 0x3000.
  char32_t v = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    v = (v << 6) | (b & 0x3F);
  }
  cp = v;
  return len;
}

}  // namespace

std::string trim_lower_ascii(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_at(text, begin, cp);
    if (!is_unicode_white_space(cp)) break;
    begin += len;
  }
  // Scan forward to find the end of the last non-space code point.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    char32_t cp = 0;
    const std::size_t len = decode_at(text, pos, cp);
    pos += len;
    // end moves only past non-space characters, so inner spaces survive, while text made of spaces
    // alone leaves end equal to begin and yields an empty string.
    if (!is_unicode_white_space(cp)) end = pos;
  }
  std::string out(text.substr(begin, end - begin));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace kelvora::drt
