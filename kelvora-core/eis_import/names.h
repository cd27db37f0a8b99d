// Parts of a file name given as text, with both "/" and "\" as separators and an optional
// drive prefix ("C:"), so that names from any platform are read alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

// The last component of the name; none when the name is empty, only a root or prefix, or ends
// in "..". Trailing separators and "." components are ignored ("a/b/" and "a/b/." give "b").
std::optional<std::string_view> file_name_of(std::string_view name);

// The text after the last "." of the file name; none when there is no file name, no ".", or the
// only "." is the first character (".bin" has no extension).
std::optional<std::string_view> extension_of(std::string_view name);

// The file name when there is one and it is valid UTF-8, else `fallback`.
std::string display_file_name(std::string_view name, std::string_view fallback);

}  // namespace kelvora
