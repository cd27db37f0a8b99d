// Command family `classify`: classification of dropped paths.
//
// Each dropped path gets a domain from its extension and, for the ambiguous extensions, from the
// first 64 KiB of its content: the constant-current probes, the impedance-binary probe and the
// marker lists below. Nothing fails: an unreadable file is classified from what could be read.
#include "commands/classify.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <span>
#include <string_view>

#include "cc/cc_text.h"
#include "cc/chi_cc_bin.h"
#include "eis_import/chi_bin.h"
#include "eis_import/names.h"
#include "eis_import/text.h"
#include "lib/json_schema.h"

namespace nerovix::commands {

namespace {

constexpr std::size_t kHeadLimit = 65536;

using Words = std::span<const std::string_view>;
using WordList = std::initializer_list<std::string_view>;

// Impedance column markers, on lower-cased text.
constexpr std::string_view kEisMarkers[] = {"freq/hz", "|z|", "z'", "re(z)"};
// Technique names that BioLogic writes into impedance files.
constexpr std::string_view kMptImpedanceNames[] = {"potentio electrochemical impedance", "galvano electrochemical impedance"};
// Column and step words of cycler and step tables, on lower-cased text.
constexpr std::string_view kStepTableMarkers[] = {
    "step type", "step_type", "step_index", "step index", "工步类型", "工步号", "cc_dchg", "cc_chg", "dchg", "rest",
    "total time", "总时间", "voltage(v)", "电压(v)", "current(ma)", "电流(ma)", "current(a)", "电流(a)", "time/s",
    "time(s)", "time (s)", "test_time", "step time", "step_time", "ewe/v", "ecell/v", "<i/ma>", "<i>/ma", "i/ma",
    "i/ua", "i/a", "voltage/v", "voltage (v)", "current/ma", "current/a", "q charge", "q discharge", "工步时间",
    "测试时间"};
// The Chinese step-table words as GBK bytes, for tables saved by Chinese cycler software.
constexpr std::string_view kStepTableGbk[] = {
    "\xB9\xA4\xB2\xBD\xC0\xE0\xD0\xCD",  // 工步类型
    "\xB9\xA4\xB2\xBD\xBA\xC5",            // 工步号
    "\xD7\xDC\xCA\xB1\xBC\xE4",            // 总时间
    "\xB9\xA4\xB2\xBD\xCA\xB1\xBC\xE4",  // 工步时间
    "\xB2\xE2\xCA\xD4\xCA\xB1\xBC\xE4",  // 测试时间
};

bool contains_any(std::string_view text, Words words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

bool ends_with_any(std::string_view name, WordList suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return name.ends_with(s); });
}

bool has_eis_markers(std::string_view lowered) { return contains_any(lowered, kEisMarkers); }

bool has_step_table_markers(std::string_view raw, std::string_view lowered) {
  return contains_any(lowered, kStepTableMarkers) || contains_any(raw, kStepTableGbk);
}

// At most the first 64 KiB; whatever was read before a failure counts, and nothing is reported.
// O_NONBLOCK keeps a dropped pipe or device from holding up the job.
std::string read_head(const std::string& path) {
  std::string head;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return head;
  std::size_t capacity = 8192;
  head.resize(capacity);
  std::size_t filled = 0;
  while (filled < kHeadLimit) {
    if (filled == capacity) {
      capacity = std::min(capacity * 2, kHeadLimit);
      head.resize(capacity);
    }
    const ssize_t n = ::read(fd, head.data() + filled, capacity - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  head.resize(filled);
  return head;
}

// Which workbench a file belongs to, from its name and the head of its content.
std::string classify_path_domain(std::string_view file_name, std::string_view head) {
  const std::string name = kelvora::ascii_lower(file_name);
  if (name.size() < 4) return "unknown";
  if (ends_with_any(name, {".ndax", ".ndc", ".cex", ".xlsx"})) return "pulse";
  if (ends_with_any(name, {".daruzure", ".qzproject", ".qzpack", ".gittdcr", ".json"})) return "project";
  if (name.ends_with(".bin")) {
    if (kelvora::is_chi_cc_binary(head)) return "cc";
    if (kelvora::is_chi_impedance_binary(head)) return "eis";
    return "unknown";
  }
  const bool mpt = name.ends_with(".mpt");
  if (!mpt && !ends_with_any(name, {".txt", ".csv", ".tsv"})) return "unknown";

  const std::string text = kelvora::ascii_lower(kelvora::decode_utf8_lossy(head));
  const bool eis_markers = has_eis_markers(text);
  if (mpt) return (eis_markers || contains_any(text, kMptImpedanceNames)) ? "eis" : "pulse";
  if (!eis_markers && kelvora::probe_ocp_text(text)) return "unknown";  // kept out of every workbench
  if (kelvora::probe_cc_text(text)) return "cc";
  if (eis_markers) return "eis";
  if (has_step_table_markers(head, text)) return "pulse";
  return "eis";
}

}  // namespace

kelvora::Result<std::vector<ClassifiedPath>> classify_paths_cmd(const ClassifyPathsArgs& args) {
  std::vector<ClassifiedPath> out;
  out.reserve(args.paths.size());
  for (const std::string& path : args.paths) {
    const auto name = kelvora::file_name_of(path);
    ClassifiedPath item;
    item.path = path;
    item.name = name ? std::string(*name) : path;
    item.domain = classify_path_domain(item.name, read_head(path));
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace nerovix::commands

namespace kelvora::json {
namespace {
const Schema<nerovix::commands::ClassifiedPath>& classified_path_schema() {
  using nerovix::commands::ClassifiedPath;
  static const Schema<ClassifiedPath> s("ClassifiedPath", {
      field<&ClassifiedPath::path, PathCodec>("path"),
      field<&ClassifiedPath::name, PathCodec>("name"),
      field<&ClassifiedPath::domain>("domain"),
  });
  return s;
}
}  // namespace
KELVORA_JSON_RECORD_SCHEMA(nerovix::commands::ClassifiedPath, classified_path_schema)
}  // namespace kelvora::json
