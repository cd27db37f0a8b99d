// Decoding of one command argument from the parsed payload, chosen by the C++ type of the
// decoded field: std::string (text), double (number), std::size_t (non-negative integer),
// std::uint32_t, bool, std::vector<std::uint8_t> (byte list), std::vector<T> (list),
// std::optional<T> (T or null), kelvora::FloatMap (name-to-number map), JsonText (any JSON value,
// null included) and the shared records.
//
// The readers are those of the shared records (lib/json.h), so an argument and a record field of
// the same kind fail with the same text ("invalid type: floating point `15.5`, expected usize").
#pragma once

#include <type_traits>

#include "dispatch/values.h"
#include "lib/json.h"
#include "lib/result.h"

namespace nerovix::dispatch {

template <class T>
kelvora::Result<T> decode_value(const kelvora::json::Value& v) {
  if constexpr (std::is_same_v<T, JsonText>) {
    kelvora::Result<std::string> text = kelvora::json::encode(v);
    if (!text) return kelvora::Err(text.error());
    return JsonText{std::move(*text)};
  } else {
    return kelvora::json::decode<T>(v);
  }
}

}  // namespace nerovix::dispatch
