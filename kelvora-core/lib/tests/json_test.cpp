// The JSON form of the shared records: number and string text, the reader's rules and its error
// texts. Expected texts are written out by hand from the rules, not taken from the writer.
#include "lib/json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <random>

namespace {

using namespace kelvora;
using json::from_json;
using json::to_json;

// This value is for building inputs only. NaN compares unequal to itself, so the tests check for
// it through the written text "null" or std::isnan, not with EXPECT_EQ on the number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Turns one read into a plain string, so a table can hold failures and successes side by side. T
// has to be named by the caller, since the text alone does not say which record is meant.
template <class T>
std::string read_error(std::string_view text) {
  auto r = from_json<T>(text);
  // The success marker is a non-empty text, so a read that failed with an empty error text could
  // not pass for a success.
  if (r.ok()) return "(read without error)";
  return r.error();
}

// ---------------------------------------------------------------------------------------------
// Numbers

TEST(JsonNumbers, FloatTextFollowsThePlainAndExponentRules) {
  // Magnitudes from 1e-5 up to but not including 1e16 are written plainly, the rest with an
  // exponent. 0.00001 therefore stays plain while 0.000001 becomes "1e-6", and 9999999999999998.0
  // stays plain while 1e16 becomes "1e+16". A plain whole number ends in ".0", which makes it read
  // back as a float and not as an integer. A positive exponent carries its plus sign. JSON has no
  // NaN or infinity, so they become null.
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1.5e-7, "1.5e-7"},
      {2.5e20, "2.5e+20"},
      {-1.5, "-1.5"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {9999999999999998.0, "9999999999999998.0"},
      {1234567.0, "1234567.0"},
      {-0.000123, "-0.000123"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-3.25e-9, "-3.25e-9"},
      {kNaN, "null"},
      {kInf, "null"},
      {-kInf, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The comparison is on text, so it also tells "-0.0" from "0.0", which compare equal as
    // numbers.
    EXPECT_EQ(json::format_f64(c.x), c.text);
  }
}

// Significant digits (no leading or trailing zeros) and the exponent of the first of them, from
// either notation: "0.00123" and "1.23e-3" both give ("123", -3).
std::pair<std::string, int> digits_and_exponent(std::string_view text) {
  // The sign is dropped here, so a caller has to check it separately; expect_shortest does that
  // with its final bit comparison.
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  const auto e = text.find_first_of("eE");
  // std::stoi accepts a leading plus, so "e+16" and "e-07" both read correctly, and the padded
  // exponent of the reference does not matter.
  int exponent = e == std::string_view::npos ? 0 : std::stoi(std::string(text.substr(e + 1)));
  // Without an exponent e is npos, and substr(0, npos) gives the whole text.
  const std::string_view mantissa = text.substr(0, e);
  const auto point = mantissa.find('.');
  // Counts the digits before the point, or all of them when there is no point. "100.0" gives 3 and
  // "1e+16" gives 1.
  const int int_len = static_cast<int>(point == std::string_view::npos ? mantissa.size() : point);
  std::string digits;
  // Dropping the point leaves one run of digits; int_len still remembers where the point stood.
  for (char c : mantissa)
    if (c != '.') digits += c;
  const auto first = digits.find_first_not_of('0');
  // With no non-zero digit there is no first significant digit to measure from, so all zeros share
  // one fixed answer.
  if (first == std::string::npos) return {"0", 0};
  // Moves the exponent to the first significant digit. "0.00123" has int_len 1 and digits "000123"
  // with first = 3, so 0 + 1 - 1 - 3 = -3. "1.23e-3" has int_len 1 and first = 0, so -3 + 1 - 1 -
  // 0 = -3. "100.0" gives 0 + 3 - 1 - 0 = 2.
  exponent += int_len - 1 - static_cast<int>(first);
  // The leading zeros may go only after first has been used for the exponent. Removing trailing
  // zeros afterwards leaves the exponent alone, because it is counted from the front: "1000"
  // becomes "1" and the exponent stays 2.
  digits = digits.substr(first);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return {digits, exponent};
}

// The standard library's shortest round-trip form serves as the independent reference.
void expect_shortest(double x) {
  // The test also holds for -0.0. A fatal assertion further down leaves only this helper, so the
  // loops that call it go on with their next number.
  if (x == 0) return;  // zero has its own fixed text
  const std::string ours = json::format_f64(x);
  // The longest shortest-form double in scientific notation has 24 characters, such as
  // "-2.2250738585072014e-308", so the buffer has room to spare.
  char ref[64];
  // Called without a precision, to_chars writes the fewest digits that read back to the same
  // double. The result is not null-terminated, so its length has to come from r.ptr.
  auto r = std::to_chars(ref, ref + sizeof ref, x, std::chars_format::scientific);
  // The two texts may differ in notation, for example "100.0" against "1e+02", so the digits and
  // the exponent are compared and not the characters. Both reduce to ("1", 2).
  ASSERT_EQ(digits_and_exponent(ours), digits_and_exponent(std::string_view(ref, r.ptr - ref)))
      << ours << " vs " << std::string_view(ref, r.ptr - ref);
  const double ax = std::fabs(x);
  // Works on the magnitude, so negative numbers follow the same limits. The lower limit is
  // included and the upper one is not.
  const bool plain = ax >= 1e-5 && ax < 1e16;
  ASSERT_EQ(ours.find('e') == std::string::npos, plain) << ours;
  // Only plain texts have to contain a point. An exponent text with a single digit has none, as in
  // "1e+16".
  if (plain) {
    ASSERT_NE(ours.find('.'), std::string::npos) << ours;
  }
  double back = 0;
  std::from_chars(ours.data(), ours.data() + ours.size(), back);
  // Comparing bits and not values catches a lost sign or an error in the last place, and it covers
  // the sign that digits_and_exponent removed.
  ASSERT_EQ(std::memcmp(&back, &x, sizeof x), 0) << ours;
}

// Four sources of input cover different risks: random bits for long digit strings, short decimals
// for texts people write, powers of two for uneven spacing, and the smallest subnormals for lost
// precision.
TEST(JsonNumbers, FloatsAreWrittenWithTheShortestDigitsThatReadBack) {
  // The seed is fixed and the standard defines this generator's output, so a failing number turns
  // up again on the next run.
  std::mt19937_64 rng(20240305);
  for (int i = 0; i < 200000; ++i) {  // random bit patterns: mostly 16 and 17 digits
    // Copying the bits with memcpy reaches every sign and exponent about equally often, which
    // random decimal values would not do.
    std::uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // An exponent field of all ones is an infinity or a NaN. Those are written as null and have no
    // digits to compare.
    if (std::isfinite(x) && x != 0) expect_shortest(x);
  }
  for (int i = 0; i < 200000; ++i) {  // decimals of 1 to 15 digits, as instrument files give them
    const std::uint64_t m = rng() % 1'000'000'000'000'000u;
    // A power of two from 1 to 2^49 limits the size of the mantissa, so short numbers come up as
    // often as long ones. Taking m directly would give nearly always 14 or 15 digits.
    const std::uint64_t keep = std::uint64_t{1} << (rng() % 50);
    const int e = static_cast<int>(rng() % 60) - 30;
    // The + 1 rules out zero. The largest mantissa is 2^49 = 562949953421312, which has 15 digits,
    // and the exponent runs from -30 to 29.
    const std::string text = std::to_string(m % keep + 1) + "e" + std::to_string(e);
    expect_shortest(std::stod(text));
  }
  // 2^-1074 is the smallest positive double and 2^1023 the largest power of two. In the normal
  // range the gap below a power of two is half the gap above it, so the interval of decimals that
  // read back to it is lopsided, and a digit generator that assumes equal gaps goes wrong here.
  for (int e = -1074; e <= 1023; ++e) {  // powers of two and their neighbours
    const double x = std::ldexp(1.0, e);
    expect_shortest(x);
    // For e = -1074 the lower neighbour is 0.0, which expect_shortest skips.
    expect_shortest(std::nextafter(x, 0.0));
    if (e < 1023) expect_shortest(std::nextafter(x, kInf));
  }
  // Read as a double, these bit patterns are the multiples of 2^-1074 from 1 to 4999. With so few
  // bits of precision the shortest text can be a single digit, as "5e-324" is for bits = 1.
  for (std::uint64_t bits = 1; bits < 5000; ++bits) {  // the smallest subnormals
    double x;
    std::memcpy(&x, &bits, sizeof x);
    expect_shortest(x);
  }
}

// Compares bits with the standard library's parser, so an answer one unit off in the last place
// fails.
TEST(JsonNumbers, ParsedFloatsAreCorrectlyRounded) {
  // Against std::from_chars on decimal texts of every length around the fast path's limits.
  std::mt19937_64 rng(1101);
  for (int i = 0; i < 300000; ++i) {
    // Lengths of 1 to 25 digits lie on both sides of what a 64-bit integer can hold, which is 19
    // digits in full and some numbers of 20.
    const int digits = 1 + static_cast<int>(rng() % 25);
    std::string text = (rng() % 2) ? "-" : "";
    std::string mantissa;
    for (int d = 0; d < digits; ++d) mantissa += static_cast<char>('0' + rng() % 10);
    // JSON allows no leading zero on a longer number, so "012" becomes "112". A lone "0" is kept,
    // and with the minus sign it gives the text "-0".
    if (mantissa.size() > 1 && mantissa[0] == '0') mantissa[0] = '1';
    const std::size_t point = rng() % (mantissa.size() + 1);
    // A point at either end would give ".5" or "5.", which are not JSON numbers, so these cases
    // are written as integers instead.
    if (point == 0 || point == mantissa.size()) {
      text += mantissa;
    } else {
      text += mantissa.substr(0, point) + "." + mantissa.substr(point);
    }
    // Exponents run from -45 to 44. With at most 25 digits the value stays far inside the range of
    // double, so neither parser meets overflow or underflow.
    if (rng() % 2) text += "e" + std::to_string(static_cast<int>(rng() % 90) - 45);
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    auto v = json::parse(text);
    ASSERT_TRUE(v.ok()) << text;
    // A text without point or exponent may be held as an integer, and as_double then has to round
    // it. Integers above 2^53 test that conversion as well as the decimal parser.
    const double got = v->as_double();
    ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text;
  }
}

TEST(JsonNumbers, ParsedNumbersKeepTheirKind) {
  // The kind follows from the text and not from the value: a point or an exponent makes a Float,
  // even for "1e2". Integers stay exact up to 18446744073709551615 (2^64 - 1) and down to
  // -9223372036854775808 (-2^63); one step beyond either limit they become Float. "-0" is a Float
  // because an integer could not keep the sign.
  const struct {
    const char* text;
    json::Value::Kind kind;
    double value;
  } cases[] = {
      {"2", json::Value::Kind::Unsigned, 2.0},
      {"-1", json::Value::Kind::Signed, -1.0},
      {"2.0", json::Value::Kind::Float, 2.0},
      {"1e2", json::Value::Kind::Float, 100.0},
      {"-0", json::Value::Kind::Float, -0.0},
      {"18446744073709551615", json::Value::Kind::Unsigned, 18446744073709551615.0},
      {"18446744073709551616", json::Value::Kind::Float, 18446744073709551616.0},
      {"-9223372036854775808", json::Value::Kind::Signed, -9223372036854775808.0},
      {"-9223372036854775809", json::Value::Kind::Float, -9223372036854775809.0},
      {"1e-400", json::Value::Kind::Float, 0.0},
      {"0.1", json::Value::Kind::Float, 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = json::parse(c.text);
    ASSERT_TRUE(v.ok()) << v.error();
    // At the limits only this check tells the rows apart. 18446744073709551615.0 and
    // 18446744073709551616.0 are the same double, so the value check below passes for either.
    EXPECT_EQ(v->kind(), c.kind);
    EXPECT_EQ(v->as_double(), c.value);
    // Needed for "-0", since -0.0 == 0.0 holds and the check above would accept a lost sign.
    EXPECT_EQ(std::signbit(v->as_double()), std::signbit(c.value));
  }
  // The two ends of the range differ: "1e-400" quietly becomes 0.0, but a number too large for a
  // double is an error and not an infinity.
  EXPECT_FALSE(json::parse("1e400").ok());
}

// ---------------------------------------------------------------------------------------------
// Strings

TEST(JsonStrings, OnlyQuoteBackslashAndControlCharactersAreEscaped) {
  // The input is a std::string and not a C string because one case holds a zero byte and needs its
  // length of 4 given. Some literals are split, as in "a\xFF" "b", because a hex escape would
  // otherwise take the following b as another digit.
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"a\tb\xC3\xA9", "\"a\\tb\xC3\xA9\""},  // tab escaped, é unchanged
      {"say \"hi\" \\ /", "\"say \\\"hi\\\" \\\\ /\""},
      {"\b\f\n\r", "\"\\b\\f\\n\\r\""},
      {std::string("\x00\x01\x1b\x1f", 4), "\"\\u0000\\u0001\\u001b\\u001f\""},
      {"\x7f \xE4\xB8\xAD\xF0\x9F\x94\x8B", "\"\x7f \xE4\xB8\xAD\xF0\x9F\x94\x8B\""},
      // A byte that starts no valid UTF-8 sequence becomes U+FFFD; the text stays valid JSON.
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    std::string out;
    // The surrounding quotes are part of what append_string writes, so the expected texts include
    // them.
    json::append_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonStrings, ParserDecodesEscapesAndRefusesBrokenText) {
  auto v = json::parse(R"("a\u00e9\ud83d\ude00\/\n")");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->as_string(), "a\xC3\xA9\xF0\x9F\x98\x80/\n");
  // In order: a high surrogate alone, a low surrogate alone, a raw control byte, a UTF-8 sequence
  // cut off by the closing quote, an unknown escape, a missing closing quote, and a surrogate
  // encoded directly in UTF-8. The reader refuses bad bytes, whereas append_string replaces them
  // with U+FFFD.
  for (const char* bad : {R"("\ud800")", R"("\udc00x")", "\"a\x01\"", "\"\xC3\"", R"("\x")",
                          "\"abc", "\"\xED\xA0\x80\""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(json::parse(bad).ok());
  }
}

// ---------------------------------------------------------------------------------------------
// Parsing

TEST(JsonParse, ObjectKeysAreUniqueLastWinsInAscendingByteOrder) {
  auto v = json::parse(R"({"b":1,"a":2,"b":3,"\u00e9":4,"Z":5})");
  ASSERT_TRUE(v.ok());
  const auto& members = v->as_object();
  // Five members were written and "b" twice, so four remain. The assertion is fatal because the
  // lines below index up to 3.
  ASSERT_EQ(members.size(), 4u);
  // Order is by byte value and not by alphabet: "Z" is 0x5A, "a" is 0x61, and é begins with 0xC3,
  // so it comes last.
  EXPECT_EQ(members[0].key, "Z");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "b");
  EXPECT_EQ(members[2].value.as_unsigned(), 3u);
  EXPECT_EQ(members[3].key, "\xC3\xA9");
  ASSERT_NE(v->find("b"), nullptr);
  EXPECT_EQ(v->find("c"), nullptr);
}

