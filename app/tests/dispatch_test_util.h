// Helpers shared by the dispatcher, file and atomic-write tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "dispatch/command.h"
#include "testing/test_files.h"

namespace nerovix::testing {

using kelvora::testing::TempDir;

inline std::string read_text(const std::filesystem::path& p) { return kelvora::testing::read_file(p); }
inline void write_text(const std::filesystem::path& p, const std::string& data) { kelvora::testing::write_file(p, data); }

// Sets (or unsets, with nullopt) an environment variable for the scope, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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
