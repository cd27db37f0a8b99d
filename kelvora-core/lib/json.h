// JSON form of the shared records: a parsed value, the writer, the typed reader and its error texts.
//
// Writing: compact JSON, fields in declaration order, every non-finite float as null, floats in
// the shortest text that reads back exactly (plain between 1e-5 and 1e16, "1.0" keeps its ".0";
// exponent form "1e+16", "1.5e-7" outside). Reading: an object's keys are unique (the last one in
// the text wins) and are visited in ascending byte order; a record reads from an object or from an
// array of its fields in declaration order; the first failure ends the read with one error text:
//   "missing field `f`"                       a required field has no member
//   "invalid type: K, expected E"             e.g. "invalid type: null, expected f64"
//   "invalid value: integer `N`, expected E"  e.g. "invalid value: integer `-1`, expected usize"
//   "invalid length N, expected E"            e.g. "... expected struct SpectrumData with 6 elements"
//
// Everyday use:
//
//   std::string text = kelvora::json::to_json(fit_outcome);                 // cannot fail
//   kelvora::Result<std::string> t = kelvora::json::to_json(spectrum);      // paths can fail
//   kelvora::Result<kelvora::SpectrumData> s = kelvora::json::from_json<kelvora::SpectrumData>(text);
//
// Decoding a command's arguments field by field (the dispatcher), with the same texts:
//
//   auto args = kelvora::json::parse(body);               // Result<Value>; an object of arguments
//   if (!args) return args.error();
//   const kelvora::json::Value* v = args->find("pointsPerDecade");   // nullptr when missing
//   auto ppd = kelvora::json::decode<std::optional<std::size_t>>(v ? *v : kelvora::json::Value{});
//   if (!ppd) return "invalid args `pointsPerDecade` ...: " + ppd.error();
//   // 15.5 gives "invalid type: floating point `15.5`, expected usize"
//
// decode<T> and from_json<T> take any T built from: bool, std::string, double, the sized integers
// (std::uint8_t "u8", std::uint16_t "u16", std::uint32_t "u32", std::size_t "usize", std::int16_t
// "i16", std::int32_t "i32", std::int64_t "i64"), DateTime, Value (any JSON value, kept as parsed),
// std::optional<T> (null or missing = absent), std::vector<T>, std::map<std::string, T>,
// Interval, and the records of "lib/records.h". A list of records reads element by element and
// the first failing element ends the read. For the fields whose null reads as NaN the records use
// the codecs `F64OrNanCodec` / `ListCodec<F64OrNanCodec>`; decode<T> uses the plain ones.
//
// Own records (outside lib) get the same rules by declaring `KELVORA_JSON_RECORD(Type, false)`
// inside namespace kelvora::json and defining its schema with "lib/json_schema.h".
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/records.h"
#include "lib/result.h"

namespace kelvora::json {

// ---------------------------------------------------------------------------------------------
// Parsed JSON value

// One parsed JSON value. Numbers keep their JSON kind: an integer without fraction or exponent
// is Unsigned (≥ 0) or Signed (< 0) when it fits 64 bits, everything else is Float ("-0" is the
// float -0.0). Objects hold each key once, in ascending byte order of the keys.
class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  struct Member;
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  Value() noexcept : kind_(Kind::Null), u_(0) {}
  static Value from_bool(bool b) {
    Value v;
    v.kind_ = Kind::Bool;
    v.b_ = b;
    return v;
  }
  static Value from_unsigned(std::uint64_t u) {
    Value v;
    v.kind_ = Kind::Unsigned;
    v.u_ = u;
    return v;
  }
  static Value from_signed(std::int64_t i) {  // a value ≥ 0 becomes Unsigned
    if (i >= 0) return from_unsigned(static_cast<std::uint64_t>(i));
    Value v;
    v.kind_ = Kind::Signed;
    v.i_ = i;
    return v;
  }
  static Value from_double(double d) {
    Value v;
    v.kind_ = Kind::Float;
    v.d_ = d;
    return v;
  }
  static Value from_string(std::string s);
  static Value from_array(Array a);
  static Value from_object(Object o);  // sorts by key; of a repeated key the last one stays

