// Describing a record once for both the JSON writer and the reader.
//
// A schema lists the record's fields in declaration order: JSON key, member, codec, how a missing
// member is treated and whether an empty value is left out on write. The reader starts from a
// default-constructed record, so a field's default is its member initialiser.
//
//   const Schema<ClassifiedPath>& classified_path_schema() {
//     static const Schema<ClassifiedPath> s("ClassifiedPath", {
//         field<&ClassifiedPath::path, PathCodec>("path"),
//         field<&ClassifiedPath::name>("name"),
//         field<&ClassifiedPath::domain>("domain", Presence::Default),
//     });
//     return s;
//   }
//   KELVORA_JSON_RECORD_SCHEMA(ClassifiedPath, classified_path_schema)   // in namespace kelvora::json
#pragma once

#include <cassert>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace kelvora::json {

// What a missing member gives.
enum class Presence {
  Required,  // object: "missing field"; array: the element is needed
  Optional,  // object: absent (the member initialiser); array: the element is needed (null ok)
  Default,   // object and array: the member initialiser
};

enum class OnWrite {
  Always,
  OmitWhenEmpty,  // the member is not written when the value is empty
};

template <class R>
struct FieldDesc {
  std::string_view name;
  Presence presence = Presence::Required;
  OnWrite on_write = OnWrite::Always;
  Status (*read)(const Value&, R&) = nullptr;
  void (*write)(Writer&, const R&) = nullptr;
  bool (*is_empty)(const R&) = nullptr;
  std::string key_prefix;  // "\"name\":"
};

template <class M>
struct member_traits;
template <class R, class T>
struct member_traits<T R::*> {
  using record = R;
  using type = T;
};

template <auto M, class C = Codec<typename member_traits<decltype(M)>::type>>
FieldDesc<typename member_traits<decltype(M)>::record> field(
    std::string_view name, Presence presence = Presence::Required,
    OnWrite on_write = OnWrite::Always) {
  using R = typename member_traits<decltype(M)>::record;
  using T = typename member_traits<decltype(M)>::type;
  static_assert(std::is_same_v<typename C::type, T>, "codec does not match the member's type");
  FieldDesc<R> f;
  f.name = name;
  f.presence = presence;
  f.on_write = on_write;
  f.read = [](const Value& v, R& r) -> Status { return C::read(v, r.*M); };
  f.write = [](Writer& w, const R& r) { C::write(w, r.*M); };
  if constexpr (requires(const T& t) { t.empty(); }) {
    f.is_empty = [](const R& r) { return (r.*M).empty(); };
  }
  assert(on_write == OnWrite::Always || f.is_empty);  // only values that can be empty are left out
  return f;
}

template <class R>
class Schema {
 public:
  Schema(std::string_view record_name, std::initializer_list<FieldDesc<R>> fields)
      : fields_(fields),
        expecting_(std::string("struct ") + std::string(record_name)),
        expecting_length_(expecting_ + " with " + std::to_string(fields_.size()) + " elements") {
    for (FieldDesc<R>& f : fields_) {
      f.key_prefix = "\"" + std::string(f.name) + "\":";
    }
  }

  const std::vector<FieldDesc<R>>& fields() const { return fields_; }

  // Object form: members in key order, unknown keys skipped, then the missing fields checked in
  // declaration order. Array form: the fields in declaration order; a short array takes the
  // defaults of the fields after its end, a long one is refused after its fields have been read.
  Status read(const Value& v, R& out) const {
    out = R{};
    if (v.is_object()) {
      std::vector<bool> seen(fields_.size(), false);
      for (const Value::Member& m : v.as_object()) {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
          if (fields_[i].name != m.key) continue;
          Status st = fields_[i].read(m.value, out);
          if (!st) return st;
          seen[i] = true;
          break;
        }
      }
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (!seen[i] && fields_[i].presence == Presence::Required)
          return missing_field(fields_[i].name);
      }
      return ok_status();
    }
    if (v.is_array()) {
      const Value::Array& items = v.as_array();
      const std::size_t n = fields_.size();
      for (std::size_t i = 0; i < n && i < items.size(); ++i) {
        Status st = fields_[i].read(items[i], out);
        if (!st) return st;
      }
      if (items.size() > n) return invalid_length(items.size(), "fewer elements in array");
      for (std::size_t i = items.size(); i < n; ++i) {
        if (fields_[i].presence != Presence::Default) return invalid_length(i, expecting_length_);
      }
      return ok_status();
    }
    return invalid_type(v, expecting_);
  }

  void write(Writer& w, const R& r) const {
    w.put('{');
    bool first = true;
    for (const FieldDesc<R>& f : fields_) {
      if (f.on_write == OnWrite::OmitWhenEmpty && f.is_empty && f.is_empty(r)) continue;
      if (!first) w.put(',');
      first = false;
      w.put(f.key_prefix);
      f.write(w, r);
    }
    w.put('}');
  }

 private:
  std::vector<FieldDesc<R>> fields_;
  std::string expecting_;
  std::string expecting_length_;
};

// Defines Codec<R>::read and ::write (declared by KELVORA_JSON_RECORD) from a schema function.
#define KELVORA_JSON_RECORD_SCHEMA(R, SCHEMA_FN)                                              \
  ::kelvora::Status Codec<R>::read(const ::kelvora::json::Value& v, R& out) {                 \
    return SCHEMA_FN().read(v, out);                                                          \
  }                                                                                           \
  void Codec<R>::write(::kelvora::json::Writer& w, const R& record) { SCHEMA_FN().write(w, record); }

}  // namespace kelvora::json
