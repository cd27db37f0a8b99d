/*
 * Turns JSON text into a tree of Values and turns Values, numbers, strings, dates and intervals
 * back into JSON text. parse() runs a recursive-descent Parser over the text and builds strings,
 * arrays and objects through the Value factories. from_object sorts members by key, and find and
 * the equality test depend on that order. Output goes through a Writer, whose buf_ holds more room
 * than is in use and whose len_ marks the end of the written part. The codecs check a Value's kind
 * before they read it and report a mismatch as an Err text made by the helpers in the middle part.
 */
#include "lib/json.h"

#include "lib/shortest_decimal.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kelvora::json {

// ---------------------------------------------------------------------------------------------
// Value

Value Value::from_string(std::string s) {
  // The allocation comes before kind_ is set here and in the two factories below. If new throws, v
  // is still Null and its cleanup does not delete a pointer that was not stored.
  Value v;
  v.s_ = new std::string(std::move(s));
  v.kind_ = Kind::String;
  return v;
}

Value Value::from_array(Array a) {
  Value v;
  v.a_ = new Array(std::move(a));
  v.kind_ = Kind::Array;
  return v;
}

namespace {
// Sorts members by key (byte order) and keeps the last of each run of equal keys.
void normalise_members(Value::Object& members) {
  // Objects with fewer than two members, and those already in strictly rising key order, are left
  // as they are; the scan that follows saves them the sort.
  if (members.size() < 2) return;
  bool sorted_unique = true;
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (!(members[i - 1].key < members[i].key)) {
      sorted_unique = false;
      break;
    }
  }
  if (sorted_unique) return;
  // The sort has to be stable: equal keys stay in the order they were written, so the last of a
  // run is the last one in the text. Members b:1, a:2, b:3 become a:2, b:1, b:3 and then a:2, b:3.
  std::stable_sort(members.begin(), members.end(),
                   [](const Value::Member& a, const Value::Member& b) { return a.key < b.key; });
  std::size_t out = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // A member followed by one with the same key is skipped, so out trails i and the last of the
    // run moves down to slot out. The test on i and out avoids moving a member onto itself.
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.resize(out);
}
}  // namespace

// Takes members in whatever order they come and may drop some: after this call the keys are
// strictly rising, so the object can hold fewer members than were passed in.
Value Value::from_object(Object o) {
  normalise_members(o);
  Value v;
  v.o_ = new Object(std::move(o));
  v.kind_ = Kind::Object;
  return v;
}

// Frees whatever the kind says is owned, then goes back to Null with a zero payload, so a second
// call finds nothing to delete.
void Value::destroy() noexcept {
  switch (kind_) {
    case Kind::String: delete s_; break;
    case Kind::Array: delete a_; break;
    case Kind::Object: delete o_; break;
    default: break;
  }
  kind_ = Kind::Null;
  u_ = 0;
}

// Deep copy into a value that must own nothing at this point, since the old payload is overwritten
// without being freed. kind_ is set last: if an allocation throws, the target still has its
// earlier kind and does not claim a pointer it lacks.
void Value::copy_from(const Value& other) {
  switch (other.kind_) {
    case Kind::String: s_ = new std::string(*other.s_); break;
    case Kind::Array: a_ = new Array(*other.a_); break;
    case Kind::Object: o_ = new Object(*other.o_); break;
    // The scalar kinds are copied through u_ alone, which relies on b_, i_ and d_ sharing its
    // storage.
    default: u_ = other.u_; break;
  }
  kind_ = other.kind_;
}

Value::Value(const Value& other) : kind_(Kind::Null), u_(0) { copy_from(other); }

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // The full copy is made before this value changes. A failed allocation leaves the target
    // untouched, and assigning a value one of its own descendants works, because the copy exists
    // before the old tree goes.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

bool Value::as_bool() const {
  // The accessors check the kind by assert, which does nothing when NDEBUG is defined, so callers
  // must test kind() first. The references returned for strings, arrays and objects point into
  // this value and last as long as its payload.
  assert(kind_ == Kind::Bool);
  return b_;
}
std::uint64_t Value::as_unsigned() const {
  assert(kind_ == Kind::Unsigned);
  return u_;
}
std::int64_t Value::as_signed() const {
  assert(kind_ == Kind::Signed);
  return i_;
}
const std::string& Value::as_string() const {
  assert(kind_ == Kind::String);
  return *s_;
}
const Value::Array& Value::as_array() const {
  assert(kind_ == Kind::Array);
  return *a_;
}
const Value::Object& Value::as_object() const {
  assert(kind_ == Kind::Object);
  return *o_;
}

// Binary search, valid because from_object leaves the keys sorted in the same byte order that is
// compared here. Gives nullptr both for a missing key and for a value that is not an object; the
// pointer refers to storage inside this object.
const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  auto it = std::lower_bound(o_->begin(), o_->end(), key,
                             [](const Member& m, std::string_view k) { return m.key < k; });
  if (it == o_->end() || it->key != key) return nullptr;
  return &it->value;
}