  Value(const Value& other);
  Value(Value&& other) noexcept : kind_(other.kind_), u_(other.u_) {
    other.kind_ = Kind::Null;
    other.u_ = 0;
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      if (kind_ >= Kind::String) destroy();
      kind_ = other.kind_;
      u_ = other.u_;
      other.kind_ = Kind::Null;
      other.u_ = 0;
    }
    return *this;
  }
  ~Value() {
    if (kind_ >= Kind::String) destroy();
  }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_number() const {
    return kind_ == Kind::Unsigned || kind_ == Kind::Signed || kind_ == Kind::Float;
  }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  // Accessors assert the kind.
  bool as_bool() const;
  std::uint64_t as_unsigned() const;
  std::int64_t as_signed() const;
  double as_double() const {  // any number, integers rounded to the nearest double
    switch (kind_) {
      case Kind::Unsigned: return static_cast<double>(u_);
      case Kind::Signed: return static_cast<double>(i_);
      default: return d_;
    }
  }
  const std::string& as_string() const;
  const Array& as_array() const;
  const Object& as_object() const;
  // The member's value, or nullptr when this is not an object or has no such key.
  const Value* find(std::string_view key) const;

  bool operator==(const Value& other) const;

 private:
  void destroy() noexcept;
  void copy_from(const Value& other);

  Kind kind_;
  union {
    bool b_;
    std::uint64_t u_;
    std::int64_t i_;
    double d_;
    std::string* s_;
    Array* a_;
    Object* o_;
  };
};

struct Value::Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

// Parses one JSON text (RFC 8259, UTF-8, nesting at most 128 deep). Errors name the line and
// column: "expected value at line 1 column 7".
Result<Value> parse(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Writer and text helpers

// Accumulates compact JSON text. A path that is not valid UTF-8 fails the whole write.
class Writer {
 public:
  void put(char c) {
    if (len_ == buf_.size()) grow(1);
    buf_[len_++] = c;
  }
  void put(std::string_view s);
  void number(double x);  // null when not finite
  void integer(std::int64_t x);
  void unsigned_integer(std::uint64_t x);
  void string(std::string_view s);  // a quoted, escaped string literal

  void fail(std::string text) {
    if (!error) error = std::move(text);
  }
  std::optional<std::string> error;

  // The text written so far; the writer is empty afterwards.
  std::string take();
  std::string_view text() const { return {buf_.data(), len_}; }
  // Makes room for n more characters in one step (for a known total).
  void reserve_more(std::size_t n) { reserve(n); }

 private:
  // Room for n more characters at buf_.data() + len_.
  char* reserve(std::size_t n) {
    if (buf_.size() - len_ < n) grow(n);
    return buf_.data() + len_;
  }
  void grow(std::size_t n);

  std::string buf_;  // buf_.size() is the room in use; the first len_ characters are written
  std::size_t len_ = 0;
};

// The number as written: shortest round-trip digits, plain for 1e-5 ≤ |x| < 1e16 (whole numbers
// keep ".0"), else d[.ddd]e±x; "null" for NaN and infinities.
std::string format_f64(double x);
void append_f64(std::string& out, double x);
void append_integer(std::string& out, std::int64_t x);
void append_unsigned(std::string& out, std::uint64_t x);
// A JSON string literal: escapes ", \ and U+0000..U+001F only; bytes that are not valid UTF-8
// become U+FFFD.
void append_string(std::string& out, std::string_view s);
bool is_valid_utf8(std::string_view s);

// "YYYY-MM-DDTHH:MM:SS" with ".fff", ".ffffff" or ".fffffffff" when the second has a fraction.
std::string format_date_time(const DateTime& t);
// Reads that form (fraction optional). Errors: "input contains invalid characters", "premature
// end of input", "trailing input", "input is out of range".
Result<DateTime> parse_date_time(std::string_view text);

// Error texts of the reader.
Err invalid_type(const Value& found, std::string_view expected);
Err invalid_value_integer(std::int64_t found, std::string_view expected);
Err invalid_value_unsigned(std::uint64_t found, std::string_view expected);
Err invalid_length(std::size_t length, std::string_view expected);
Err missing_field(std::string_view name);
// K of the invalid-type text: "null", "boolean `true`", "integer `3`", "floating point `3.0`",
// "string \"a\"", "sequence", "map".
std::string describe(const Value& found);

// ---------------------------------------------------------------------------------------------
// Codecs: `read(const Value&, type&) -> Status` and `write(Writer&, const type&)`.

template <class T>
struct Codec;  // the default codec of a type; specialised below and by KELVORA_JSON_RECORD

struct BoolCodec {
  using type = bool;
  static constexpr bool may_fail_write = false;
  static Status read(const Value& v, bool& out) {
    if (!v.is_bool()) return invalid_type(v, "a boolean");
    out = v.as_bool();
    return ok_status();
  }
  static void write(Writer& w, bool b) { w.put(b ? std::string_view("true") : "false"); }
};

struct StringCodec {
  using type = std::string;
  static constexpr bool may_fail_write = false;
  static Status read(const Value& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.as_string();
    return ok_status();
  }
  static void write(Writer& w, const std::string& s) { w.string(s); }
};

// A file-system path held as its text; writing fails on text that is not valid UTF-8.
struct PathCodec {
  using type = std::string;
  static constexpr bool may_fail_write = true;
  static Status read(const Value& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "path string");
    out = v.as_string();
    return ok_status();
  }
  static void write(Writer& w, const std::string& s) {
    if (!is_valid_utf8(s)) w.fail("path contains invalid UTF-8 characters");
    w.string(s);
  }
};

