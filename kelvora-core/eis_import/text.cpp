/*
 * Decodes instrument bytes to UTF-8 and cuts the text into lines, pieces and tokens. The trimming,
 * splitting and lowering code rests on one strict decoder, which reports the bytes it consumed so
 * that each loop can step by whole characters and still advance over malformed input. Splitters
 * search for ASCII bytes directly, which works because no byte of a multibyte UTF-8 character is
 * below 0x80. Nothing is shared between calls; results are either slices of the caller's text or
 * fresh strings.
 */
#include "eis_import/text.h"

#include <cstring>

#include <utf8proc.h>

namespace kelvora {

bool is_white_space(char32_t c) {
  // Of the control characters, only tab to carriage return count; the others up to 0x1F do not.
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The caller must pass pos < s.size(), since the lead byte is read unchecked. The lead byte fixes
// how many continuation bytes follow and the range allowed for the first of them; each
// continuation byte then adds six bits. Since len is at least 1, a loop adding it to its position
// must end.
char32_t decode_utf8_at(std::string_view s, std::size_t pos, std::size_t& len) {
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c0 = b(pos);
  len = 1;
  if (c0 < 0x80) return c0;
  int need = 0;
  char32_t cp = 0;
  // The range for the next continuation byte. Some lead bytes narrow it, for the second byte of
  // the sequence only.
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They drop to
  // the final branch and count as one invalid byte.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1; cp = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2; cp = c0 & 0x0F;
    // Below 0xA0 the value would fit in two bytes, an overlong form.
    if (c0 == 0xE0) lo = 0xA0;
    // Above 0x9F the value would be a surrogate, U+D800 to U+DFFF.
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3; cp = c0 & 0x07;
    // Below 0x90 the value would fit in three bytes.
    if (c0 == 0xF0) lo = 0x90;
    // Above 0x8F the value would pass U+10FFFF, the last code point.
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return 0xFFFD;
  }
  std::size_t i = pos + 1;
  for (int k = 0; k < need; ++k, ++i) {
    if (i >= s.size()) { len = i - pos; return 0xFFFD; }
    const unsigned char c = b(i);
    // The offending byte is not consumed, so it is decoded afresh on the next call. In E4 B8 'c'
    // the error covers two bytes and the 'c' survives.
    if (c < lo || c > hi) { len = i - pos; return 0xFFFD; }
    lo = 0x80; hi = 0xBF;
    // For E4 B8 AD: 0x4, then 0x138, then 0x4E2D.
    cp = (cp << 6) | (c & 0x3F);
  }
  len = i - pos;
  return cp;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) { ++i; continue; }
    std::size_t len = 0;
    const char32_t cp = decode_utf8_at(bytes, i, len);
    if (cp == 0xFFFD) {
      // A literal U+FFFD is three bytes EF BF BD; anything else decoding to it was invalid.
      if (!(len == 3 && bytes.compare(i, 3, "\xEF\xBF\xBD") == 0)) return false;
    }
    i += len;
  }
  return true;
}

// Writes the shortest form and does not check the code point; surrogates and values above U+10FFFF
// must be kept out by the caller. U+00B5 takes the second branch and becomes C2 B5.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string decode_windows_1252(std::string_view bytes) {
  // 0x80–0x9F; every other byte is the code point of the same number.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  // Bytes from 0x80 up grow to two or three bytes, so an eighth is added as slack; a text with
  // more of them just reallocates.
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else if (b < 0xA0) {
      append_utf8(out, kHigh[b - 0x80]);
    } else {
      append_utf8(out, b);
    }
  }
  return out;
}

