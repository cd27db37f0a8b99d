// Text and token helpers shared by the impedance text reader, the DRT result reader and the
// constant-current text readers. Texts are UTF-8; White_Space is the Unicode White_Space property
// (U+FEFF, U+200B and U+180E are not White_Space). Functions that return views return slices of
// their input, which must outlive the result.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

// Unicode White_Space: U+0009–U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// The text without White_Space at its start and end.
std::string_view trim(std::string_view text);

// The text without every U+FEFF at its start.
std::string_view strip_leading_boms(std::string_view text);

// A copy of the text with every White_Space character removed.
std::string strip_whitespace(std::string_view text);

// The code points of the text that are not White_Space, in order.
std::vector<char32_t> non_whitespace_chars(std::string_view text);

// Pieces between occurrences of `separator` (an ASCII byte), each trimmed; k separators give
// k + 1 pieces, empty ones included; the empty text gives one empty piece.
std::vector<std::string_view> split_trimmed(std::string_view text, char separator);

// As split_trimmed, with every ",", tab and ";" a separator.
std::vector<std::string_view> split_trimmed_any(std::string_view text);

// Maximal runs of non-White_Space characters; never an empty token.
std::vector<std::string_view> split_whitespace_tokens(std::string_view text);

// Maximal runs of characters that are neither White_Space nor "," nor ";", as owned copies.
std::vector<std::string> split_value_tokens(std::string_view text);

// Lines cut after every LF; each line drops its LF and one CR directly before it. The text after
// the last LF is a line only when not empty; a CR not followed by LF stays in its line.
std::vector<std::string_view> collect_lines(std::string_view text);

// The first `limit` lines whose trimmed text is not empty, returned untrimmed.
std::vector<std::string_view> first_nonblank_lines(const std::vector<std::string_view>& lines,
                                                   std::size_t limit);

// UTF-8 helpers.
// Decodes the code point at text[pos]; sets `len` to the bytes it takes. An invalid or truncated
// sequence yields U+FFFD with `len` covering its maximal valid prefix (at least one byte).
char32_t decode_utf8_at(std::string_view text, std::size_t pos, std::size_t& len);
bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
// The bytes read as Windows-1252 (the code page instrument software writes), as UTF-8. The five
// bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+0081 … U+009D.
std::string decode_windows_1252(std::string_view bytes);
// The text of an instrument file: the bytes themselves when they are valid UTF-8, else their
// Windows-1252 reading (so a "µ" written as the single byte 0xB5 stays a micro sign).
std::string decode_instrument_text(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);

// ASCII-only lower case.
std::string ascii_lower(std::string_view text);
// Full Unicode lower case, code point by code point.
std::string unicode_lower(std::string_view text);

}  // namespace kelvora
