#include "dispatch/command.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string>

#include "dispatch/table.h"

namespace nerovix {

PayloadKind payload_kind(const CommandInput& input) {
  auto it = input.headers.find("content-type");
  if (it == input.headers.end()) return PayloadKind::Unmarked;
  std::string media = it->second.substr(0, it->second.find(';'));
  media.erase(0, media.find_first_not_of(" \t"));
  const auto end = media.find_last_not_of(" \t");
  media.erase(end == std::string::npos ? 0 : end + 1);
  std::transform(media.begin(), media.end(), media.begin(), [](unsigned char c) { return std::tolower(c); });
  if (media == "application/octet-stream") return PayloadKind::Bytes;
  if (media == "application/json" || (media.size() > 5 && media.ends_with("+json"))) return PayloadKind::Json;
  return PayloadKind::Unmarked;
}

CommandResult run_command(std::string_view name, CommandInput input) {
  const dispatch::CommandRow* row = dispatch::find_command(name);
  if (row == nullptr) return kelvora::Err("Command " + std::string(name) + " not found");
  // Pool jobs catch their own faults; this guards the inline commands and the decoding.
  try {
    return row->run(input);
  } catch (const std::exception& e) {
    return kelvora::Err(std::string("后台任务执行异常: ") + e.what());
  } catch (...) {
    return kelvora::Err("后台任务执行异常: unknown fault");
  }
}

}  // namespace nerovix