TEST(JsonParse, MalformedTextGivesAnErrorWithPosition) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"[1,]", "expected value at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\n\"a\":1,}", "key must be a string at line 2 column 7"},
      {"01", "trailing characters at line 1 column 2"},
      {"1.", "invalid number at line 1 column 3"},
      {"tru", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = json::parse(c.text);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), c.error);
  }
  // 128 nested arrays are still accepted, so the depth limit must not fall below that.
  EXPECT_TRUE(json::parse(std::string(128, '[') + std::string(128, ']')).ok());
  // The text is also unfinished, but the depth error has to come first: the parser must stop at
  // its limit and not follow 100000 levels down to the end of input. Only part of the message is
  // checked, so its position is left open.
  auto deep = json::parse(std::string(100000, '['));
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().find("recursion limit exceeded"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Reader error texts

const char* const kMeta =
    R"({"file_path":"a.txt","technique":"","instrument_model":"","acquired_at":null,)"
    R"("note":"","header":{},"source_format":"txt"})";

// Wraps the given members and a fixed, valid metadata object into one spectrum text. The lists
// come without braces and must not be empty, or a trailing comma would make the JSON invalid.
std::string spectrum_json(const std::string& lists) {
  // The first piece is made a std::string so that + joins text; two bare literals cannot be added.
  return std::string(R"({"metadata":)") + kMeta + "," + lists + "}";
}

TEST(JsonRead, ErrorTextsByteForByte) {
  // The reader does not compare list lengths with one another here; one element per list is just
  // the shortest useful content.
  const std::string ok_lists =
      R"("freq_hz":[1],"z_real_ohm":[1],"z_imag_ohm":[1],"z_mod_ohm":[1],"phase_deg":[1])";
  const std::string spectrum = spectrum_json(ok_lists);
  // The same spectrum in array form: the fields stand in declaration order without names, and the
  // nested metadata is itself an array of seven.
  const std::string spectrum_arr =
      R"([["a.txt","","",null,"",{},"txt"],[1],[1],[1],[1],[1]])";
  // Left without its closing brace so that each case can add members and close it. It lacks
  // confidence_intervals, which is required, so closing it at once gives the missing field error.
  // It also lacks correlation_matrix_max, which an object may leave out.
  const std::string fit_head =
      R"({"model_key":"m","model_label":"M","status":"ok","message":"",)"
      R"("masked_points":0,"preprocess_actions":[],"diagnosis_type":"t",)"
      R"("diagnosis_severity":"s","diagnosis_explanation":"","diagnosis_suggestions":[])";

  // In an object an optional field may be missing, but in an array it has to hold its place unless
  // it is among the trailing fields with defaults. The length reported for a short array is the
  // position of the first field that could not be filled, not always the element count: the
  // four-element FitOutcome reports 8, because positions 4 to 7 take defaults and position 8 does
  // not. Unknown members are ignored, names are case-sensitive, and null is not the same as
  // missing.
  std::vector<std::pair<std::string, std::string>> cases = {
      // sizes and sized integers
      {read_error<std::size_t>("2"), ""},
      {read_error<std::size_t>("2.0"), "invalid type: floating point `2.0`, expected usize"},
      {read_error<std::size_t>("-1"), "invalid value: integer `-1`, expected usize"},
      {read_error<std::size_t>("3e0"), "invalid type: floating point `3.0`, expected usize"},
      {read_error<std::size_t>("null"), "invalid type: null, expected usize"},
      {read_error<std::size_t>("\"2\""), "invalid type: string \"2\", expected usize"},
      {read_error<std::uint8_t>("256"), "invalid value: integer `256`, expected u8"},
      {read_error<std::uint8_t>("255"), ""},
      {read_error<std::int16_t>("40000"), "invalid value: integer `40000`, expected i16"},
      {read_error<std::int16_t>("-32768"), ""},
      {read_error<std::int16_t>("-32769"), "invalid value: integer `-32769`, expected i16"},
      {read_error<std::uint32_t>("4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {read_error<std::uint32_t>("1.0"), "invalid type: floating point `1.0`, expected u32"},
      {read_error<std::int32_t>("-2147483649"),
       "invalid value: integer `-2147483649`, expected i32"},
      {read_error<std::int64_t>("9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {read_error<std::uint16_t>("-5"), "invalid value: integer `-5`, expected u16"},
      // floats, bools, strings, lists, maps
      {read_error<double>("null"), "invalid type: null, expected f64"},
      {read_error<double>("true"), "invalid type: boolean `true`, expected f64"},
      {read_error<double>("7"), ""},
      {read_error<bool>("1"), "invalid type: integer `1`, expected a boolean"},
      {read_error<std::string>("null"), "invalid type: null, expected a string"},
      {read_error<std::string>("[]"), "invalid type: sequence, expected a string"},
      {read_error<std::string>("{}"), "invalid type: map, expected a string"},
      {read_error<bool>("\"a\\\"\\\\\\tb\""),
       "invalid type: string \"a\\\"\\\\\\tb\", expected a boolean"},
      {read_error<std::vector<double>>("null"), "invalid type: null, expected a sequence"},
      {read_error<std::vector<double>>("[1,null]"), "invalid type: null, expected f64"},
      {read_error<std::map<std::string, double>>("[]"), "invalid type: sequence, expected a map"},
      {read_error<std::optional<std::size_t>>("null"), ""},
      {read_error<std::optional<std::size_t>>("15.5"),
       "invalid type: floating point `15.5`, expected usize"},
      {read_error<DateTime>("5"), "invalid type: integer `5`, expected a formatted date and time string"},
      // records: kinds, missing fields, array forms
      {read_error<SpectrumData>("null"), "invalid type: null, expected struct SpectrumData"},
      {read_error<SpectrumData>(spectrum), ""},
      {read_error<SpectrumData>(spectrum_arr), ""},
      {read_error<SpectrumData>(R"([["a.txt","","",null,"",{},"txt"],[1],[1],[1],[1]])"),
       "invalid length 5, expected struct SpectrumData with 6 elements"},
      {read_error<SpectrumData>(R"([["a.txt","","",null,"",{},"txt"],[1],[1],[1],[1],[1],[1]])"),
       "invalid length 7, expected fewer elements in array"},
      {read_error<SpectrumData>(spectrum_json(
           R"("Freq_Hz":[1],"z_real_ohm":[1],"z_imag_ohm":[1],"z_mod_ohm":[1],"phase_deg":[1])")),
       "missing field `freq_hz`"},
      {read_error<SpectrumData>(spectrum_json(ok_lists + R"(,"comment":{"x":[null]})")), ""},
      {read_error<SpectrumData>(spectrum_json(
           R"("freq_hz":[1],"z_real_ohm":[1],"z_imag_ohm":[1],"z_mod_ohm":[null],"phase_deg":[1])")),
       "invalid type: null, expected f64"},
      {read_error<SpectrumMetadata>(R"({"file_path":"a","technique":"","instrument_model":"",)"
                                    R"("header":{},"source_format":"txt"})"),
       "missing field `note`"},
      {read_error<SpectrumMetadata>(R"({"file_path":"a","technique":"","instrument_model":"",)"
                                    R"("note":"","header":null,"source_format":"txt"})"),
       "invalid type: null, expected a map"},
      {read_error<SpectrumMetadata>(R"({"file_path":"a","technique":"","instrument_model":"",)"
                                    R"("note":"","header":{"k":1},"source_format":"txt"})"),
       "invalid type: integer `1`, expected a string"},
      {read_error<SpectrumMetadata>(R"({"file_path":7})"),
       "invalid type: integer `7`, expected path string"},
      {read_error<SpectrumMetadata>(R"({"acquired_at":"2024-13-01T00:00:00","file_path":"a"})"),
       "input is out of range"},
      // two bad members: the one whose key sorts first is reported
      {read_error<CCSegment>(R"({"voltage_v":null,"mode":5})"),
       "invalid type: integer `5`, expected a string"},
      {read_error<CCSegment>(R"({"source_path":"p","source_name":"n","sample_id":"s","mode":"charge",)"
                             R"("sample_interval_s":1,"voltage_v":[],"current_sign_raw":40000})"),
       "invalid value: integer `40000`, expected i16"},
      {read_error<CCSegment>(R"({"source_path":"p","source_name":"n","sample_id":"s","mode":"charge",)"
                             R"("sample_interval_s":1,"voltage_v":[]})"),
       "missing field `current_sign_raw`"},
      {read_error<CCCurve>(R"({"sample_id":"s","mode":"m","segments":[],"total_time_s":[],)"
                           R"("segment_time_s":[],"voltage_v":[],"segment_index":[1.0],"source_file":[]})"),
       "invalid type: floating point `1.0`, expected usize"},
      {read_error<CCCurve>(R"(["s","m",[],[],[],[],[1],["f"]])"), ""},
      {read_error<CCCurve>(R"(["s","m",[],[],[],[],[1],["f"],1])"),
       "invalid length 9, expected fewer elements in array"},
      {read_error<BinaryFilePayload>(R"({"name":"a","bytes":[0,255,256]})"),
       "invalid value: integer `256`, expected u8"},
      {read_error<BinaryFilePayload>(R"({"name":"a","bytes":"abc"})"),
       "invalid type: string \"abc\", expected a sequence"},
      // fit outcomes and their conditions
      {read_error<FitOutcome>(fit_head + "}"), "missing field `confidence_intervals`"},
      {read_error<FitOutcome>(fit_head + R"(,"confidence_intervals":{}})"), ""},
      {read_error<FitOutcome>(fit_head + R"(,"confidence_intervals":{"Rs":[1.0]}})"),
       "invalid length 1, expected a tuple of size 2"},
      {read_error<FitOutcome>(fit_head + R"(,"confidence_intervals":{"Rs":[]}})"),
       "invalid length 0, expected a tuple of size 2"},
      {read_error<FitOutcome>(fit_head + R"(,"confidence_intervals":{"Rs":[1,2,3]}})"),
       "invalid length 3, expected fewer elements in array"},
      {read_error<FitOutcome>(fit_head + R"(,"confidence_intervals":{"Rs":[null,2]}})"),
       "invalid type: null, expected f64"},
      {read_error<FitOutcome>(fit_head + R"(,"confidence_intervals":{"Rs":5}})"),
       "invalid type: integer `5`, expected a tuple of size 2"},
      {read_error<FitOutcome>(fit_head + R"(,"confidence_intervals":{},"parameters":null})"),
       "invalid type: null, expected a map"},
      {read_error<FitOutcome>(fit_head + R"(,"confidence_intervals":{},"predicted_real_ohm":[1,"x"]})"),
       "invalid type: string \"x\", expected f64"},
      {read_error<FitOutcome>(fit_head + R"(,"confidence_intervals":{},"predicted_real_ohm":{}})"),
       "invalid type: map, expected a sequence"},
      {read_error<FitOutcome>(
           fit_head + R"(,"confidence_intervals":{},"applied_conditions":{"requested_model_key":"a",)"
                      R"("resolved_model_key":"a","remove_inductive":true,"excluded_indices":[],)"
                      R"("total_points":1,"used_points":1,"fixed_params":{"Rs":null}}})"),
       "invalid type: null, expected f64"},
      {read_error<FitOutcome>(R"(["m","M","ok",""])"),
       "invalid length 8, expected struct FitOutcome with 18 elements"},
      {read_error<FitOutcome>(R"(["m","M","ok","",{},{},null,null])"),
       "invalid length 8, expected struct FitOutcome with 18 elements"},
      {read_error<FitOutcome>(R"(["m","M"])"),
       "invalid length 2, expected struct FitOutcome with 18 elements"},
      {read_error<FitOutcome>(R"(["m","M","ok","",{},{},null,null,0,[]])"),
       "invalid length 10, expected struct FitOutcome with 18 elements"},
      {read_error<FitOutcome>(R"(["m","M","ok","",{},{},null,null,0,[],null,"t","s","",[]])"),
       "invalid length 15, expected struct FitOutcome with 18 elements"},
      {read_error<FitOutcome>(R"(["m","M","ok","",{},{},null,null,0,[],null,"t","s","",[],{}])"), ""},
      {read_error<FitOutcome>(
           R"(["m","M","ok","",{},{},null,null,0,[],null,"t","s","",[],{},null,null,1])"),
       "invalid length 19, expected fewer elements in array"},
      {read_error<FitOutcome>("3"), "invalid type: integer `3`, expected struct FitOutcome"},
      {read_error<AppliedFitConditions>(R"({"requested_model_key":"a","resolved_model_key":"a",)"
                                        R"("remove_inductive":true,"excluded_indices":[],)"
                                        R"("total_points":1,"used_points":1,"weighting":null})"),
       "invalid type: null, expected a string"},
      {read_error<AppliedFitConditions>(R"(["a","a",true,null,null,[],null,1,1,null])"),
       "invalid length 10, expected struct AppliedFitConditions with 14 elements"},
      {read_error<AppliedFitConditions>(R"(["a","a",true,null,null,[],null,1,1,null,null])"), ""},
      {read_error<AppliedFitConditions>(
           R"(["a","a",true,null,null,[],null,1,1,null,null,"modulus",{},{},1])"),
       "invalid length 15, expected fewer elements in array"},
      {read_error<AppliedFitConditions>("null"),
       "invalid type: null, expected struct AppliedFitConditions"},
      // batch specifications
      {read_error<std::vector<BatchSpectrumSpec>>("[{\"spectrum\":" + spectrum +
                                                  R"(,"model_key":"auto"},null])"),
       "invalid type: null, expected struct BatchSpectrumSpec"},
      {read_error<BatchSpectrumSpec>("{\"spectrum\":" + spectrum + "}"), "missing field `model_key`"},
      {read_error<BatchSpectrumSpec>("{}"), "missing field `spectrum`"},
      {read_error<BatchSpectrumSpec>("{\"spectrum\":" + spectrum +
                                     R"(,"model_key":"a","remove_inductive":null})"),
       "invalid type: null, expected a boolean"},
      {read_error<BatchSpectrumSpec>("{\"spectrum\":" + spectrum +
                                     R"(,"model_key":"a","excluded_indices":null})"),
       "invalid type: null, expected a sequence"},
      {read_error<BatchSpectrumSpec>("{\"spectrum\":" + spectrum +
                                     R"(,"model_key":"a","weighting":null,"manual_splits":null})"),
       ""},
      {read_error<BatchSpectrumSpec>("{\"spectrum\":" + spectrum +
                                     R"(,"model_key":"a","initial_guesses":{"Rs":"1"}})"),
       "invalid type: string \"1\", expected f64"},
      {read_error<BatchSpectrumSpec>("[" + spectrum + "]"),
       "invalid length 1, expected struct BatchSpectrumSpec with 10 elements"},
      {read_error<BatchSpectrumSpec>("[" + spectrum + R"(,"a"])"), ""},
      {read_error<BatchSpectrumSpec>("[" + spectrum + R"(,"a",null,true,null,null,[],null,{},{},0])"),
       "invalid length 11, expected fewer elements in array"},
      {read_error<BatchSpectrumSpec>("{\"spectrum\":null,\"model_key\":\"a\"}"),
       "invalid type: null, expected struct SpectrumData"},
      // native DRT
      {read_error<NativeDrtPeak>(R"({"tau_s":1,"log10_tau":0,"characteristic_freq_hz":1,)"
                                 R"("gamma_peak_ohm":null,"area_r_ohm":1,"cpe_n_est":1})"),
       "invalid type: null, expected f64"},
      {read_error<NativeDrtPeak>(R"({"tau_s":1,"log10_tau":0,"characteristic_freq_hz":1,)"
                                 R"("gamma_peak_ohm":1,"area_r_ohm":1,"cpe_n_est":1,"domain":null})"),
       "invalid type: null, expected a string"},
      {read_error<NativeDrtPeak>("[1,0,1,1,1,1]"), ""},
      {read_error<NativeDrtPeak>("[1,0,1,1,1]"),
       "invalid length 5, expected struct NativeDrtPeak with 7 elements"},
      {read_error<DrtLambdaCandidate>("[1,1,1,1]"),
       "invalid length 4, expected struct DrtLambdaCandidate with 5 elements"},
      {read_error<DrtLambdaCandidate>("true"),
       "invalid type: boolean `true`, expected struct DrtLambdaCandidate"},
      // MATLAB and folder requests
      {read_error<MatlabDrtRequest>(R"({"spectra":[],"output_dir":"o","matlab_exe":"m",)"
                                    R"("drttools_dir":"d","matlab_bridge_dir":"b","lambda_value":null})"),
       "invalid type: null, expected f64"},
      {read_error<MatlabDrtRequest>(R"({"spectra":[],"output_dir":"o","matlab_exe":"m",)"
                                    R"("drttools_dir":"d","matlab_bridge_dir":"b","drt_type":-1})"),
       "invalid value: integer `-1`, expected u32"},
      {read_error<MatlabDrtRequest>(R"({"spectra":[],"output_dir":"o","matlab_exe":"m",)"
                                    R"("drttools_dir":"d","matlab_bridge_dir":"b","inductance_mode":1.0})"),
       "invalid type: floating point `1.0`, expected u32"},
      {read_error<MatlabDrtRequest>(R"([[],"o","m","d","b","simple",1,0.001,0.5,1,"1st-order",)"
                                    R"("Combined Re-Im Data","FWHM Coefficient","logtau"])"),
       "invalid length 14, expected struct MatlabDrtRequest with 15 elements"},
      {read_error<MatlabDrtRequest>(R"([[],"o","m","d","b","simple",1,0.001,0.5,1,"1st-order",)"
                                    R"("Combined Re-Im Data","FWHM Coefficient","logtau",null])"),
       ""},
      {read_error<ExportFromDrtDirRequest>(R"({"drt_dir":"d","output_path":"o","logtau_breaks":null})"),
       "invalid type: null, expected a sequence"},
      {read_error<ExportFromDrtDirRequest>(R"({"drt_dir":"d","output_path":"o","logtau_breaks":[1,null]})"),
       "invalid type: null, expected f64"},
      {read_error<ExportFromDrtDirRequest>(R"(["d"])"),
       "invalid length 1, expected struct ExportFromDrtDirRequest with 4 elements"},
      {read_error<ExportFromDrtDirRequest>(R"(["d","o"])"), ""},
  };
  // The reads have all run by now, while the table was being built. The checks are not fatal, so
  // one run shows every text that differs.
  for (const auto& [actual, expected] : cases) {
    // An empty expected text stands for a read that must succeed. If it fails instead, the
    // reader's message appears as the actual value.
    if (expected.empty()) EXPECT_EQ(actual, "(read without error)");
    else EXPECT_EQ(actual, expected);
  }
}

TEST(JsonRead, DateTimeForms) {
  // The fraction is written with 3, 6 or 9 digits, whichever is the fewest that loses nothing:
  // ".5" becomes ".500", ".000250" keeps six digits, and ".000" disappears. Reading is strict:
  // seconds are required, "T" is the only separator accepted, a zone suffix is refused, and the
  // day is checked against the month and leap year.
  const struct {
    const char* text;
    const char* result;  // the text written back, or the error
  } cases[] = {
      {"2024-03-05T14:07:09", "2024-03-05T14:07:09"},
      {"2024-03-05T14:07:09.5", "2024-03-05T14:07:09.500"},
      {"2024-03-05T14:07:09.000250", "2024-03-05T14:07:09.000250"},
      {"2024-03-05T14:07:09.000000001", "2024-03-05T14:07:09.000000001"},
      {"2024-03-05T14:07:09.000", "2024-03-05T14:07:09"},
      {"2024-02-29T00:00:00", "2024-02-29T00:00:00"},
      {"2023-02-29T00:00:00", "input is out of range"},
      {"2024-03-05T24:00:00", "input is out of range"},
      {"2024-03-05T14:60:00", "input is out of range"},
      {"2024-03-05T14:07", "premature end of input"},
      {"", "premature end of input"},
      {"2024-03-05T14:07:09Z", "trailing input"},
      {"2024-03-05 14:07:09", "input contains invalid characters"},
      {"2024/03/05T14:07:09", "input contains invalid characters"},
      {"24-03-05T14:07:09", "input contains invalid characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = json::parse_date_time(c.text);
    // One column serves both outcomes: a time that was read is written back, and a refused one
    // gives its error.
    EXPECT_EQ(t.ok() ? json::format_date_time(*t) : t.error(), c.result);
  }
  auto t = json::parse_date_time("2024-03-05T14:07:09");
  ASSERT_TRUE(t.ok());
  // Checks the fields themselves, because a reader and a writer that swapped the same two fields
  // would still agree in the table above. The last 0 is the absent fraction.
  EXPECT_EQ(*t, (DateTime{2024, 3, 5, 14, 7, 9, 0}));
}

// ---------------------------------------------------------------------------------------------
// Defaults

TEST(JsonRead, MissingMembersTakeTheirDefaults) {
  // Only the two required members are given, so everything checked below comes from defaults.
  auto spec = from_json<BatchSpectrumSpec>("{\"spectrum\":" +
                                           spectrum_json(R"("freq_hz":[],"z_real_ohm":[],)"
                                                         R"("z_imag_ohm":[],"z_mod_ohm":[],"phase_deg":[])") +
                                           R"(,"model_key":"auto"})");
  ASSERT_TRUE(spec.ok()) << spec.error();
  EXPECT_EQ(spec->model_key, "auto");
  EXPECT_FALSE(spec->manual_splits);
  EXPECT_TRUE(spec->remove_inductive);
  // These are optionals, so the condition asks whether a value is present. A limit of 0.0 would
  // count as set.
  EXPECT_FALSE(spec->f_min_hz || spec->f_max_hz || spec->weighting);
  EXPECT_TRUE(spec->excluded_indices.empty() && spec->initial_guesses.empty() &&
              spec->fixed_params.empty());

  // In this record a null number is read as NaN, both for rs_ohm and inside gamma_ohm. That undoes
  // the writer's NaN to null, whereas the lists of SpectrumData refuse null.
  auto drt = from_json<NativeDrtResult>(
      R"({"file_label":"a","lambda_used":0.001,"lambda_source":"gcv","rs_ohm":null,)"
      R"("tau_s":[],"log10_tau":[],"gamma_ohm":[1,null],"pred_real_ohm":[],"pred_imag_ohm":[],)"
      R"("rms_rel_residual_pct":0,"peaks":[{"tau_s":1,"log10_tau":0,"characteristic_freq_hz":0.16,)"
      R"("gamma_peak_ohm":2,"area_r_ohm":3,"cpe_n_est":0.9}]})");
  ASSERT_TRUE(drt.ok()) << drt.error();
  EXPECT_TRUE(std::isnan(drt->rs_ohm));
  EXPECT_EQ(drt->l_henry, 0.0);
  EXPECT_EQ(drt->inductance_mode, 2u);
  EXPECT_TRUE(drt->lambda_scan.empty() && drt->boundary_peaks.empty());
  EXPECT_FALSE(drt->selection_warning);
  EXPECT_EQ(drt->valid_log10_tau_min, 0.0);
  EXPECT_EQ(drt->valid_log10_tau_max, 0.0);
  ASSERT_EQ(drt->gamma_ohm.size(), 2u);
  EXPECT_TRUE(std::isnan(drt->gamma_ohm[1]));
  ASSERT_EQ(drt->peaks.size(), 1u);
  EXPECT_EQ(drt->peaks[0].domain, "physical");
  // A default applies only when the member is missing, so a null in place of the list is still an
  // error. For gamma_ohm this also shows that null is accepted as an element but not as the list.
  for (const char* member : {"lambda_scan", "boundary_peaks", "gamma_ohm"}) {
    SCOPED_TRACE(member);
    auto v = json::parse(to_json(*drt));
    ASSERT_TRUE(v.ok());
    // A copy, so that a member can be changed and a new object built from it. Only values change,
    // so the keys stay in order.
    json::Value::Object members = v->as_object();
    for (auto& m : members)
      if (m.key == member) m.value = json::Value();
    // Decoding from a Value skips the text stage, and the errors are the same as from text.
    auto again = json::decode<NativeDrtResult>(json::Value::from_object(members));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "invalid type: null, expected a sequence");
  }

  // An empty matlab_exe is accepted as it stands, since the reader checks the type and not the
  // content.
  auto matlab = from_json<MatlabDrtRequest>(R"({"spectra":[],"output_dir":"o","matlab_exe":"",)"
                                            R"("drttools_dir":"d","matlab_bridge_dir":"b"})");
  ASSERT_TRUE(matlab.ok()) << matlab.error();
  EXPECT_EQ(matlab->method, "simple");
  EXPECT_EQ(matlab->drt_type, 1u);
  EXPECT_EQ(matlab->lambda_value, 0.001);
  EXPECT_EQ(matlab->coeff_value, 0.5);
  EXPECT_EQ(matlab->inductance_mode, 1u);
  EXPECT_EQ(matlab->derivative_order, "1st-order");
  EXPECT_EQ(matlab->data_used, "Combined Re-Im Data");
  EXPECT_EQ(matlab->shape_control, "FWHM Coefficient");
  EXPECT_EQ(matlab->line_x_axis, "logtau");
  EXPECT_FALSE(matlab->logtau_breaks);

  auto empty_breaks = from_json<MatlabDrtRequest>(
      R"({"spectra":[],"output_dir":"o","matlab_exe":"","drttools_dir":"d","matlab_bridge_dir":"b",)"
      R"("logtau_breaks":[]})");
  ASSERT_TRUE(empty_breaks.ok());
  // Missing and empty are different: without the member logtau_breaks is unset, while "[]" gives a
  // list that is present and empty. The fatal check guards the dereference on the next line.
  ASSERT_TRUE(empty_breaks->logtau_breaks);
  EXPECT_TRUE(empty_breaks->logtau_breaks->empty());

  auto folder = from_json<ExportFromDrtDirRequest>(R"({"drt_dir":"d","output_path":"o"})");
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder->line_x, "logtau");
  // Here a missing list is filled with -3 and 0, unlike in MatlabDrtRequest, where it stays unset.
  EXPECT_EQ(folder->logtau_breaks, (std::vector<double>{-3.0, 0.0}));

  // Array form with 16 of the 18 fields; the last two take their defaults. Null means different
  // things by position: NaN for a parameter, a list element or correlation_matrix_max, but no
  // value at all for predicted_imag_ohm.
  auto fit = from_json<FitOutcome>(R"(["m","M","ok","",{"Rs":null},{},[1.5,null],null,0,[],null,)"
                                   R"("t","s","",[],{"Rs":[1,2]}])");
  ASSERT_TRUE(fit.ok()) << fit.error();
  EXPECT_TRUE(std::isnan(fit->parameters.at("Rs")));
  EXPECT_TRUE(std::isnan(fit->correlation_matrix_max));
  EXPECT_FALSE(fit->applied_conditions);
  EXPECT_FALSE(fit->predicted_imag_ohm);
  ASSERT_TRUE(fit->predicted_real_ohm);
  // Writing the list again shows that its second element was NaN, which a direct comparison could
  // not confirm.
  EXPECT_EQ(to_json(*fit->predicted_real_ohm), "[1.5,null]");
  EXPECT_EQ(fit->confidence_intervals.at("Rs"), (Interval{1.0, 2.0}));

  // Eleven elements are the fewest this record accepts. The last three, weighting and the two
  // maps, are filled in.
  auto conditions = from_json<AppliedFitConditions>(R"(["a","b",true,null,null,[],null,1,1,null,null])");
  ASSERT_TRUE(conditions.ok());
  EXPECT_EQ(conditions->weighting, "modulus");
  EXPECT_TRUE(conditions->fixed_params.empty() && conditions->initial_guesses.empty());

  // A list of fits with null at one position: no fit there, the next one read.
  auto fits = from_json<std::vector<std::optional<FitOutcome>>>(
      R"([null,["m","M","ok","",{},{},null,null,0,[],null,"t","s","",[],{}]])");
  ASSERT_TRUE(fits.ok()) << fits.error();
  ASSERT_EQ(fits->size(), 2u);
  EXPECT_FALSE((*fits)[0]);
  EXPECT_TRUE((*fits)[1]);
}

// ---------------------------------------------------------------------------------------------
// Worked texts

SpectrumData small_spectrum() {
  // The numbers are picked for their written forms: 100000.0 is plain, -1.5e-7 needs an exponent,
  // -0.0 keeps its sign, and the NaN becomes null. The tab in the note has to be escaped.
  SpectrumData s;
  s.metadata.file_path = "/data/S1_0p5V.txt";
  s.metadata.technique = "A.C. Impedance";
  s.metadata.instrument_model = "CHI660E";
  s.metadata.acquired_at = DateTime{2024, 3, 5, 14, 7, 9, 0};
  s.metadata.note = "tab\there";
  s.metadata.header = {{"Area Normalized", "true"}};
  s.metadata.source_format = "txt";
  s.freq_hz = {100000.0, 0.01};
  s.z_real_ohm = {10.0, 25.5};
  s.z_imag_ohm = {-1.5e-7, -12.0};
  // The NaN means that the written text cannot be read back as a spectrum, so a test that needs a
  // full round trip must replace it.
  s.z_mod_ohm = {10.0, kNaN};
  s.phase_deg = {-0.0, -25.2};
  return s;
}

TEST(JsonWrite, RecordsPrintExactly) {
  auto spectrum = to_json(small_spectrum());
  // A record that holds a path can fail to write, so its to_json gives a result to be checked.
  // Records without a path are compared directly further down.
  ASSERT_TRUE(spectrum.ok());
  // Members come in declaration order, not in key order as in a json::Value. In the raw string
  // "tab\there" holds a backslash and a t, which is the escaped tab.
  EXPECT_EQ(*spectrum,
            R"({"metadata":{"file_path":"/data/S1_0p5V.txt","technique":"A.C. Impedance",)"
            R"("instrument_model":"CHI660E","acquired_at":"2024-03-05T14:07:09","note":"tab\there",)"
            R"("header":{"Area Normalized":"true"},"source_format":"txt"},)"
            R"("freq_hz":[100000.0,0.01],"z_real_ohm":[10.0,25.5],"z_imag_ohm":[-1.5e-7,-12.0],)"
            R"("z_mod_ohm":[10.0,null],"phase_deg":[-0.0,-25.2]})");
  // The null written for the NaN modulus does not read back as a spectrum.
  EXPECT_EQ(read_error<SpectrumData>(*spectrum), "invalid type: null, expected f64");

  // f_min_hz and manual_splits are left unset and still appear as null. weighting is not assigned
  // either, so "modulus" is the default of the struct itself.
  AppliedFitConditions c;
  c.requested_model_key = "auto";
  c.resolved_model_key = "randles_cpe";
  c.remove_inductive = true;
  c.f_max_hz = 1e5;
  c.excluded_indices = {3, 7};
  c.total_points = 60;
  c.used_points = 58;
  c.effective_f_min_hz = 0.01;
  // Infinity is written as null, so the text cannot tell it from NaN or from a value that was
  // never set.
  c.effective_f_max_hz = kInf;
  // Ends without the closing brace so that the three checks can share it and add the maps that
  // follow.
  const std::string head =
      R"({"requested_model_key":"auto","resolved_model_key":"randles_cpe","remove_inductive":true,)"
      R"("f_min_hz":null,"f_max_hz":100000.0,"excluded_indices":[3,7],"manual_splits":null,)"
      R"("total_points":60,"used_points":58,"effective_f_min_hz":0.01,"effective_f_max_hz":null,)"
      R"("weighting":"modulus")";
  // Empty maps are left out altogether instead of being written as {}. Each appears once it has an
  // entry, fixed_params before initial_guesses.
  EXPECT_EQ(to_json(c), head + "}");
  c.fixed_params["Rs"] = 2.5;
  EXPECT_EQ(to_json(c), head + R"(,"fixed_params":{"Rs":2.5}})");
  c.initial_guesses["Rct"] = 100.0;
  EXPECT_EQ(to_json(c), head + R"(,"fixed_params":{"Rs":2.5},"initial_guesses":{"Rct":100.0}})");

  BatchFitItem item;
  item.file = "S1_0p5V";
  item.label = "0.50V";
  item.error = "拟合失败";
  item.z_real_ohm = {1.0};  // in memory only
  EXPECT_EQ(to_json(item),
            R"({"file":"S1_0p5V","label":"0.50V","quality":null,"fit":null,"error":"拟合失败",)"
            R"("potential_v":null,"potential_source":"","needs_refit":false})");

  // Every field here is unset, and every name is still written, with null as its value.
  EXPECT_EQ(to_json(DevResourcePaths{}),
            R"({"matlab_exe":null,"matlab_bridge_dir":null,"drttools_dir":null,"default_output_dir":null})");
  EXPECT_EQ(to_json(MatlabDrtProgress{0, 12, "", "正在启动 MATLAB"}),
            R"({"current":0,"total":12,"file_name":"","message":"正在启动 MATLAB"})");

  MatlabDrtCurve curve;
  curve.file_label = "S1";
  curve.log10_tau = {-1.0};
  curve.tau_s = {0.1};
  curve.gamma_ohm = {kNaN};
  curve.cell_area_ohm = {5.0};  // in memory only
  // The same record twice shows that list items are joined by a bare comma, with no spaces or line
  // breaks.
  EXPECT_EQ(to_json(std::vector<MatlabDrtCurve>{curve, curve}),
            R"([{"file_label":"S1","log10_tau":[-1.0],"tau_s":[0.1],"gamma_ohm":[null]},)"
            R"({"file_label":"S1","log10_tau":[-1.0],"tau_s":[0.1],"gamma_ohm":[null]}])");

  // An unset optional at the top level is written as a whole JSON text, "null", and an empty list
  // as "[]".
  EXPECT_EQ(to_json(std::optional<FitOutcome>{}), "null");
  EXPECT_EQ(to_json(std::vector<NativeDrtResult>{}), "[]");
}

// Paths and ordinary strings are treated differently. Replacing bytes in a path would name another
// file, so the write fails; in a plain text field U+FFFD is accepted.
TEST(JsonWrite, PathThatIsNotUnicodeFailsTheWholeWrite) {
  SpectrumData s = small_spectrum();
  s.metadata.file_path = "/data/\xFF\xFEname.txt";
  // The first spectrum is good and only the second has a bad path, so this shows that no partial
  // list is returned.
  auto text = to_json(std::vector<SpectrumData>{small_spectrum(), s});
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");

  CCCurve curve;
  curve.segments.resize(1);
  // These bytes would decode to U+D800, which UTF-8 does not allow. The path sits one level down
  // in a segment, so the failure also has to travel up through the nested record.
  curve.segments[0].source_path = "\xED\xA0\x80.bin";  // an encoded lone surrogate
  auto cc = to_json(curve);
  ASSERT_FALSE(cc.ok());
  EXPECT_EQ(cc.error(), "path contains invalid UTF-8 characters");
  // A plain string field with such bytes is written with U+FFFD instead.
  curve.segments[0].source_path = "ok.bin";
  curve.segments[0].source_name = "\xFF";
  // Both steps are needed: source_path has to be valid again first, or the write would fail before
  // source_name could show the replacement.
  auto cc2 = to_json(curve);
  ASSERT_TRUE(cc2.ok());
  EXPECT_NE(cc2->find("\"source_name\":\"\xEF\xBF\xBD\""), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Argument decoding as the dispatcher does it

TEST(JsonDecode, ArgumentsDecodeFieldByField) {
  // Stands in for one call's arguments: members of different types in one object, each decoded
  // later on its own with its own type.
  auto args = json::parse(
      R"({"spectra":[],"pointsPerDecade":null,"inductanceMode":4294967296,"potentials":[1,null,2.5],)"
      R"("payload":{"b":[1,2.0,"x"],"a":null},"fmt":"xlsx","needsRefits":[true,false]})");
  ASSERT_TRUE(args.ok());
  // Gives a pointer that is null when the key is missing. The calls below dereference it at once,
  // so they may name only keys that occur in the text above.
  auto get = [&](const char* key) { return args->find(key); };

  auto ppd = json::decode<std::optional<std::size_t>>(*get("pointsPerDecade"));
  ASSERT_TRUE(ppd.ok());
  EXPECT_FALSE(*ppd);
  // 4294967296 is 2^32, one more than a u32 can hold. The parser keeps it as an integer without
  // complaint; the range is checked only here, where the target type is known.
  auto mode = json::decode<std::uint32_t>(*get("inductanceMode"));
  ASSERT_FALSE(mode.ok());
  EXPECT_EQ(mode.error(), "invalid value: integer `4294967296`, expected u32");
  auto potentials = json::decode<std::vector<std::optional<double>>>(*get("potentials"));
  ASSERT_TRUE(potentials.ok());
  // A null in the middle keeps its place as an unset element, so later values stay matched to
  // their positions.
  ASSERT_EQ(potentials->size(), 3u);
  EXPECT_FALSE((*potentials)[1]);
  EXPECT_EQ(*(*potentials)[2], 2.5);
  auto refits = json::decode<std::vector<bool>>(*get("needsRefits"));
  ASSERT_TRUE(refits.ok());
  EXPECT_EQ(*refits, (std::vector<bool>{true, false}));
  auto spectra = json::decode<std::vector<SpectrumData>>(*get("spectra"));
  ASSERT_TRUE(spectra.ok());
  EXPECT_TRUE(spectra->empty());
  // A missing key gives no Value at all, while "pointsPerDecade" was present with null. Code that
  // decodes arguments has to handle the two separately.
  EXPECT_EQ(get("fMinHz"), nullptr);

  // Any JSON value passes through and is written back compactly, members in key order.
  auto payload = json::decode<json::Value>(*get("payload"));
  ASSERT_TRUE(payload.ok());
  // 2.0 keeps its ".0" and 1 stays an integer, because the Value remembers the kind of each
  // number. The members come out as a, b although the text had b first.
  EXPECT_EQ(to_json(*payload), R"({"a":null,"b":[1,2.0,"x"]})");
}

}  // namespace
