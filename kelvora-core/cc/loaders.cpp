#include "cc/loaders.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "cc/cc_names.h"
#include "cc/cc_text.h"
#include "cc/chi_cc_bin.h"
#include "cc/stitch.h"
#include "eis_import/names.h"
#include "eis_import/text.h"
#include "lib/output_file.h"

namespace kelvora {

namespace {

constexpr std::string_view kFailureHeading = "CC 文件解析失败:\n";
constexpr std::string_view kPathsNothingFound =
    "未找到有效的恒流充放电 CC 文件（支持辰华 CP / ISTEP .bin 或两列 Time-Potential .txt/.csv/.tsv）";
constexpr std::string_view kFolderNothingFound =
    "所选目录中未找到有效的恒流充放电 CC 文件（支持辰华 CP / ISTEP .bin 或两列 Time-Potential "
    ".txt/.csv/.tsv）: ";
constexpr std::string_view kPayloadsNothingFound =
    "未在导入文件中识别出有效的恒流充放电 CC 文件（支持辰华 CP / ISTEP .bin 或两列 Time-Potential "
    ".txt/.csv/.tsv）。";
constexpr std::string_view kNothingFoundPrefix = "未找到有效的恒流充放电 CC 文件";

// Below this size a failing ISTEP-tagged file is an instrument stub, dropped without a message.
constexpr std::size_t kIstepStubLength = 1694;

bool has_extension(std::string_view name, std::initializer_list<std::string_view> exts) {
  const auto ext = extension_of(name);
  if (!ext || !is_valid_utf8(*ext)) return false;
  const std::string lower = ascii_lower(*ext);
  return std::any_of(exts.begin(), exts.end(), [&](std::string_view e) { return lower == e; });
}

// Sort key: the file name with ASCII letters lowered; the empty key when there is none.
std::string order_key(std::string_view path) {
  const auto name = file_name_of(path);
  if (!name || !is_valid_utf8(*name)) return {};
  return ascii_lower(*name);
}

// The reads of one request: segments in file order, and one line per refused file.
struct Gathered {
  std::vector<CCSegment> segments;
  std::vector<std::string> error_lines;

  // `label` heads binary error lines; `path` is what the readers see as the file's path.
  void read(const std::string& label, std::string_view path, std::string_view bytes, bool binary_allowed) {
    if (binary_allowed && is_chi_cc_binary(bytes)) {
      auto seg = parse_chi_cc_binary(path, bytes);
      if (seg) segments.push_back(std::move(*seg));
      else if (!(has_chi_istep_tag(bytes) && bytes.size() < kIstepStubLength))
        error_lines.push_back(label + ": " + seg.error());
      return;
    }
    auto text = parse_cc_text(path, bytes);
    if (!text) error_lines.push_back(text.error());
    else if (*text) segments.push_back(std::move(**text));
  }

  Result<std::vector<CCSegment>> finish(std::string_view nothing_found) {
    if (!error_lines.empty()) {
      std::string text(kFailureHeading);
      for (std::size_t i = 0; i < error_lines.size(); ++i) {
        if (i) text += '\n';
        text += error_lines[i];
      }
      return Err(std::move(text));
    }
    if (segments.empty()) return Err(std::string(nothing_found));
    return fix_timed_directions(std::move(segments));
  }
};

}  // namespace

bool is_cc_candidate_path(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  return has_extension(path, {"bin", "txt", "csv", "tsv"});
}

Result<std::vector<CCSegment>> load_cc_paths(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, const std::string*>> keyed;
  for (const std::string& p : paths)
    if (is_cc_candidate_path(p)) keyed.emplace_back(order_key(p), &p);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  Gathered gathered;
  for (const auto& [key, path] : keyed) {
    const auto bytes = output::read_whole_file(*path);
    if (!bytes) {
      gathered.error_lines.push_back(*path + ": " + bytes.error());
      continue;
    }
    gathered.read(cc_file_name(*path), *path, *bytes, true);
  }
  return gathered.finish(kPathsNothingFound);
}

Result<std::vector<CCSegment>> load_cc_folder(const std::string& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return Err("目录不存在: " + folder);
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return Err("无法读取目录 " + folder + ": " + output::os_error_text(ec.value()));
  std::vector<std::string> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // an entry that cannot be read ends the listing; what was listed counts
    entries.push_back(it->path().string());
  }
  auto loaded = load_cc_paths(entries);
  if (!loaded && loaded.error().starts_with(kNothingFoundPrefix))
    return Err(std::string(kFolderNothingFound) + folder);
  return loaded;
}

Result<std::vector<CCSegment>> load_cc_payloads(const std::vector<BinaryFilePayload>& payloads) {
  std::vector<std::pair<std::string, const BinaryFilePayload*>> keyed;
  keyed.reserve(payloads.size());
  for (const BinaryFilePayload& p : payloads) keyed.emplace_back(order_key(p.name), &p);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  Gathered gathered;
  for (const auto& [key, payload] : keyed) {
    const std::string_view bytes(reinterpret_cast<const char*>(payload->bytes.data()), payload->bytes.size());
    const std::string lower = ascii_lower(payload->name);
    gathered.read(payload->name, payload->name, bytes, lower.ends_with(".bin"));
  }
  return gathered.finish(kPayloadsNothingFound);
}

}  // namespace kelvora