bool Value::operator==(const Value& other) const {
  // Kinds must match before contents are compared, so the integer 1 and the float 1.0 differ.
  // Floats follow the usual double rules: NaN is unequal to itself and 0.0 equals -0.0. Objects
  // written with their keys in another order compare equal, because both sides are sorted.
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return b_ == other.b_;
    case Kind::Unsigned: return u_ == other.u_;
    case Kind::Signed: return i_ == other.i_;
    case Kind::Float: return d_ == other.d_;
    case Kind::String: return *s_ == *other.s_;
    case Kind::Array: return *a_ == *other.a_;
    case Kind::Object: return *o_ == *other.o_;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Numbers

namespace {

// Exact powers of ten: every one up to 1e22 is a double without rounding.
constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The two characters of a number v below 100 start at offset 2·v: 42 is at offset 84. This lets
// the digit writers below emit two digits per division.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the 8 decimal digits of v < 10^8, zero-padded.
inline void write_8_digits(char* out, std::uint32_t v) {
  // Splits into two halves of four digits and each half into two pairs. For 1234567, high is 123
  // and low is 4567, which gives 01, 23, 45, 67, so the text is 01234567.
  const std::uint32_t high = v / 10000;
  const std::uint32_t low = v % 10000;
  std::memcpy(out + 0, kDigitPairs + 2 * (high / 100), 2);
  std::memcpy(out + 2, kDigitPairs + 2 * (high % 100), 2);
  std::memcpy(out + 4, kDigitPairs + 2 * (low / 100), 2);
  std::memcpy(out + 6, kDigitPairs + 2 * (low % 100), 2);
}

// Decimal digits of 0 < v < 10^8 without leading zeros; returns their number.
inline int write_short_digits(char* out, std::uint32_t v) {
  // The length is found first because the digits are filled in from the right. For 12345, n is 5:
  // 45 goes to places 3 and 4, 23 to places 1 and 2, and the remaining 1 to place 0.
  const int n = v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : v < 10000 ? 4 : v < 100000 ? 5
              : v < 1000000 ? 6 : v < 10000000 ? 7 : 8;
  char* p = out + n;
  while (v >= 100) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    std::memcpy(p - 2, kDigitPairs + 2 * v, 2);
  } else {
    p[-1] = static_cast<char>('0' + v);
  }
  return n;
}

// Decimal digits of v > 0 without leading zeros; returns their number (at most 20).
int write_digits(char* out, std::uint64_t v) {
  if (v < 100'000'000) return write_short_digits(out, static_cast<std::uint32_t>(v));
  // Cuts v into groups of eight digits from the right. The leading group is written without
  // padding and the later ones with it, so zeros inside the number survive. A 64-bit value has at
  // most 20 digits, so the top group in the longest case has at most four.
  const auto low = static_cast<std::uint32_t>(v % 100'000'000);
  v /= 100'000'000;
  if (v < 100'000'000) {
    const int n = write_short_digits(out, static_cast<std::uint32_t>(v));
    write_8_digits(out + n, low);
    return n + 8;
  }
  const auto middle = static_cast<std::uint32_t>(v % 100'000'000);
  const int n = write_short_digits(out, static_cast<std::uint32_t>(v / 100'000'000));
  write_8_digits(out + n, middle);
  write_8_digits(out + n + 8, low);
  return n + 16;
}

}  // namespace

// Writes the number at o (at most 32 characters); returns the end.
static char* write_f64(char* o, double x) {
  // JSON has no spelling for NaN or infinity, so both become null and do not read back as numbers.
  if (!std::isfinite(x)) {
    std::memcpy(o, "null", 4);
    return o + 4;
  }
  // Zero must be handled before the trailing-zero loops below, which would not end on a
  // significand of 0. The sign is kept, so -0.0 is written as such and reads back as a negative
  // zero.
  if (x == 0.0) {
    if (std::signbit(x)) *o++ = '-';
    std::memcpy(o, "0.0", 3);
    return o + 3;
  }
  const double ax = std::fabs(x);
  const ShortestDecimal d = shortest_decimal(ax);
  std::uint64_t significand = d.significand;
  int scale = d.exponent;
  // Moves trailing zeros from the significand into scale so that n counts significant digits. A
  // significand of 1500 with exponent -2 becomes 15 with scale 0; then n is 2, the exponent is 1
  // and the text is 15.0.
  if (significand % 10 == 0) {  // drop trailing zeros, in large steps first
    while (significand % 100'000'000 == 0) {
      significand /= 100'000'000;
      scale += 8;
    }
    while (significand % 100 == 0) {
      significand /= 100;
      scale += 2;
    }
    if (significand % 10 == 0) {
      significand /= 10;
      ++scale;
    }
  }
  char digits[24];
  const int n = write_digits(digits, significand);
  const int exponent = scale + n - 1;  // x = d1.d2...dn × 10^exponent

  // At most: sign, 17 digits and 15 padding zeros or 5 leading zeros, point, ".0".
  if (x < 0) *o++ = '-';
  // Magnitudes from 1e-5 up to but not including 1e16 are written out in full, others with an
  // exponent. The full form has a point and a digit after it even for whole numbers, so the parser
  // reads it back as a float and not as an integer.
  if (ax >= 1e-5 && ax < 1e16) {
    if (exponent >= 0) {
      // The first exponent+1 digits (padded with zeros), the point, the rest or "0".
      for (int i = 0; i <= exponent; ++i) *o++ = i < n ? digits[i] : '0';
      *o++ = '.';
      // For 1234.5 the digits are 12345 and the exponent is 3: four digits go before the point and
      // the 5 after it. When no digits are left, a single 0 follows the point.
      if (n > exponent + 1) {
        for (int i = exponent + 1; i < n; ++i) *o++ = digits[i];
      } else {
        *o++ = '0';
      }
    } else {
      *o++ = '0';
      *o++ = '.';
      // The exponent is negative here, and -exponent - 1 zeros stand between the point and the
      // first digit: 0.00012 has digits 12 and exponent -4, so three zeros are written.
      for (int i = 0; i < -exponent - 1; ++i) *o++ = '0';
      for (int i = 0; i < n; ++i) *o++ = digits[i];
    }
  } else {
    *o++ = digits[0];
    // A single digit gets no point, so 1e16 is written 1e+16. The exponent carries an explicit
    // sign.
    if (n > 1) {
      *o++ = '.';
      for (int i = 1; i < n; ++i) *o++ = digits[i];
    }
    *o++ = 'e';
    *o++ = exponent < 0 ? '-' : '+';
    // Room for four characters is enough, since the decimal exponent of a double has at most three
    // digits.
    o = std::to_chars(o, o + 4, exponent < 0 ? -exponent : exponent).ptr;
  }
  return o;
}