// A float: any number reads, null is refused; a non-finite value is written as null.
struct F64Codec {
  using type = double;
  static constexpr bool may_fail_write = false;
  static Status read(const Value& v, double& out) {
    if (!v.is_number()) return invalid_type(v, "f64");
    out = v.as_double();
    return ok_status();
  }
  static void write(Writer& w, double x) { w.number(x); }
};

// A float whose null reads as NaN.
struct F64OrNanCodec {
  using type = double;
  static constexpr bool may_fail_write = false;
  static Status read(const Value& v, double& out) {
    if (v.is_null()) {
      out = std::numeric_limits<double>::quiet_NaN();
      return ok_status();
    }
    return F64Codec::read(v, out);
  }
  static void write(Writer& w, double x) { w.number(x); }
};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::size_t>) return "usize";
  else if constexpr (std::is_same_v<T, unsigned long long>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else return "i64";
}

// An integer within T's range, written without fraction or exponent (3.0 is refused).
template <class T>
struct IntCodec {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  using type = T;
  static constexpr bool may_fail_write = false;
  static Status read(const Value& v, T& out) {
    constexpr std::string_view name = integer_name<T>();
    if (v.kind() == Value::Kind::Unsigned) {
      const std::uint64_t u = v.as_unsigned();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return invalid_value_unsigned(u, name);
      out = static_cast<T>(u);
      return ok_status();
    }
    if (v.kind() == Value::Kind::Signed) {
      const std::int64_t i = v.as_signed();  // always negative
      if constexpr (std::is_signed_v<T>) {
        if (i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          out = static_cast<T>(i);
          return ok_status();
        }
      }
      return invalid_value_integer(i, name);
    }
    return invalid_type(v, name);
  }
  static void write(Writer& w, T x) {
    if constexpr (std::is_signed_v<T>) w.integer(x);
    else w.unsigned_integer(x);
  }
};

