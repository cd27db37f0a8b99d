/*
 * Picks one token of a text as its label. The text is decoded as UTF-8 and cut at '-', '_' and
 * white space; the tokens are then searched from the last to the first, once for a tag and, if
 * there is none, once for a short token with a letter. Tokens are views into the caller's text, so
 * the chosen one is copied into a string before it is returned. For "cell_SOC50_run" the tag
 * search passes over "run" and returns "SOC50".
 */
#include "drt/short_label.h"

#include "drt/number_text.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kelvora::drt {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// Decodes one UTF-8 sequence at `pos`; returns its byte length (1 for a byte that does not
// start a valid sequence, which then counts as an ordinary character).
std::size_t decode_utf8(std::string_view s, std::size_t pos, std::uint32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  std::size_t len = 0;
  std::uint32_t value = 0;
  std::uint32_t min_value = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2; value = b0 & 0x1F; min_value = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3; value = b0 & 0x0F; min_value = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4; value = b0 & 0x07; min_value = 0x10000;
  } else {
    cp = 0xFFFD;
    return 1;
  }
  if (pos + len > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    value = (value << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past 0x10FFFF are refused. The bytes C0 AD would decode
  // to 0x2D, which is '-', but 0x2D is below the two-byte minimum 0x80, so they do not split a
  // token.
  if (value < min_value || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    cp = 0xFFFD;
    return 1;
  }
  cp = value;
  return len;
}

std::vector<std::string_view> split_label_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::uint32_t cp = 0;
    const std::size_t len = decode_utf8(text, pos, cp);
    if (cp == '-' || cp == '_' || is_unicode_white_space(cp)) {
      // With adjacent separators pos equals start, so no empty token is stored: "a--b" gives "a"
      // and "b".
      if (pos > start) tokens.push_back(text.substr(start, pos - start));
      start = pos + len;
    }
    pos += len;
  }
  if (text.size() > start) tokens.push_back(text.substr(start));
  return tokens;
}

}  // namespace

bool classify_label_tag(std::string_view token) {
  std::string t(token);
  for (char& c : t) c = ascii_lower(c);
  static constexpr std::array<std::string_view, 9> kWords = {
      "ocv", "mid", "end", "rest", "init", "after", "charge", "before", "discharge"};
  for (std::string_view w : kWords) {
    if (t == w) return true;
  }
  const std::string_view v(t);
  if (v.size() >= 2 && v[0] == 't') {
    std::string_view rest = v.substr(1);
    const char last = rest.back();
    // One unit letter is dropped before the digit test, so "t30m" leaves "30". "ts" leaves
    // nothing, and all_digits refuses an empty string.
    if (last == 's' || last == 'm' || last == 'h' || last == 'd') rest.remove_suffix(1);
    return all_digits(rest);
  }
  if (v.size() >= 2 && (v[0] == 'e' || v[0] == 'c')) return all_digits(v.substr(1));
  if (v.size() >= 4 && v.substr(0, 3) == "soc") return all_digits(v.substr(3));
  return false;
}

bool is_short_alpha_label(std::string_view token) {
  if (token.size() > 16) return false;
  for (char c : token) {
    if (is_ascii_letter(c)) return true;
  }
  return false;
}

std::string short_spectrum_label(std::string_view text) {
  const std::vector<std::string_view> tokens = split_label_tokens(text);
  if (tokens.empty()) return std::string(text);
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    // Returns the token as written, since classify_label_tag lowers only its own copy. In
    // "c1_soc50" the later tag wins.
    if (classify_label_tag(*it)) return std::string(*it);
  }
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    if (is_short_alpha_label(*it)) return std::string(*it);
  }
  return std::string(tokens.back());
}

}  // namespace kelvora::drt