void append_f64(std::string& out, double x) {
  char buf[40];
  out.append(buf, write_f64(buf, x));
}

std::string format_f64(double x) {
  std::string s;
  append_f64(s, x);
  return s;
}

void append_integer(std::string& out, std::int64_t x) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, res.ptr);
}

void append_unsigned(std::string& out, std::uint64_t x) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, res.ptr);
}

// ---------------------------------------------------------------------------------------------
// Writer

void Writer::grow(std::size_t n) {
  // Doubling, or exactly what is asked when that is more (a known total is not rounded up).
  const std::size_t room = std::max(buf_.size() < 256 ? std::size_t{256} : buf_.size() * 2, len_ + n);
  // The size of buf_ is the room and not the length of the text; the text ends at len_. Resizing
  // may move the buffer, so pointers obtained from an earlier reserve are no longer valid.
  buf_.resize(room);
}

void Writer::put(std::string_view s) {
  // s must not point into this writer's own buffer, because reserve may move that buffer before
  // the bytes are copied.
  char* p = reserve(s.size());
  std::memcpy(p, s.data(), s.size());
  len_ += s.size();
}

void Writer::number(double x) {
  // Asks for more than the 32 characters a double can need, writes in place and then works out
  // len_ from the end pointer. The integer writers below do the same with 24 characters, enough
  // for a sign and 20 digits.
  char* p = reserve(40);
  len_ = static_cast<std::size_t>(write_f64(p, x) - buf_.data());
}

void Writer::integer(std::int64_t x) {
  char* p = reserve(24);
  len_ = static_cast<std::size_t>(std::to_chars(p, p + 24, x).ptr - buf_.data());
}

void Writer::unsigned_integer(std::uint64_t x) {
  char* p = reserve(24);
  len_ = static_cast<std::size_t>(std::to_chars(p, p + 24, x).ptr - buf_.data());
}

std::string Writer::take() {
  // Cuts off the unused room first, so the caller gets just the written text. len_ returns to 0 so
  // that later output starts at the front.
  buf_.resize(len_);
  len_ = 0;
  return std::move(buf_);
}

