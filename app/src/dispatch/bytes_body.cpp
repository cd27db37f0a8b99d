#include "dispatch/bytes_body.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace nerovix::dispatch {

namespace {

std::string arg_error(std::string_view key, std::string_view command, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The header's value with its %XX escapes decoded; none when the header is missing or an escape is broken.
std::optional<std::string> percent_header(const CommandInput& input, const std::string& name) {
  const auto it = input.headers.find(name);
  if (it == input.headers.end()) return std::nullopt;
  const std::string& in = it->second;
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    if (i + 2 >= in.size()) return std::nullopt;
    const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view body) { return {body.begin(), body.end()}; }

}  // namespace

kelvora::Result<commands::ParseEisBytesArgs> parse_eis_bytes_from_body(const CommandInput& input) {
  constexpr std::string_view kCommand = "parse_eis_bytes_cmd";
  auto name = percent_header(input, "x-file-name");
  if (!name) return kelvora::Err(arg_error("fileName", kCommand, "missing or malformed x-file-name header"));
  commands::ParseEisBytesArgs args;
  args.file_name = std::move(*name);
  args.bytes = bytes_of(input.body);
  return args;
}

kelvora::Result<commands::LoadCcPayloadsArgs> cc_payloads_from_body(const CommandInput& input) {
  constexpr std::string_view kCommand = "load_cc_payloads_cmd";
  const auto names_text = percent_header(input, "x-file-names");
  const auto sizes_text = percent_header(input, "x-file-sizes");
  if (!names_text || !sizes_text)
    return kelvora::Err(arg_error("files", kCommand, "missing or malformed x-file-names or x-file-sizes header"));
  auto names = kelvora::json::from_json<std::vector<std::string>>(*names_text);
  if (!names) return kelvora::Err(arg_error("files", kCommand, names.error()));
  std::vector<std::size_t> sizes;
  std::string_view rest = *sizes_text;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || end != piece.data() + piece.size())
      return kelvora::Err(arg_error("files", kCommand, "x-file-sizes is not a list of byte counts"));
    sizes.push_back(value);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (sizes.size() != names->size())
    return kelvora::Err(arg_error("files", kCommand, "x-file-names and x-file-sizes differ in length"));
  std::size_t total = 0;
  for (std::size_t n : sizes) {
    if (n > input.body.size() - total)
      return kelvora::Err(arg_error("files", kCommand, "the body is shorter than the file sizes add up to"));
    total += n;
  }
  if (total != input.body.size())
    return kelvora::Err(arg_error("files", kCommand, "the body is longer than the file sizes add up to"));
  commands::LoadCcPayloadsArgs args;
  std::size_t at = 0;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    args.files.push_back({std::move((*names)[k]), bytes_of(std::string_view(input.body).substr(at, sizes[k]))});
    at += sizes[k];
  }
  return args;
}

}  // namespace nerovix::dispatch