// The choice is made for the text as a whole: a single invalid sequence sends all of it through
// the code page, including parts that would have been valid UTF-8.
std::string decode_instrument_text(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return decode_windows_1252(bytes);
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Copy runs of ASCII at once: most instrument files are plain ASCII.
    std::size_t j = i;
    while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
    out.append(bytes.substr(i, j - i));
    i = j;
    if (i >= bytes.size()) break;
    std::size_t len = 0;
    const char32_t cp = decode_utf8_at(bytes, i, len);
    // A genuine U+FFFD also lands here, but the bytes appended equal its own, so the two cases
    // need no telling apart.
    if (cp == 0xFFFD)
      out.append("\xEF\xBF\xBD");
    else
      out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

namespace {

// Length in bytes of the White_Space character at text[pos], 0 when there is none.
std::size_t white_space_len_at(std::string_view s, std::size_t pos) {
  const unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return (c == 0x20 || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  // Non-ASCII white space starts with one of these four bytes, so other characters skip the
  // decoding. A character added to is_white_space needs its lead byte here too.
  if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3) return 0;
  std::size_t len = 0;
  const char32_t cp = decode_utf8_at(s, pos, len);
  return is_white_space(cp) ? len : 0;
}

// Length of a White_Space character ending at text[end - 1], 0 when there is none.
std::size_t white_space_len_before(std::string_view s, std::size_t end) {
  const unsigned char c = static_cast<unsigned char>(s[end - 1]);
  if (c < 0x80) return (c == 0x20 || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  // Every non-ASCII White_Space character is two or three bytes long.
  for (std::size_t n : {std::size_t{2}, std::size_t{3}}) {
    // Too few bytes remain for a character of this length.
    if (end < n) continue;
    std::size_t len = 0;
    const char32_t cp = decode_utf8_at(s, end - n, len);
    // Demanding len == n makes sure the character ends exactly at end. For U+3000 (E3 80 80), n =
    // 2 starts on a continuation byte and fails with len 1; n = 3 matches.
    if (len == n && is_white_space(cp)) return n;
  }
  return 0;
}

}  // namespace

std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e) {
    const std::size_t n = white_space_len_at(s, b);
    if (n == 0) break;
    b += n;
  }
  // Stops at b, so a text of white space alone gives an empty view.
  while (e > b) {
    // The view is cut at e so that decoding can't run into bytes already trimmed.
    const std::size_t n = white_space_len_before(s.substr(0, e), e);
    if (n == 0) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

std::string_view strip_leading_boms(std::string_view s) {
  while (s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) s.remove_prefix(3);
  return s;
}

std::string strip_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t w = white_space_len_at(s, i);
    if (w > 0) { i += w; continue; }
    std::size_t len = 0;
    // Called for the length alone. The original bytes are copied, so malformed ones pass through
    // unchanged, whereas non_whitespace_chars turns them into U+FFFD.
    decode_utf8_at(s, i, len);
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

std::vector<char32_t> non_whitespace_chars(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 0;
    const char32_t cp = decode_utf8_at(s, i, len);
    if (!is_white_space(cp)) out.push_back(cp);
    i += len;
  }
  return out;
}

std::vector<std::string_view> split_trimmed(std::string_view s, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    // The size test keeps memchr from being called on an empty view, whose data pointer may be
    // null, or on the nothing left after a trailing separator.
    const void* hit = s.size() > start ? std::memchr(s.data() + start, separator, s.size() - start)
                                       : nullptr;
    if (hit == nullptr) {
      // After a trailing separator start equals the size; substr allows that and yields the last,
      // empty piece.
      out.push_back(trim(s.substr(start)));
      return out;
    }
    const std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
    out.push_back(trim(s.substr(start, pos - start)));
    start = pos + 1;
  }
}

std::vector<std::string_view> split_trimmed_any(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ',' || c == '\t' || c == ';') {
      out.push_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  out.push_back(trim(s.substr(start)));
  return out;
}

namespace {

// The maximal runs of characters that are neither white space nor, when `also_split_on` says so, one
// of the ASCII separators; `Token` is std::string_view or std::string.
template <class Token, class ExtraSeparator>
std::vector<Token> split_tokens(std::string_view s, ExtraSeparator also_split_on) {
  std::vector<Token> out;
  std::size_t i = 0;
  // Start of the open token, or npos while between tokens.
  std::size_t tok = std::string_view::npos;
  while (i < s.size()) {
    std::size_t w = white_space_len_at(s, i);
    // Separators are ASCII, hence one byte wide. Treating them like white space is what merges
    // runs: "1,,2" closes "1" at the first comma and finds no open token at the second.
    if (w == 0 && also_split_on(s[i])) w = 1;
    if (w > 0) {
      // emplace_back is needed because std::string converts from a string_view only explicitly.
      if (tok != std::string_view::npos) out.emplace_back(s.substr(tok, i - tok));
      tok = std::string_view::npos;
      i += w;
      continue;
    }
    if (tok == std::string_view::npos) tok = i;
    std::size_t len = 0;
    decode_utf8_at(s, i, len);
    i += len;
  }
  if (tok != std::string_view::npos) out.emplace_back(s.substr(tok));
  return out;
}

}  // namespace

std::vector<std::string_view> split_whitespace_tokens(std::string_view s) {
  return split_tokens<std::string_view>(s, [](char) { return false; });
}

std::vector<std::string> split_value_tokens(std::string_view s) {
  return split_tokens<std::string>(s, [](char c) { return c == ',' || c == ';'; });
}

std::vector<std::string_view> collect_lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Once a final LF has been consumed start equals the size, which is why no empty line follows
  // it.
  while (start < s.size()) {
    const void* hit = std::memchr(s.data() + start, '\n', s.size() - start);
    if (hit == nullptr) {
      out.push_back(s.substr(start));
      break;
    }
    const std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
    std::size_t end = pos;
    // The end > start test keeps an empty line from looking at the byte before its own start.
    if (end > start && s[end - 1] == '\r') --end;
    out.push_back(s.substr(start, end - start));
    start = pos + 1;
  }
  return out;
}

std::vector<std::string_view> first_nonblank_lines(const std::vector<std::string_view>& lines,
                                                   std::size_t limit) {
  std::vector<std::string_view> out;
  for (std::string_view line : lines) {
    // Tested before the line is looked at, so a limit of 0 gives an empty list.
    if (out.size() >= limit) break;
    if (!trim(line).empty()) out.push_back(line);
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string unicode_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    const char32_t cp = decode_utf8_at(s, i, len);
    // utf8proc_tolower maps one code point to one code point, so a two-character result has to be
    // written by hand.
    if (cp == 0x130) {
      // Capital I with dot above: its full lower case is "i" + combining dot above.
      out.append("i\xCC\x87");
    } else {
      // Malformed bytes arrive as U+FFFD and are written out as that character, so the result is
      // valid UTF-8.
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    }
    i += len;
  }
  return out;
}

}  // namespace kelvora