struct DateTimeCodec {
  using type = DateTime;
  static constexpr bool may_fail_write = false;
  static Status read(const Value& v, DateTime& out);
  static void write(Writer& w, const DateTime& t);
};

// Any JSON value, kept as parsed; written back compactly (object members in key order).
struct ValueCodec {
  using type = Value;
  static constexpr bool may_fail_write = false;
  static Status read(const Value& v, Value& out) {
    out = v;
    return ok_status();
  }
  static void write(Writer& w, const Value& v);
};

// Null (or a missing member) is absent; anything else is read by C.
template <class C>
struct OptionalCodec {
  using type = std::optional<typename C::type>;
  static constexpr bool may_fail_write = C::may_fail_write;
  static Status read(const Value& v, type& out) {
    if (v.is_null()) {
      out.reset();
      return ok_status();
    }
    typename C::type inner{};
    Status st = C::read(v, inner);
    if (!st) return st;
    out = std::move(inner);
    return ok_status();
  }
  static void write(Writer& w, const type& x) {
    if (x) C::write(w, *x);
    else w.put("null");
  }
};

template <class C>
struct ListCodec {
  using type = std::vector<typename C::type>;
  static constexpr bool may_fail_write = C::may_fail_write;
  static Status read(const Value& v, type& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    const Value::Array& items = v.as_array();
    out.clear();
    if constexpr (std::is_same_v<typename C::type, bool>) {  // std::vector<bool> has no bool&
      for (const Value& item : items) {
        bool element = false;
        Status st = C::read(item, element);
        if (!st) return st;
        out.push_back(element);
      }
    } else {
      out.resize(items.size());
      for (std::size_t i = 0; i < items.size(); ++i) {
        Status st = C::read(items[i], out[i]);
        if (!st) return st;
      }
    }
    return ok_status();
  }
  static void write(Writer& w, const type& list) {
    w.put('[');
    bool first = true;
    for (const auto& element : list) {
      if (!first) w.put(',');
      first = false;
      C::write(w, element);
    }
    w.put(']');
  }
};

// An object keyed by string; map members are written in key order.
template <class C>
struct MapCodec {
  using type = std::map<std::string, typename C::type>;
  static constexpr bool may_fail_write = C::may_fail_write;
  static Status read(const Value& v, type& out) {
    if (!v.is_object()) return invalid_type(v, "a map");
    out.clear();
    for (const Value::Member& m : v.as_object()) {
      typename C::type element{};
      Status st = C::read(m.value, element);
      if (!st) return st;
      out.emplace_hint(out.end(), m.key, std::move(element));
    }
    return ok_status();
  }
  static void write(Writer& w, const type& map) {
    w.put('{');
    bool first = true;
    for (const auto& [key, element] : map) {
      if (!first) w.put(',');
      first = false;
      w.string(key);
      w.put(':');
      C::write(w, element);
    }
    w.put('}');
  }
};

// [low, high]: exactly two numbers (integers taken as floats), null bounds refused.
struct IntervalCodec {
  using type = Interval;
  static constexpr bool may_fail_write = false;
  static Status read(const Value& v, Interval& out);
  static void write(Writer& w, const Interval& x) {
    w.put('[');
    w.number(x.first);
    w.put(',');
    w.number(x.second);
    w.put(']');
  }
};

template <>
struct Codec<bool> : BoolCodec {};
template <>
struct Codec<std::string> : StringCodec {};
template <>
struct Codec<double> : F64Codec {};
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Codec<T> : IntCodec<T> {};
template <>
struct Codec<DateTime> : DateTimeCodec {};
template <>
struct Codec<Value> : ValueCodec {};
template <>
struct Codec<Interval> : IntervalCodec {};
template <class T>
struct Codec<std::optional<T>> : OptionalCodec<Codec<T>> {};
template <class T>
struct Codec<std::vector<T>> : ListCodec<Codec<T>> {};
template <class T>
struct Codec<std::map<std::string, T>> : MapCodec<Codec<T>> {};