// ---------------------------------------------------------------------------------------------
// UTF-8 and strings

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  const std::size_t left = s.size() - i;
  // Lead bytes start at C2 because C0 and C1 could only begin overlong forms of ASCII. A
  // continuation byte met as a lead, 80 to BF, matches none of the ranges and ends at the final
  // return 0.
  if (c >= 0xC2 && c <= 0xDF) {
    return left >= 2 && (b(i + 1) & 0xC0) == 0x80 ? 2 : 0;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char c1 = b(i + 1);
    if ((c1 & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char c1 = b(i + 1);
    if ((c1 & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80 || (b(i + 3) & 0xC0) != 0x80) return 0;
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  // Steps by whole sequences, so a continuation byte is accepted only as part of the sequence that
  // its lead byte opened. Empty text is valid.
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

// Hands the literal of s, in pieces, to put(std::string_view).
template <class Put>
void escape_string(std::string_view s, Put&& put) {
  static constexpr char kHex[] = "0123456789abcdef";
  put("\"");
  // Bytes from run up to i need no change and have not been handed over yet. Whatever breaks the
  // run must flush it first and then set run to the position after the replaced byte; otherwise
  // text would be lost or written twice.
  std::size_t run = 0;  // start of the pending run of bytes copied unchanged
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence_length(s, i);
      if (n != 0) {
        i += n;
        continue;
      }
      put(s.substr(run, i - run));
      put("\xEF\xBF\xBD");  // U+FFFD for a byte that starts no valid sequence
      // Moves on by one byte only, so the bytes after it are judged afresh. A sequence E2 82 cut
      // off before its third byte gives two replacement characters.
      ++i;
      run = i;
      continue;
    }
    put(s.substr(run, i - run));
    switch (c) {
      case '"': put("\\\""); break;
      case '\\': put("\\\\"); break;
      case '\b': put("\\b"); break;
      case '\t': put("\\t"); break;
      case '\n': put("\\n"); break;
      case '\f': put("\\f"); break;
      case '\r': put("\\r"); break;
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        put(std::string_view(escaped, 6));
      }
    }
    ++i;
    run = i;
  }
  // Hands over the tail after the last replaced byte. run may equal s.size() here, which substr
  // accepts and answers with an empty piece.
  put(s.substr(run));
  put("\"");
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  escape_string(s, [&](std::string_view piece) { out.append(piece); });
}

void Writer::string(std::string_view s) {
  escape_string(s, [&](std::string_view piece) { put(piece); });
}

// ---------------------------------------------------------------------------------------------
// Error texts

std::string describe(const Value& found) {
  switch (found.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return found.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Unsigned: {
      std::string s = "integer `";
      append_unsigned(s, found.as_unsigned());
      return s + "`";
    }
    case Value::Kind::Signed: {
      std::string s = "integer `";
      append_integer(s, found.as_signed());
      return s + "`";
    }
    case Value::Kind::Float: return "floating point `" + format_f64(found.as_double()) + "`";
    case Value::Kind::String: {
      std::string s = "string ";
      append_string(s, found.as_string());
      return s;
    }
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "null";
}

Err invalid_type(const Value& found, std::string_view expected) {
  // For the value true and the expectation f64 the text is: invalid type: boolean `true`, expected
  // f64.
  return Err("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

Err invalid_value_integer(std::int64_t found, std::string_view expected) {
  std::string s = "invalid value: integer `";
  append_integer(s, found);
  return Err(s + "`, expected " + std::string(expected));
}

Err invalid_value_unsigned(std::uint64_t found, std::string_view expected) {
  std::string s = "invalid value: integer `";
  append_unsigned(s, found);
  return Err(s + "`, expected " + std::string(expected));
}

Err invalid_length(std::size_t length, std::string_view expected) {
  std::string s = "invalid length ";
  append_unsigned(s, length);
  return Err(s + ", expected " + std::string(expected));
}

Err missing_field(std::string_view name) {
  return Err("missing field `" + std::string(name) + "`");
}

// ---------------------------------------------------------------------------------------------
// Date and time

std::string format_date_time(const DateTime& t) {
  char buf[64];
  char* p = buf;
  // Writes v padded with zeros on the left to width, but does not shorten it: 7 at width 2 gives
  // 07, and 12345 at width 4 stays 12345.
  auto put = [&](std::uint64_t v, int width) {
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, v);
    for (int pad = width - static_cast<int>(r.ptr - digits); pad > 0; --pad) *p++ = '0';
    for (char* d = digits; d < r.ptr; ++d) *p++ = *d;
  };
  // Years outside 0 to 9999 carry a sign and at least four digits: -5 becomes -0005 and 12345
  // becomes +12345. The year is widened to 64 bits before it is negated, so the lowest 32-bit
  // value does not overflow.
  if (t.year < 0 || t.year > 9999) {
    *p++ = t.year < 0 ? '-' : '+';
    put(static_cast<std::uint64_t>(t.year < 0 ? -static_cast<std::int64_t>(t.year) : t.year), 4);
  } else {
    put(static_cast<std::uint64_t>(t.year), 4);
  }
  *p++ = '-';
  put(t.month, 2);
  *p++ = '-';
  put(t.day, 2);
  *p++ = 'T';
  put(t.hour, 2);
  *p++ = ':';
  put(t.minute, 2);
  *p++ = ':';
  put(t.second, 2);
  if (t.nanosecond != 0) {
    *p++ = '.';
    // Picks the shortest of 3, 6 or 9 fraction digits that loses nothing: 500000000 ns gives .500,
    // and 1500000 ns gives .001500. A zero fraction is left out together with its point.
    if (t.nanosecond % 1'000'000 == 0) put(t.nanosecond / 1'000'000, 3);
    else if (t.nanosecond % 1'000 == 0) put(t.nanosecond / 1'000, 6);
    else put(t.nanosecond, 9);
  }
  return std::string(buf, p);
}

Result<DateTime> parse_date_time(std::string_view text) {
  static const char* const kInvalid = "input contains invalid characters";
  static const char* const kShort = "premature end of input";
  static const char* const kRange = "input is out of range";
  // Cursor shared by the lambdas below. They move it past what they accept and return nullptr on
  // success or the error text on failure.
  std::size_t i = 0;
  auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
  // A run of exactly `width` digits (for the year: at least 4).
  auto number = [&](int width, bool at_least, std::int64_t& value) -> const char* {
    std::size_t start = i;
    value = 0;
    while (digit(i) && (at_least || static_cast<int>(i - start) < width)) {
      // Stops a long year before the 64-bit value could overflow. The fixed-width fields have two
      // digits and do not reach this limit.
      if (value > 100'000'000) return kRange;
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    // Tells text that ends too early from a wrong character: 2024-1 is premature, while 2024-1-05
    // is invalid because a dash stands where the second month digit belongs.
    if (static_cast<int>(i - start) < width) return i >= text.size() ? kShort : kInvalid;
    return nullptr;
  };
  auto literal = [&](char c) -> const char* {
    if (i >= text.size()) return kShort;
    if (text[i] != c) return kInvalid;
    ++i;
    return nullptr;
  };

  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const char* e = nullptr;
  // The || chain runs the steps in text order and stops at the first that returns an error,
  // leaving it in e. Each step depends on the cursor position left by the one before.
  if ((e = number(4, true, year)) || (e = literal('-')) || (e = number(2, false, month)) ||
      (e = literal('-')) || (e = number(2, false, day)) || (e = literal('T')) ||
      (e = number(2, false, hour)) || (e = literal(':')) || (e = number(2, false, minute)) ||
      (e = literal(':')) || (e = number(2, false, second)))
    return Err(e);
  std::uint32_t nanosecond = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digit(i)) return Err(i >= text.size() ? kShort : kInvalid);
    // The weight of the first fraction digit in nanoseconds: .5 gives 5 · 100000000. After nine
    // digits the division brings scale to 0, so later digits add nothing and the sum stays at most
    // 999999999.
    std::uint32_t scale = 100'000'000;
    for (; digit(i); ++i) {  // digits beyond nanoseconds are dropped
      nanosecond += static_cast<std::uint32_t>(text[i] - '0') * scale;
      scale /= 10;
    }
  }
  // The format has no zone suffix, so a Z or an offset after the time is refused here.
  if (i != text.size()) return Err("trailing input");
  if (negative) year = -year;
  // Checked before the year is narrowed to 32 bits, so the cast below cannot change its value.
  if (year < -262143 || year > 262142) return Err(kRange);
  auto t = make_date_time(static_cast<std::int32_t>(year), static_cast<std::uint32_t>(month),
                          static_cast<std::uint32_t>(day), static_cast<std::uint32_t>(hour),
                          static_cast<std::uint32_t>(minute), static_cast<std::uint32_t>(second),
                          nanosecond);
  if (!t) return Err(kRange);
  return *t;
}

Status DateTimeCodec::read(const Value& v, DateTime& out) {
  // out is assigned only after the text has parsed, so on failure the caller's value stays as it
  // was.
  if (!v.is_string()) return invalid_type(v, "a formatted date and time string");
  Result<DateTime> t = parse_date_time(v.as_string());
  if (!t) return Err(t.error());
  out = *t;
  return ok_status();
}

void DateTimeCodec::write(Writer& w, const DateTime& t) {
  // The formatted text holds digits, signs, T, colons and a point, none of which needs escaping,
  // so it skips Writer::string and is quoted directly.
  w.put('"');
  w.put(format_date_time(t));
  w.put('"');
}

// ---------------------------------------------------------------------------------------------
// Intervals and raw values

Status IntervalCodec::read(const Value& v, Interval& out) {
  static constexpr std::string_view kTuple = "a tuple of size 2";
  if (!v.is_array()) return invalid_type(v, kTuple);
  const Value::Array& items = v.as_array();
  // The checks follow element order, which decides the message: a lone string is reported as a
  // wrong type, a lone number as length 1, and three numbers as length 3. items[1] is read only
  // after the size test before it.
  if (items.empty()) return invalid_length(0, kTuple);
  if (!items[0].is_number()) return invalid_type(items[0], "f64");
  if (items.size() < 2) return invalid_length(1, kTuple);
  if (!items[1].is_number()) return invalid_type(items[1], "f64");
  if (items.size() > 2) return invalid_length(items.size(), "fewer elements in array");
  out = {items[0].as_double(), items[1].as_double()};
  return ok_status();
}

// Walks the tree recursively, so call depth follows nesting. Object members come out in sorted key
// order and not in the order of the text they were read from; a float that is not finite comes out
// as null.
void ValueCodec::write(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: w.put("null"); return;
    case Value::Kind::Bool: w.put(v.as_bool() ? std::string_view("true") : "false"); return;
    case Value::Kind::Unsigned: w.unsigned_integer(v.as_unsigned()); return;
    case Value::Kind::Signed: w.integer(v.as_signed()); return;
    case Value::Kind::Float: w.number(v.as_double()); return;
    case Value::Kind::String: w.string(v.as_string()); return;
    case Value::Kind::Array: {
      w.put('[');
      bool first = true;
      for (const Value& item : v.as_array()) {
        if (!first) w.put(',');
        first = false;
        write(w, item);
      }
      w.put(']');
      return;
    }
    case Value::Kind::Object: {
      w.put('{');
      bool first = true;
      for (const Value::Member& m : v.as_object()) {
        if (!first) w.put(',');
        first = false;
        w.string(m.key);
        w.put(':');
        write(w, m.value);
      }
      w.put('}');
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Parser

namespace {

// Limits how many arrays and objects may be nested, and with it the call depth of the recursive
// parser. The outermost container has depth 1, so 128 levels pass and the 129th is refused.
constexpr int kMaxDepth = 128;

// Recursive-descent parser for one text. The parse functions return true with pos_ just past what
// they read, or false after fail() has stored the message. A failure ends the run, so half-built
// results and leftover stack entries are not cleaned up on the way out.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Value> run() {
    skip_ws();
    Value v;
    if (!parse_value(v, 0)) return Err(error_);
    skip_ws();
    // One value must fill the whole text apart from white space around it, so input such as 1 2 is
    // refused.
    if (pos_ != text_.size()) {
      fail("trailing characters");
      return Err(error_);
    }
    return v;
  }

 private:
  bool fail(const char* what) {
    // Keeps the first message, made where the fault was found. Returning false lets callers write
    // return fail(...).
    if (!error_.empty()) return false;
    std::size_t line = 1, column = 1;
    for (std::size_t k = 0; k < pos_ && k < text_.size(); ++k) {
      if (text_[k] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    error_ = std::string(what) + " at line " + std::to_string(line) + " column " +
             std::to_string(column);
    return false;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_ws() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool expect_word(std::string_view word) {
    // A shorter remainder simply compares unequal, so a cut-off word such as nul fails without
    // reading past the end, and the error points at the start of the word.
    if (text_.substr(pos_, word.size()) != word) return fail("expected value");
    pos_ += word.size();
    return true;
  }

  // The caller skips white space beforehand. The first character alone selects the branch. depth
  // counts the containers already open, and a new array or object is entered with one more.
  bool parse_value(Value& out, int depth) {
    if (at_end()) return fail("EOF while parsing a value");
    switch (peek()) {
      case 'n':
        if (!expect_word("null")) return false;
        out = Value();
        return true;
      case 't':
        if (!expect_word("true")) return false;
        out = Value::from_bool(true);
        return true;
      case 'f':
        if (!expect_word("false")) return false;
        out = Value::from_bool(false);
        return true;
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = Value::from_string(std::move(s));
        return true;
      }
      case '[': return parse_array(out, depth + 1);
      case '{': return parse_object(out, depth + 1);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(out);
        return fail("expected value");
    }
  }

  bool digit_here() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

  // Eight ASCII digits at p, read little-endian, as their value; the caller checked them.
  static std::uint32_t eight_digits_value(std::uint64_t chunk) {
    chunk -= 0x3030303030303030ull;
    // The first character of the text is in the lowest byte. After this line bytes 0, 2, 4 and 6
    // hold the values of the four digit pairs; a pair is at most 99, so no byte carries into the
    // next.
    chunk = (chunk * 10) + (chunk >> 8);  // pairs
    // Weights the pairs in the upper 32 bits: pairs one and three by 1000000 and 100, pairs two
    // and four by 10000 and 1. For 12345678 that is 12000000 + 340000 + 5600 + 78.
    chunk = (((chunk & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
             (((chunk >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
    return static_cast<std::uint32_t>(chunk);
  }
  static bool all_eight_digits(std::uint64_t chunk) {
    // A digit byte has high nibble 3 both before and after 6 is added: 0x39 becomes 0x3F, but the
    // colon 0x3A becomes 0x40 and fails. A byte large enough to carry into its neighbour already
    // fails by its own high nibble.
    return (((chunk & 0xF0F0F0F0F0F0F0F0ull) |
             (((chunk + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) ==
            0x3333333333333333ull);
  }

  // Reads a run of digits from p, appending them to the mantissa (which wraps after 19
  // digits; the caller counts them). Returns the end of the run.
  static std::size_t scan_digits(const char* text, std::size_t p, std::size_t size,
                                 std::uint64_t& mantissa) {
    // Needs p <= size, since the subtraction is unsigned. memcpy allows a load from any alignment.
    // A block with a non-digit in it is left to the byte loop below, which stops at the right
    // place.
    while (size - p >= 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, text + p, 8);
      if (!all_eight_digits(chunk)) break;
      mantissa = mantissa * 100'000'000 + eight_digits_value(chunk);
      p += 8;
    }
    while (p < size && text[p] >= '0' && text[p] <= '9') {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(text[p] - '0');
      ++p;
    }
    return p;
  }

  bool parse_number(Value& out) {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (!digit_here()) return fail(at_end() ? "EOF while parsing a value" : "invalid number");
    // The digits are gathered into an integer mantissa for the exact fast path below; it is
    // exact while there are at most 19 digits.
    const char* const text = text_.data();
    const std::size_t size = text_.size();
    std::uint64_t mantissa = 0;
    std::size_t p = pos_;
    // A leading 0 stands alone as the integer part, as JSON demands. In 012 the number ends after
    // the 0, and the 12 then fails in the caller as unexpected text.
    if (text[p] == '0') {
      ++p;
    } else {
      p = scan_digits(text, p, size, mantissa);
    }
    const std::size_t int_end = p;
    // Counts all mantissa digits, leading zeros included, so 0.001 counts as 4. This can overstate
    // the significant digits, which at worst sends a number down the slower path.
    std::size_t digit_count = p - pos_;
    int fraction_digits = 0;
    bool integer = true;
    if (p < size && text[p] == '.') {
      ++p;
      const std::size_t frac_start = p;
      p = scan_digits(text, p, size, mantissa);
      if (p == frac_start) {
        pos_ = p;
        return fail("invalid number");
      }
      fraction_digits = static_cast<int>(p - frac_start);
      digit_count += p - frac_start;
      integer = false;
    }
    int written_exponent = 0;
    if (p < size && (text[p] == 'e' || text[p] == 'E')) {
      ++p;
      bool negative_exponent = false;
      if (p < size && (text[p] == '+' || text[p] == '-')) negative_exponent = text[p++] == '-';
      const std::size_t exp_start = p;
      while (p < size && text[p] >= '0' && text[p] <= '9') {
        // Further exponent digits are read but not added once the value reaches 100000. That
        // avoids int overflow, and such an exponent is far outside the fast path anyway; the
        // slower path rereads the text itself.
        if (written_exponent < 100000) written_exponent = written_exponent * 10 + (text[p] - '0');
        ++p;
      }
      if (p == exp_start) {
        pos_ = p;
        return fail("invalid number");
      }
      if (negative_exponent) written_exponent = -written_exponent;
      integer = false;
    }
    pos_ = p;
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // Only a text with neither point nor exponent can become an integer kind; 1.0 and 1e2 are
    // floats. Zero and positive integers become Unsigned, negative ones Signed.
    if (integer) {
      const char* digits = first + (negative ? 1 : 0);
      std::uint64_t magnitude = mantissa;  // exact up to 19 digits
      std::from_chars_result r{digits, std::errc()};
      // With 20 or more digits the mantissa may have wrapped, so the digits are read again with an
      // overflow check. 18446744073709551615 still fits; one more sets r.ec, and the number goes
      // on as a float.
      if (digit_count > 19) r = std::from_chars(digits, text_.data() + int_end, magnitude);
      if (r.ec == std::errc()) {
        if (!negative) {
          out = Value::from_unsigned(magnitude);
          return true;
        }
        // Allows magnitudes up to 2^63, so -9223372036854775808 is still an integer. Subtracting
        // from 0 in unsigned arithmetic gives the two's complement bits without signed overflow.
        if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
          out = Value::from_signed(static_cast<std::int64_t>(0 - magnitude));
          return true;
        }
        // "-0" is the float -0.0; larger magnitudes fall through to a float.
      }
    }
    // Exact when the mantissa is below 2^53 and 10^|e| ≤ 1e22 is exact: then the value is one
    // correctly rounded multiplication or division.
    const int e10 = written_exponent - fraction_digits;
    if (digit_count <= 19 && mantissa <= (std::uint64_t{1} << 53) && e10 >= -22 && e10 <= 22) {
      const double m = static_cast<double>(mantissa);
      // 1.25 has mantissa 125 and e10 -2, so it is 125 / 100; 2.5e3 has mantissa 25 and e10 2, so
      // it is 25 · 100. Dividing by an exact power matters, because 0.01 itself is not exact as a
      // double.
      const double d = e10 >= 0 ? m * kPow10[e10] : m / kPow10[-e10];
      out = Value::from_double(negative ? -d : d);
      return true;
    }
    double d = 0.0;
    auto r = std::from_chars(first, last, d);
    // from_chars uses the same code for too large and too small, so the size of the number has to
    // be judged from its text: 1e-400 has magnitude -400 and reads as zero, 1e400 has magnitude
    // 400 and is refused.
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is refused.
      if (decimal_magnitude(first, last) < 0) {
        d = negative ? -0.0 : 0.0;
      } else {
        return fail("number out of range");
      }
    } else if (r.ec != std::errc() || r.ptr != last) {
      return fail("invalid number");
    }
    out = Value::from_double(d);
    return true;
  }

  // Decimal exponent of the leading non-zero digit of a number text, to tell an overflow from
  // an underflow.
  static long decimal_magnitude(const char* first, const char* last) {
    const char* p = first;
    if (*p == '-') ++p;
    long int_digits = 0;
    long index = 0;  // position among all mantissa digits
    long leading = -1;
    bool in_fraction = false;
    for (; p < last && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        in_fraction = true;
        continue;
      }
      if (!in_fraction) ++int_digits;
      if (leading < 0 && *p != '0') leading = index;
      ++index;
    }
    // A mantissa of zeros alone has no leading digit; -1 puts it on the underflow side, so it
    // would read as zero.
    if (leading < 0) return -1;
    long exponent = 0;
    if (p < last) {
      // parse_number has already made sure that at least one digit follows the e and its optional
      // sign, so reading *p here stays within the text.
      ++p;
      bool neg = false;
      if (*p == '+' || *p == '-') neg = *p++ == '-';
      for (; p < last; ++p) {
        if (exponent < 1'000'000) exponent = exponent * 10 + (*p - '0');
      }
      if (neg) exponent = -exponent;
    }
    // For 0.00123e5 there is one integer digit, the first non-zero digit has index 3 and the
    // exponent is 5: 1 - 1 - 3 + 5 = 2, which fits 1.23 · 10^2.
    return int_digits - 1 - leading + exponent;
  }

  // Expects a code point up to 0x10FFFF that is not a surrogate; parse_string sees to both. U+20AC
  // becomes the bytes E2 82 AC.
  static void append_utf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool parse_hex4(std::uint32_t& cp) {
    if (pos_ + 4 > text_.size()) {
      pos_ = text_.size();
      return fail("EOF while parsing a string");
    }
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[pos_];
      std::uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
      else return fail("invalid escape");
      cp = cp * 16 + d;
      ++pos_;
    }
    return true;
  }

  // Starts on the opening quote and appends the decoded text to s, which callers pass in empty.
  // Plain bytes are copied in runs, from run up to the next escape or the closing quote, not one
  // by one.
  bool parse_string(std::string& s) {
    ++pos_;  // opening quote
    std::size_t run = pos_;
    while (true) {
      if (at_end()) return fail("EOF while parsing a string");
      const unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        s.append(text_.data() + run, pos_ - run);
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        // Checks raw bytes here, so a parsed string holds valid UTF-8, and steps over the sequence
        // without decoding it.
        const std::size_t n = utf8_sequence_length(text_, pos_);
        if (n == 0) return fail("invalid UTF-8 in string");
        pos_ += n;
        continue;
      }
      if (c != '\\') {
        ++pos_;
        continue;
      }
      s.append(text_.data() + run, pos_ - run);
      ++pos_;
      if (at_end()) return fail("EOF while parsing a string");
      const char e = peek();
      ++pos_;
      switch (e) {
        case '"': s += '"'; break;
        case '\\': s += '\\'; break;
        case '/': s += '/'; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!parse_hex4(cp)) return false;
          // A code point above U+FFFF is written as two escapes, a leading and then a trailing
          // surrogate; either one alone is refused, since it has no valid UTF-8 form.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") return fail("lone leading surrogate in hex escape");
            pos_ += 2;
            std::uint32_t low = 0;
            if (!parse_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(s, cp);
          break;
        }
        // Steps back so that the reported position is the unknown escape character itself.
        default: --pos_; return fail("invalid escape");
      }
      // The next run starts after the whole escape, whose decoded form is already in s.
      run = pos_;
    }
  }

  // Elements are parsed onto one stack shared by all nesting levels and moved into an array of
  // exactly their number at the closing bracket, so long arrays are not regrown element by
  // element.
  bool parse_array(Value& out, int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    ++pos_;
    skip_ws();
    if (!at_end() && peek() == ']') {
      ++pos_;
      out = Value::from_array({});
      return true;
    }
    // Marks where this array's elements begin. Entries below base belong to enclosing arrays that
    // are still open.
    const std::size_t base = stack_.size();
    while (true) {
      skip_ws();
      stack_.emplace_back();
      // Parsed into a local and not straight into the stack slot: a nested array pushes onto the
      // same stack, which may reallocate and leave a reference to the slot dangling. The nested
      // array shrinks the stack back to its own base, so back() is this element's slot again
      // afterwards.
      Value element;
      if (!parse_value(element, depth)) return false;
      stack_.back() = std::move(element);
      skip_ws();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ',') {
        // After a comma another element must follow, so a trailing comma as in [1,] fails in
        // parse_value with expected value.
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        Value::Array items(std::make_move_iterator(stack_.begin() + static_cast<std::ptrdiff_t>(base)),
                           std::make_move_iterator(stack_.end()));
        // Drops the moved-from entries, which restores the stack to what the enclosing array
        // expects. Its capacity stays for later arrays.
        stack_.resize(base);
        out = Value::from_array(std::move(items));
        return true;
      }
      return fail("expected `,` or `]`");
    }
  }

  bool parse_object(Value& out, int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    ++pos_;
    Value::Object members;
    skip_ws();
    if (!at_end() && peek() == '}') {
      ++pos_;
      out = Value::from_object(std::move(members));
      return true;
    }
    while (true) {
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') return fail("key must be a string");
      // members is local to this call, so nested objects have their own vector and the references
      // to back() stay valid while the value is parsed. Duplicate keys are accepted here;
      // from_object then keeps the last.
      members.emplace_back();
      if (!parse_string(members.back().key)) return false;
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      ++pos_;
      skip_ws();
      if (!parse_value(members.back().value, depth)) return false;
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == ',') {
        // As with arrays, a trailing comma is refused: the closing brace found next is not a
        // quote, so the message is key must be a string.
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        out = Value::from_object(std::move(members));
        return true;
      }
      return fail("expected `,` or `}`");
    }
  }

  // A view of the caller's text, which must stay alive during the run. The finished Value holds
  // its own copies of the strings and does not need it afterwards.
  std::string_view text_;
  std::size_t pos_ = 0;
  // Empty means that nothing has failed yet; fail() relies on this to keep the first message.
  std::string error_;
  std::vector<Value> stack_;
};

}  // namespace

Result<Value> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace kelvora::json
