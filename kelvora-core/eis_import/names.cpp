#include "eis_import/names.h"

#include "eis_import/text.h"

namespace kelvora {

namespace {
bool is_sep(char c) { return c == '/' || c == '\\'; }
}  // namespace

std::optional<std::string_view> file_name_of(std::string_view name) {
  // A drive prefix such as "C:" is not a component.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    name.remove_prefix(2);
  std::size_t end = name.size();
  for (;;) {
    while (end > 0 && is_sep(name[end - 1])) --end;
    if (end == 0) return std::nullopt;
    std::size_t begin = end;
    while (begin > 0 && !is_sep(name[begin - 1])) --begin;
    const std::string_view comp = name.substr(begin, end - begin);
    if (comp == "..") return std::nullopt;
    if (comp == ".") {
      // "." is skipped, except when it is the whole name (Path semantics: "." has no file name).
      if (begin == 0) return std::nullopt;
      end = begin;
      continue;
    }
    return comp;
  }
}

std::optional<std::string_view> extension_of(std::string_view name) {
  const auto file = file_name_of(name);
  if (!file) return std::nullopt;
  const std::size_t dot = file->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file->substr(dot + 1);
}

std::string display_file_name(std::string_view name, std::string_view fallback) {
  const auto file = file_name_of(name);
  if (file && is_valid_utf8(*file)) return std::string(*file);
  return std::string(fallback);
}

}  // namespace kelvora
