// Helpers shared by the dispatcher, file and atomic-write tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "dispatch/command.h"
#include "testing/test_files.h"

namespace nerovix::testing {

using kelvora::testing::ScopedEnv;
using kelvora::testing::TempDir;

inline std::string read_text(const std::filesystem::path& p) { return kelvora::testing::read_file(p); }
inline void write_text(const std::filesystem::path& p, const std::string& data) { kelvora::testing::write_file(p, data); }

inline CommandResult call(std::string_view name, std::string body,
                          std::map<std::string, std::string> headers = {}) {
  return run_command(name, CommandInput{std::move(body), std::move(headers)});
}

// The JSON answer's text, or "ERR: " and the error text.
inline std::string answer(const CommandResult& r) { return r ? r->body : "ERR: " + r.error(); }

// A JSON string literal for a path or name (quotes and backslashes escaped).
inline std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace nerovix::testing
