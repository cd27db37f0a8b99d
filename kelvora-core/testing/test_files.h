// Test support: a temporary folder removed with its contents, an environment variable set for a
// scope, whole-file reads and writes, and running a helper program (the Python interpreter with
// openpyxl, LibreOffice) for its output.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kelvora::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nerovix-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder; the folder itself for an empty name.
  std::string str(const std::string& name = "") const { return name.empty() ? path_.string() : (path_ / name).string(); }
  // Writes `bytes` to `name` inside the folder (creating the folders on its way) and gives its path.
  std::string put(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  // Names of the entries of the folder `rel` inside it.
  std::set<std::string> listing(const std::string& rel = "") const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_ / rel)) out.insert(e.path().filename().string());
    return out;
  }

 private:
  std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for the scope, then restores what it was.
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

// The whole file as bytes ("" when it cannot be opened).
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the file with `data`, creating the folders on its way.
inline void write_file(const std::filesystem::path& p, const std::string& data) {
  std::error_code ec;
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// Names of the entries of a folder, sorted (to see that no temporary file was left behind).
inline std::vector<std::string> folder_names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The process ids named in a file (blank-separated), as helper scripts record their children.
inline std::vector<pid_t> read_pids(const std::filesystem::path& file) {
  std::istringstream in(read_file(file));
  std::vector<pid_t> pids;
  long p;
  while (in >> p) pids.push_back(static_cast<pid_t>(p));
  return pids;
}

// One shell word: the text in single quotes, inner quotes escaped.
inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// Runs a shell command and gives its standard output; `*status` is its wait status (-1 when it
// could not be started).
inline std::string run_capture(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[1 << 15];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

// Runs a Python script with the system interpreter (/usr/bin/python3, the one that has openpyxl)
// and gives its standard output (with its error output too when `with_stderr`).
inline std::string run_python(const std::string& script, const std::vector<std::string>& args, int* status,
                              bool with_stderr = false) {
  std::string command = "/usr/bin/python3 -c " + shell_quote(script);
  for (const std::string& a : args) command += " " + shell_quote(a);
  if (with_stderr) command += " 2>&1";
  return run_capture(command, status);
}

}  // namespace kelvora::testing
