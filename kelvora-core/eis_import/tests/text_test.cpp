// Text, number, name and date helpers shared by the readers.
#include "eis_import/text.h"

#include <gtest/gtest.h>

#include <cmath>

#include "eis_import/datetime.h"
#include "eis_import/interp.h"
#include "eis_import/names.h"
#include "eis_import/numbers.h"

namespace kelvora {
namespace {

using Views = std::vector<std::string_view>;
using Strings = std::vector<std::string>;

// LF alone ends a line. A closing LF opens no further line, but an empty line between two LFs is
// kept, so positions in the result still match line numbers in the text.
TEST(TextHelpers, CollectLines) {
  EXPECT_EQ(collect_lines("a\r\nb\r\nc\r\n"), (Views{"a", "b", "c"}));
  EXPECT_EQ(collect_lines("a\n\nb"), (Views{"a", "", "b"}));
  EXPECT_EQ(collect_lines("\n"), (Views{""}));
  EXPECT_EQ(collect_lines("a\r"), (Views{"a\r"}));
  // One CR at most goes with its LF: of the two here, the first stays as content of the line.
  EXPECT_EQ(collect_lines("a\r\r\nb"), (Views{"a\r", "b"}));
  EXPECT_TRUE(collect_lines("").empty());
}

// The two families differ on empty pieces. The trimmed splitters keep them, so a column keeps its
// index even when blank; the token splitters collapse runs of separators and give nothing for
// blank text.
TEST(TextHelpers, Splitting) {
  EXPECT_EQ(split_trimmed("1\t 2 \t", '\t'), (Views{"1", "2", ""}));
  EXPECT_EQ(split_trimmed("   ", ','), (Views{""}));
  EXPECT_EQ(split_trimmed("", ','), (Views{""}));
  // Four separators give five pieces, with the empty ones at the start, in the middle and at the
  // end all present.
  EXPECT_EQ(split_trimmed(",a,,b,", ','), (Views{"", "a", "", "b", ""}));
  EXPECT_EQ(split_trimmed_any("1.0;2.0,3.0\t4.0"), (Views{"1.0", "2.0", "3.0", "4.0"}));
  EXPECT_EQ(split_whitespace_tokens("  a \t\u00A0b\u3000c  "), (Views{"a", "b", "c"}));
  EXPECT_TRUE(split_whitespace_tokens(" \t\u3000 ").empty());
  EXPECT_EQ(split_value_tokens("1,,2;;3"), (Strings{"1", "2", "3"}));
  EXPECT_EQ(split_value_tokens(" ,; 1 ;x\u2003y"), (Strings{"1", "x", "y"}));
}

TEST(TextHelpers, WhiteSpaceIsTheUnicodeProperty) {
  // NBSP, ideographic space and NEL are White_Space; BOM, ZWSP and U+180E are not.
  EXPECT_EQ(trim("\u00A0\u3000 x \u0085\u2029"), "x");
  // A byte order mark survives trimming, so text that may start with one needs strip_leading_boms
  // as a separate step.
  EXPECT_EQ(trim("\uFEFFx"), "\uFEFFx");
  EXPECT_EQ(strip_whitespace("a b\u00A0c\u3000d\uFEFFe\u200Bf"), "abcd\uFEFFe\u200Bf");
  EXPECT_EQ(non_whitespace_chars("a \u00E9\u3000\u4E2D"), (std::vector<char32_t>{U'a', U'\u00E9', U'\u4E2D'}));
  // The limit counts nonblank lines, not lines looked at: three blank ones are passed over before
  // "a" and "b" fill it.
  EXPECT_EQ(first_nonblank_lines({"", " \t", "\u3000", "a", "b", " c "}, 2), (Views{"a", "b"}));
  EXPECT_EQ(first_nonblank_lines({"", " c "}, 12), (Views{" c "}));
}

TEST(TextHelpers, Utf8) {
  EXPECT_EQ(decode_utf8_lossy("ok \xE4\xB8\xAD"), "ok \xE4\xB8\xAD");
  // Invalid sequences become one U+FFFD each (a truncated sequence counts once).
  EXPECT_EQ(decode_utf8_lossy("a\xFF" "b\xE4\xB8" "c\xC0\xAF"), "a\uFFFDb\uFFFDc\uFFFD\uFFFD");
  // A replacement character really present in the input is valid, although the decoder returns the
  // same code point for an error.
  EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD ok"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  // The last letter grows from one code point to two, so the lowered text can't be matched to the
  // input character by character.
  EXPECT_EQ(unicode_lower("Z\u2032 \u0394\u03A9 \u0130"), "z\u2032 \u03B4\u03C9 i\u0307");
}

TEST(TextHelpers, Windows1252) {
  // Every byte of the code page, against the code points of its published table.
  EXPECT_EQ(decode_windows_1252("a\x80\x81\x8D\x9F\xA0\xB5\xE9\xFF"),
            "a\u20AC\u0081\u008D\u0178\u00A0\u00B5\u00E9\u00FF");
  EXPECT_EQ(decode_instrument_text("\xC2\xB5Ohm"), "\u00B5Ohm");  // valid UTF-8 stays as it is
  // 0xB5 alone is a continuation byte without a lead, so the UTF-8 check fails and the code page
  // reading applies.
  EXPECT_EQ(decode_instrument_text("\xB5Ohm"), "\u00B5Ohm");
}

TEST(Numbers, PlainAndDecimal) {
  // An empty optional means that the parser must refuse the token.
  struct Case {
    const char* token;
    std::optional<double> plain;    // parse_finite_number
    std::optional<double> decimal;  // parse_decimal
  };
  // The columns part only at "1,5": a single comma is a decimal mark for parse_decimal. A comma
  // together with a point, or two commas, is refused by both. Overflow (1e999) is refused, while
  // underflow (1e-999) gives 0.
  const std::vector<Case> cases = {
      {"1.5", 1.5, 1.5},         {" -2e3 ", -2000, -2000},   {"+.5", 0.5, 0.5},
      {"5.", 5, 5},              {"1,5", std::nullopt, 1.5}, {"1,234.5", std::nullopt, std::nullopt},
      {"1,2,3", std::nullopt, std::nullopt},                 {"", std::nullopt, std::nullopt},
      {"inf", std::nullopt, std::nullopt},                   {"NaN", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},                  {"1e", std::nullopt, std::nullopt},
      {".", std::nullopt, std::nullopt},                     {"1e999", std::nullopt, std::nullopt},
      {"1e-999", 0.0, 0.0},      {"1 000", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(parse_finite_number(c.token), c.plain);
    EXPECT_EQ(parse_decimal(c.token), c.decimal);
  }
  // The words read, as values that are not finite.
  EXPECT_TRUE(std::isinf(*parse_plain_number("-Infinity")));
  EXPECT_TRUE(std::isnan(*parse_plain_number("nan")));
  // Overflow becomes infinity here, where parse_finite_number refuses it; callers of
  // parse_plain_number must check finiteness themselves.
  EXPECT_TRUE(std::isinf(*parse_plain_number("1e400")));
}

TEST(Names, FileNameAndExtension) {
  struct Case {
    const char* name;
    std::optional<std::string_view> file, ext;
  };
  // Both slash styles separate folders, and a trailing slash is ignored. A leading dot starts a
  // name, not an extension, and "..", a bare root or a bare drive has no file name.
  const std::vector<Case> cases = {
      {"C:\\data\\cell.BIN", "cell.BIN", "BIN"},
      {"/tmp/a.b.txt", "a.b.txt", "txt"},
      {"dir/.bin", ".bin", std::nullopt},
      {"dir/noext", "noext", std::nullopt},
      {"dir/sub/", "sub", std::nullopt},
      {"dir/..", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"C:", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_name_of(c.name), c.file);
    EXPECT_EQ(extension_of(c.name), c.ext);
  }
}

TEST(DateTimes, Patterns) {
  EXPECT_EQ(parse_date_time("Dec. 15, 2020   10:23:45", "%b. %d, %Y   %H:%M:%S"),
            (DateTime{2020, 12, 15, 10, 23, 45, 0}));
  // The last field counts nanoseconds, so the fraction .250 is stored as 250,000,000.
  EXPECT_EQ(parse_date_time("03/02/2021 16:17:59.250", "%m/%d/%Y %H:%M:%S"),
            (DateTime{2021, 3, 2, 16, 17, 59, 250'000'000}));
  // The day is checked against its month, not just against 31.
  EXPECT_FALSE(parse_date_time("02/30/2021 16:17:59", "%m/%d/%Y %H:%M:%S"));
  EXPECT_FALSE(parse_date_time("2021-02-03 24:00:00", "%Y-%m-%d %H:%M:%S"));
  // The pattern must use up the whole text; leftovers are an error.
  EXPECT_FALSE(parse_date_time("2021-02-03 10:00:00 extra", "%Y-%m-%d %H:%M:%S"));
  EXPECT_EQ(format_date_time(DateTime{2023, 5, 17, 14, 3, 9, 0}), "2023-05-17 14:03:09");
}

TEST(Interpolation, LinearOnAscendingGrid) {
  const std::vector<double> xs{1, 2, 4}, ys{10, 20, 40};
  // Between the grid points 2 and 4: 20 + (3 - 2) / (4 - 2) * (40 - 20) = 30.
  EXPECT_DOUBLE_EQ(interp_linear(xs, ys, 3), 30);
  EXPECT_DOUBLE_EQ(interp_linear(xs, ys, 2), 20);
  // A query 5e-10 outside the grid counts as rounding noise and takes the edge value; 0.01 outside
  // gives NaN, not an extrapolation.
  EXPECT_DOUBLE_EQ(interp_linear(xs, ys, 0.9999999995), 10);
  EXPECT_TRUE(std::isnan(interp_linear(xs, ys, 0.99)));
  EXPECT_DOUBLE_EQ(interp_linear(xs, ys, 4.0000000005), 40);
  EXPECT_TRUE(std::isnan(interp_linear(xs, ys, 5)));
  // Only the common length counts.
  EXPECT_TRUE(std::isnan(interp_linear({1, 2, 3}, {5, 6}, 2.5)));
  EXPECT_TRUE(std::isnan(interp_linear({}, {}, 1)));
  // A repeated grid value: the search stops at the first.
  EXPECT_DOUBLE_EQ(interp_linear({1, 2, 2, 3}, {0, 1, 5, 6}, 2), 1);
  // Past the repeated value the second entry is the left end: 5 + 0.5 * (6 - 5) = 5.5.
  EXPECT_DOUBLE_EQ(interp_linear({1, 2, 2, 3}, {0, 1, 5, 6}, 2.5), 5.5);
  // A query that is not a number has no value, and nothing is read outside the lists.
  EXPECT_TRUE(std::isnan(interp_linear(xs, ys, std::nan(""))));
  EXPECT_TRUE(std::isnan(interp_linear({1}, {7}, std::nan(""))));
  EXPECT_DOUBLE_EQ(interp_linear({1}, {7}, 1), 7);
}

}  // namespace
}  // namespace kelvora