// Declares the codec of a record; its schema (lib/json_schema.h) defines read and write.
// MAY_FAIL: whether writing can fail (the record holds a path).
#define KELVORA_JSON_RECORD(R, MAY_FAIL)                                      \
  template <>                                                                 \
  struct Codec<R> {                                                           \
    using type = R;                                                           \
    static constexpr bool may_fail_write = MAY_FAIL;                          \
    static ::kelvora::Status read(const ::kelvora::json::Value& v, R& out);   \
    static void write(::kelvora::json::Writer& w, const R& record);           \
  }

KELVORA_JSON_RECORD(SpectrumMetadata, true);
KELVORA_JSON_RECORD(SpectrumData, true);
KELVORA_JSON_RECORD(BinaryFilePayload, false);
KELVORA_JSON_RECORD(QualityIssue, false);
KELVORA_JSON_RECORD(QualityReport, false);
KELVORA_JSON_RECORD(LinKkResult, false);
KELVORA_JSON_RECORD(SegmentationSummary, false);
KELVORA_JSON_RECORD(SpectrumInspection, false);
KELVORA_JSON_RECORD(CCSegment, true);
KELVORA_JSON_RECORD(CCCurve, true);
// A list of curves is written exactly as ListCodec writes it; each curve goes into a buffer of its own,
// on worker threads when the list is large, and the buffers are joined in order (the first failing
// curve in list order gives the error, as in one pass).
template <>
struct Codec<std::vector<CCCurve>> {
  using type = std::vector<CCCurve>;
  static constexpr bool may_fail_write = true;
  static Status read(const Value& v, type& out) { return ListCodec<Codec<CCCurve>>::read(v, out); }
  static void write(Writer& w, const type& list);
};
KELVORA_JSON_RECORD(AppliedFitConditions, false);
KELVORA_JSON_RECORD(FitOutcome, false);
KELVORA_JSON_RECORD(BatchSpectrumSpec, true);
KELVORA_JSON_RECORD(BatchFitItem, false);
KELVORA_JSON_RECORD(BatchFitReport, false);
KELVORA_JSON_RECORD(NativeDrtPeak, false);
KELVORA_JSON_RECORD(DrtLambdaCandidate, false);
KELVORA_JSON_RECORD(NativeDrtResult, false);
KELVORA_JSON_RECORD(MatlabDrtRequest, true);
KELVORA_JSON_RECORD(ExportFromDrtDirRequest, false);
KELVORA_JSON_RECORD(MatlabDrtCurve, false);
KELVORA_JSON_RECORD(MatlabDrtRunResult, false);
KELVORA_JSON_RECORD(DevResourcePaths, false);
KELVORA_JSON_RECORD(MatlabDrtProgress, false);

// ---------------------------------------------------------------------------------------------
// Entry points

// std::string for types whose write cannot fail, Result<std::string> for those holding a path
// (SpectrumData, CCCurve, ... and lists of them).
template <class T>
using JsonText = std::conditional_t<Codec<T>::may_fail_write, Result<std::string>, std::string>;

template <class T>
JsonText<T> to_json(const T& value) {
  Writer w;
  Codec<T>::write(w, value);
  if constexpr (Codec<T>::may_fail_write) {
    if (w.error) return Err(*w.error);
  }
  return w.take();
}

// The same text for every type as a Result (for generic callers such as the dispatcher).
template <class T>
Result<std::string> encode(const T& value) {
  Writer w;
  Codec<T>::write(w, value);
  if (w.error) return Err(*w.error);
  return w.take();
}

template <class T>
Result<T> decode(const Value& v) {
  T out{};
  Status st = Codec<T>::read(v, out);
  if (!st) return Err(st.error());
  return out;
}

template <class T>
Result<T> from_json(std::string_view text) {
  Result<Value> v = parse(text);
  if (!v) return Err(v.error());
  return decode<T>(*v);
}

}  // namespace kelvora::json
