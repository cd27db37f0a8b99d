#include "commands/resources.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <system_error>

#include "commands/fs_util.h"

namespace nerovix::commands {
namespace {

namespace fs = std::filesystem;

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool folder_exists(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool is_valid_utf8(const std::string& s) { return to_valid_utf8(s) == s; }

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

// The resource folder: "resources" beside the executable (an installed program), else the
// source tree's folder compiled in (a build tree).
std::optional<fs::path> resource_dir() {
  if (auto exe = executable_path()) {
    fs::path beside = exe->parent_path() / "resources";
    if (folder_exists(beside)) return beside;
  }
#ifdef NEROVIX_RESOURCES_DIR
  fs::path built_in = NEROVIX_RESOURCES_DIR;
  if (folder_exists(built_in)) return built_in;
#endif
  return std::nullopt;
}

std::mutex roots_override_mutex;
std::optional<std::vector<fs::path>> roots_override;

// The first root whose `folder` holds `marker` as a regular file, in display form.
std::optional<std::string> find_in_roots(const std::vector<fs::path>& roots, const char* folder, const char* marker) {
  for (const fs::path& root : roots) {
    const fs::path dir = root / folder;
    if (file_exists(dir / marker)) return display_path(dir);
  }
  return std::nullopt;
}

// In one installation root: "{fixed}/bin/{exe}" for each fixed folder, then "{release}/bin/{exe}"
// for the release folders under each parent, newest name first (R2024b before R2023a). A parent
// that cannot be listed is passed over.
std::optional<fs::path> find_in_install_root(const fs::path& root, std::initializer_list<const char*> fixed,
                                             std::initializer_list<const char*> parents, const char* exe) {
  for (const char* f : fixed) {
    const fs::path candidate = root / f / "bin" / exe;
    if (file_exists(candidate)) return candidate;
  }
  for (const char* parent : parents) {
    const fs::path base = root / parent;
    if (!folder_exists(base)) continue;
    std::vector<fs::path> releases;
    std::error_code ec;
    fs::directory_iterator it(base, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code type_ec;
      if (it->is_directory(type_ec)) releases.push_back(it->path());
    }
    std::sort(releases.begin(), releases.end());
    std::reverse(releases.begin(), releases.end());
    for (const fs::path& release : releases) {
      const fs::path candidate = release / "bin" / exe;
      if (file_exists(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

MatlabSearchEnv MatlabSearchEnv::from_process() {
  MatlabSearchEnv env;
  env.matlab_exe = env_text("MATLAB_EXE");
  env.path = env_text("PATH");
  env.install_roots = {"/usr/local", "/opt"};
  if (auto home = user_profile_dir()) env.install_roots.emplace_back(*home);
  return env;
}

std::optional<fs::path> find_matlab_exe(const MatlabSearchEnv& env, const std::vector<fs::path>& drive_roots) {
  if (env.matlab_exe && !env.matlab_exe->empty() && file_exists(*env.matlab_exe)) {
    return fs::path(*env.matlab_exe);
  }
  if (env.path) {
    std::size_t start = 0;
    const std::string& p = *env.path;
    while (start <= p.size()) {
      std::size_t end = p.find(':', start);
      if (end == std::string::npos) end = p.size();
      if (end > start) {
        fs::path candidate = fs::path(p.substr(start, end - start)) / "matlab";
        if (file_exists(candidate)) return candidate;
      }
      start = end + 1;
    }
  }
  for (const fs::path& root : env.install_roots) {
    if (auto found = find_in_install_root(root, {"Matlabs", "MATLAB"}, {"Matlabs", "MATLAB", "Polyspace"}, "matlab")) {
      return found;
    }
  }
  // Windows layout: each drive root in turn, all of its places before the next drive.
  for (const fs::path& drive : drive_roots) {
    if (auto found = find_in_install_root(drive, {"Matlabs", "MATLAB"},
                                          {"Matlabs", "MATLAB", "Program Files/MATLAB", "Program Files/Polyspace"},
                                          "matlab.exe")) {
      return found;
    }
  }
  return std::nullopt;
}

std::vector<fs::path> resource_roots_for(const std::optional<fs::path>& resource_folder,
                                         const std::optional<fs::path>& exe_path) {
  std::vector<fs::path> roots;
  if (resource_folder) roots.push_back(*resource_folder);
  if (exe_path) {
    const fs::path dir = exe_path->parent_path();
    roots.push_back(dir);
    if (dir.has_relative_path()) roots.push_back(dir.parent_path());
  }
  return roots;
}

std::vector<fs::path> resource_root_candidates() {
  {
    std::lock_guard lock(roots_override_mutex);
    if (roots_override) return *roots_override;
  }
  return resource_roots_for(resource_dir(), executable_path());
}

void override_resource_roots(std::optional<std::vector<fs::path>> roots) {
  std::lock_guard lock(roots_override_mutex);
  roots_override = std::move(roots);
}

std::string display_path(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  std::string text = ec ? path.string() : canonical.string();
  if (text.rfind("\\\\?\\UNC\\", 0) == 0) {
    text = "\\\\" + text.substr(8);
  } else if (text.rfind("\\\\?\\", 0) == 0) {
    text = text.substr(4);
  }
  return to_valid_utf8(text);
}

std::optional<std::string> user_profile_dir(std::string* reason) {
  bool invalid = false;
  for (const char* name : {"USERPROFILE", "HOME"}) {
    std::optional<std::string> v = env_text(name);
    if (!v || v->empty()) continue;
    if (!is_valid_utf8(*v)) {
      invalid = true;
      continue;
    }
    return v;
  }
  if (reason) *reason = invalid ? "environment variable was not valid unicode" : "environment variable not found";
  return std::nullopt;
}

kelvora::DevResourcePaths detect_matlab_defaults(const std::vector<fs::path>& roots, const MatlabSearchEnv& env) {
  kelvora::DevResourcePaths out;
  if (auto exe = find_matlab_exe(env)) out.matlab_exe = display_path(*exe);
  out.matlab_bridge_dir = find_in_roots(roots, "matlab_bridge", "kelvora_batch_drt.m");
  out.drttools_dir = find_in_roots(roots, "matlab-DRTtools-local", "DRTtools.m");
  if (auto profile = user_profile_dir()) {
    out.default_output_dir = (fs::path(*profile) / "Documents" / "Nerovix_DRT").string();
  }
  return out;
}

kelvora::DevResourcePaths detect_matlab_defaults() {
  return detect_matlab_defaults(resource_root_candidates(), MatlabSearchEnv::from_process());
}

kelvora::Result<fs::path> locate_origin_bridge_dir() {
  for (const fs::path& root : resource_root_candidates()) {
    const fs::path dir = root / "origin_bridge";
    if (file_exists(dir / "export_eis_origin.py")) return dir;
  }
  return kelvora::Err("未找到 origin_bridge/export_eis_origin.py 资源目录。");
}

}  // namespace nerovix::commands
