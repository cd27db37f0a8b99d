/*
 * Finds a Python interpreter that can import originpro, and separately works out from the registry
 * and the disk whether OriginPro itself can be started, giving advice text when it cannot. The
 * interpreter search goes from explicit choices through the bundled runtime to a broad sweep of
 * conda folders, launcher output and names on PATH, and the first accepted candidate wins. A find
 * of the broad sweep is kept in a process-wide cache behind a mutex, which later searches consult
 * before sweeping again. Registry queries, the launcher listing and import probes run as children
 * with time limits, and a child that fails counts as no answer. Variables, drive roots and the
 * program's own path come in through OriginEnv.
 */
#include "bridges/origin_detect.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>

#include "bridges/origin_child.h"
#include "eis_import/text.h"
#include "lib/json.h"

namespace kelvora::bridges {
namespace {

namespace fs = std::filesystem;

// Limits in whole seconds for one child each. The probe limit applies per candidate, so a sweep
// over several hanging interpreters takes a multiple of it.
constexpr std::uint64_t kProbeLimitS = 8;
constexpr std::uint64_t kRegLimitS = 4;
constexpr std::uint64_t kLauncherLimitS = 3;
constexpr const char* kProbeCode = "import originpro; print('ORIGINPRO_OK')";
// Printed only once the import has succeeded, and searched for anywhere in the output, so text
// printed by the import itself does not disturb the check.
constexpr const char* kProbeMarker = "ORIGINPRO_OK";

// The error_code overload keeps an unreadable path from throwing; it counts as no file.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The folder's direct entries in listing order; an entry that cannot be read ends the listing,
// a folder that cannot be opened gives none.
std::vector<fs::path> list_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

// Tells a bare name from a path: "python" has one component and is left to the PATH lookup, while
// "/usr/bin/python" has four, the root included, and can be checked on disk.
std::size_t component_count(const fs::path& p) {
  return static_cast<std::size_t>(std::distance(p.begin(), p.end()));
}

// A set, non-empty variable's value trimmed of white space; none otherwise.
std::optional<std::string> trimmed_var(const OriginEnv& env, const std::string& name) {
  if (!env.var) return std::nullopt;
  std::optional<std::string> v = env.var(name);
  if (!v || !is_valid_utf8(*v)) return std::nullopt;
  std::string t(trim(*v));
  if (t.empty()) return std::nullopt;
  return t;
}

// Unlike `trimmed_var`, takes the value byte for byte, so a folder name that has outer spaces or
// is not UTF-8 survives.
std::optional<fs::path> var_folder(const OriginEnv& env, const char* name) {
  if (!env.var) return std::nullopt;
  std::optional<std::string> v = env.var(name);
  if (!v || v->empty()) return std::nullopt;
  return fs::path(*v);
}

// The file check comes first because it costs no process; the probe starts an interpreter only
// when the layout is not recognised.
bool layout_or_probe(const fs::path& candidate) {
  return has_originpro_layout(candidate) || probe_originpro_python(candidate);
}

// Guards `cached_python`. It is held only to copy, set or clear the value, never during a probe,
// so a slow search does not block other threads; two may search at once, and the later find stays.
std::mutex cache_mutex;
std::optional<fs::path> cached_python;

// Counts the members named `key` in the top-level object of a valid JSON text (the parsed value
// keeps only one of repeated members, so they are counted on the text). Escapes that decode to
// ASCII are decoded; any other character of a key compares unequal to an ASCII key.
std::size_t count_top_level_key(std::string_view text, std::string_view key) {
  // Cursor shared by the lambdas below; each one moves it past what it has consumed.
  std::size_t i = 0;
  auto skip_ws = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  // Reads a string starting at the opening quote; returns its decoded text.
  auto read_string = [&]() {
    std::string out;
    ++i;
    while (i < text.size() && text[i] != '"') {
      if (text[i] != '\\') {
        out.push_back(text[i++]);
        continue;
      }
      const char e = i + 1 < text.size() ? text[i + 1] : '\0';
      i += 2;
      if (e == 'u' && i + 4 <= text.size()) {
        const unsigned long cp = std::strtoul(std::string(text.substr(i, 4)).c_str(), nullptr, 16);
        out.push_back(cp < 0x80 ? static_cast<char>(cp) : '\xff');
        i += 4;
      } else {
        switch (e) {
          case 'n': out.push_back('\n'); break;
          case 't': out.push_back('\t'); break;
          case 'r': out.push_back('\r'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          default: out.push_back(e); break;
        }
      }
    }
    ++i;  // closing quote
    return out;
  };
  // Skips one value (the text is known to be valid JSON).
  auto skip_value = [&] {
    // Strings are read whole, so brackets and commas inside them do not count. At depth 0 a comma
    // or the enclosing object's bracket ends a number or literal and is left for the caller; a
    // nested value ends just after its own closing bracket.
    int depth = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '"') {
        read_string();
        if (depth == 0) return;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (depth == 0) return;
        --depth;
        ++i;
        if (depth == 0) return;
        continue;
      }
      if (c == ',' && depth == 0) return;
      ++i;
    }
  };
  std::size_t count = 0;
  skip_ws();
  if (i >= text.size() || text[i] != '{') return 0;
  ++i;
  // Each round takes one key with its value. For {"a":{"a":1},"a":2} and key "a" the count is 2:
  // the inner "a" is swallowed by `skip_value`.
  for (;;) {
    skip_ws();
    if (i >= text.size() || text[i] != '"') break;
    if (read_string() == key) ++count;
    skip_ws();
    if (i < text.size() && text[i] == ':') ++i;
    skip_ws();
    skip_value();
    skip_ws();
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    break;
  }
  return count;
}

}  // namespace

OriginEnv OriginEnv::from_process() {
  OriginEnv env;
  env.var = [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    // Copied at once, because the storage getenv points to may change when the environment is
    // modified.
    return std::string(v);
  };
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) env.executable_path = exe;
  env.temp_dir = fs::temp_directory_path(ec);
  // `ec` is set afresh by the call above, so an unreadable executable link does not trigger this
  // fallback.
  if (ec) env.temp_dir = "/tmp";
  return env;
}

// Such aliases can open the store instead of running Python. Separators and letter case are
// unified first, so "C:/Users/u/AppData/Local/Microsoft/WindowsApps/python.exe" matches too.
bool is_windows_apps_alias(const fs::path& path) {
  std::string text = decode_utf8_lossy(path.string());
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return ascii_lower(text).find("\\microsoft\\windowsapps\\") != std::string::npos;
}

// Judges by files alone, starting nothing: both the package and its native module must lie in
// "site-packages" directly beside the interpreter.
bool has_originpro_layout(const fs::path& candidate) {
  if (!is_file(candidate) || is_windows_apps_alias(candidate)) return false;
  const fs::path dir = candidate.parent_path();
  if (dir.empty()) return false;
  const fs::path site = dir / "site-packages";
  return is_file(site / "originpro" / "__init__.py") && is_file(site / "OriginExt" / "_OriginExt.pyd");
}

bool probe_originpro_python(const fs::path& candidate) {
  if (is_windows_apps_alias(candidate)) return false;
  // A path must exist before a child is spent on it; a bare name passes, since only the PATH
  // lookup can resolve it.
  if (component_count(candidate) >= 2 && !is_file(candidate)) return false;
  ChildRunResult r =
      run_with_timeout(apply_python_child_env(ChildCommand{candidate.string(), {"-c", kProbeCode}, std::nullopt}),
                       kProbeLimitS);
  return r.finished() && r.exit_code == 0 &&
         decode_utf8_lossy(r.stdout_bytes).find(kProbeMarker) != std::string::npos;
}

// Appends in order of preference: two named environments, then every listed one, then the root's
// own interpreter. Entries under "envs" may repeat or not exist; the caller checks for the file
// before probing.
void collect_conda_candidates(const fs::path& root, std::vector<fs::path>& out) {
  if (!is_folder(root)) return;
  const fs::path envs = root / "envs";
  if (is_folder(envs)) {
    out.push_back(envs / "py311" / kPythonExeName);
    out.push_back(envs / "origin" / kPythonExeName);
    for (const fs::path& e : list_entries(envs)) out.push_back(e / kPythonExeName);
  }
  if (is_file(root / kPythonExeName)) out.push_back(root / kPythonExeName);
}

// Cuts the path out of one listing line: " -V:3.11 * C:\Py311\python.exe" gives
// "C:\Py311\python.exe", as the first colon is not followed by a backslash. Without a drive, the
// line's first slash must open the path, at the start or after a blank, tab or quote.
std::optional<std::string> launcher_line_path(std::string_view line) {
  std::size_t start = std::string_view::npos;
  const std::size_t drive = line.find(":\\");
  if (drive != std::string_view::npos) {
    // A byte from 0x80 up belongs to a multi-byte character, so it is no drive letter and starting
    // there would split that character.
    if (drive == 0 || static_cast<unsigned char>(line[drive - 1]) >= 0x80) return std::nullopt;
    start = drive - 1;
  } else {
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '/') continue;
      if (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t' || line[i - 1] == '"') start = i;
      break;
    }
    if (start == std::string_view::npos) return std::nullopt;
  }
  std::string_view path = trim(line.substr(start));
  if (!path.empty() && path.front() == '"') path.remove_prefix(1);
  if (!path.empty() && path.back() == '"') path.remove_suffix(1);
  if (path.empty()) return std::nullopt;
  return std::string(path);
}

// Every failure, from a missing file to a value that is not a string, gives none, so the search
// moves on to its next source.
std::optional<std::string> read_origin_user_config(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  const std::string text = buf.str();
  if (!is_valid_utf8(text)) return std::nullopt;
  Result<json::Value> v = json::parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  // With a repeated key it is unclear which path is meant, so the setting is ignored as a whole.
  if (count_top_level_key(text, "python_path") > 1) return std::nullopt;
  const json::Value* p = v->find("python_path");
  if (p == nullptr || !p->is_string()) return std::nullopt;
  return p->as_string();
}

// A source that yields nothing usable is no error; the next one is tried. Steps 1 and 2 accept a
// layout or a probe, step 3 a layout only, step 5 a successful probe only.
std::optional<fs::path> find_origin_python(const std::optional<fs::path>& bridge_dir, const OriginEnv& env) {
  // 1. The override variable.
  if (std::optional<std::string> v = trimmed_var(env, kOriginPythonVar)) {
    if (layout_or_probe(*v)) return fs::path(*v);
  }
  // 2. The user configuration.
  if (std::optional<fs::path> appdata = var_folder(env, "APPDATA")) {
    if (std::optional<std::string> p = read_origin_user_config(*appdata / "Nerovix" / "origin-config.json")) {
      const std::string t(trim(*p));
      if (!t.empty() && layout_or_probe(t)) return fs::path(t);
    }
  }
  // 3. The program's own runtime, recognised by its files alone.
  std::vector<fs::path> runtime;
  if (bridge_dir && !bridge_dir->parent_path().empty()) {
    runtime.push_back(bridge_dir->parent_path() / "origin_runtime" / kPythonExeName);
  }
  // For /opt/app/bin/prog this adds "origin_runtime" under /opt/app/bin, under
  // /opt/app/bin/resources and under /opt/app. The last is skipped when the program lies in the
  // root folder.
  if (env.executable_path) {
    const fs::path e = env.executable_path->parent_path();
    runtime.push_back(e / "origin_runtime" / kPythonExeName);
    runtime.push_back(e / "resources" / "origin_runtime" / kPythonExeName);
    if (e.has_relative_path() && !e.parent_path().empty()) {
      runtime.push_back(e.parent_path() / "origin_runtime" / kPythonExeName);
    }
  }
  for (const fs::path& c : runtime) {
    if (has_originpro_layout(c)) return c;
  }
  // 4. The interpreter the last general search accepted, while it is still there.
  {
    std::optional<fs::path> cached;
    {
      std::lock_guard lock(cache_mutex);
      cached = cached_python;
    }
    // Only existence is checked again, not the import; a bare name is returned as it stands.
    // `clear_cached_origin_python` forces a new sweep.
    if (cached && (component_count(*cached) < 2 || is_file(*cached))) return cached;
  }
  // 5. The general search.
  std::vector<fs::path> candidates;
  if (std::optional<fs::path> profile = var_folder(env, "USERPROFILE")) {
    for (const char* r : {".conda", "miniconda3", "anaconda3", "miniforge3", "Miniconda3", "Anaconda3"}) {
      collect_conda_candidates(*profile / r, candidates);
    }
  }
  if (std::optional<fs::path> local = var_folder(env, "LOCALAPPDATA")) {
    for (const char* r : {"miniconda3", "anaconda3", "miniforge3"}) collect_conda_candidates(*local / r, candidates);
    for (const fs::path& e : list_entries(*local / "Programs" / "Python")) candidates.push_back(e / kPythonExeName);
  }
  for (const fs::path& drive : env.python_drive_roots) {
    if (!is_folder(drive)) continue;
    for (const char* r : {"ProgramData/miniconda3", "ProgramData/anaconda3", "ProgramData/Miniforge3", "miniconda3",
                          "anaconda3", "Miniconda3", "Anaconda3"}) {
      collect_conda_candidates(drive / r, candidates);
    }
  }
  {
    ChildRunResult r = run_with_timeout(apply_python_child_env(ChildCommand{"py", {"-0p"}, std::nullopt}),
                                        kLauncherLimitS);
    // Without a launcher the child does not start, and the sweep goes on with what it has.
    if (r.finished() && r.exit_code == 0) {
      const std::string text = decode_utf8_lossy(r.stdout_bytes);
      for (std::string_view line : collect_lines(text)) {
        std::optional<std::string> p = launcher_line_path(line);
        if (p && is_file(*p) && !is_windows_apps_alias(*p)) candidates.emplace_back(*p);
      }
    }
  }
  candidates.emplace_back("python");
  candidates.emplace_back("python3");

  // List order is priority. The cheap filters run before the probe, which may take its full limit
  // for each candidate.
  for (const fs::path& c : candidates) {
    if (is_windows_apps_alias(c)) continue;
    if (component_count(c) >= 2 && !is_file(c)) continue;
    if (probe_originpro_python(c)) {
      std::lock_guard lock(cache_mutex);
      cached_python = c;
      return c;
    }
  }
  return std::nullopt;
}

void clear_cached_origin_python() {
  std::lock_guard lock(cache_mutex);
  cached_python.reset();
}

// Goes by the type name rather than the value's label, which Windows translates. "(Default)
// REG_SZ    {AB}" gives "{AB}"; the lengths 13 and 6 skip the type name itself. A line with an
// empty value is passed over.
std::optional<std::string> parse_reg_query_output(std::string_view stdout_text) {
  for (std::string_view line : collect_lines(stdout_text)) {
    std::size_t at = line.find("REG_EXPAND_SZ");
    std::size_t len = 13;
    if (at == std::string_view::npos) {
      at = line.find("REG_SZ");
      len = 6;
    }
    if (at == std::string_view::npos) continue;
    std::string_view value = trim(line.substr(at + len));
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

// None covers a missing key, a timeout and a system without the tool alike.
std::optional<std::string> reg_query_default(const std::string& key) {
  ChildRunResult r =
      run_with_timeout(apply_python_child_env(ChildCommand{"reg", {"query", key, "/ve"}, std::nullopt}), kRegLimitS);
  if (!r.finished() || r.exit_code != 0) return std::nullopt;
  return parse_reg_query_output(decode_utf8_lossy(r.stdout_bytes));
}

// Inserted values are not scanned again. An unknown name stays, and its closing sign may open the
// next reference: with A unset and B set to "x", "%A%B%" becomes "%Ax". An empty pair "%%" is
// kept.
std::string expand_env_references(std::string_view text, const OriginEnv& env) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '%' && i + 1 < text.size()) {
      const std::size_t close = text.find('%', i + 1);
      if (close != std::string_view::npos && close > i + 1 && env.var) {
        std::optional<std::string> value = env.var(std::string(text.substr(i + 1, close - i - 1)));
        if (value && is_valid_utf8(*value)) {
          out += *value;
          i = close + 1;
          continue;
        }
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

// Quoted text gives the part between the quotes. Otherwise the path runs through the first ".exe",
// blanks included: "C:\My Apps\O.exe /s" gives "C:\My Apps\O.exe", while "C:\O.exe.bak" gives
// none.
std::optional<std::string> server_path_from_command_line(std::string_view text) {
  if (!text.empty() && text.front() == '"') {
    const std::size_t close = text.find('"', 1);
    if (close != std::string_view::npos) {
      std::string_view inner = trim(text.substr(1, close - 1));
      if (!inner.empty()) return std::string(inner);
    }
  }
  // The offset found in the lowered copy is applied to the original, so `ascii_lower` must keep
  // byte positions.
  const std::size_t at = ascii_lower(text).find(".exe");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t after = at + 4;
  bool ends = after == text.size();
  if (!ends) {
    std::size_t len = 0;
    const char32_t c = decode_utf8_at(text, after, len);
    ends = is_white_space(c) || c == U'/' || c == U'-';
  }
  if (!ends) return std::nullopt;
  std::string_view path = trim(text.substr(0, after));
  if (path.empty()) return std::nullopt;
  return std::string(path);
}

// Returns the first hit without comparing versions: the usual install folders of a drive come
// before its top-level folders, and the 64-bit program before the other within a folder.
std::optional<fs::path> scan_originpro_dirs(const OriginEnv& env) {
  auto exe_in = [](const fs::path& dir) -> std::optional<fs::path> {
    for (const char* name : {"Origin64.exe", "Origin.exe"}) {
      if (is_file(dir / name)) return dir / name;
    }
    return std::nullopt;
  };
  for (const fs::path& root : env.origin_drive_roots) {
    if (!is_folder(root)) continue;
    for (const char* base : {"Program Files/OriginLab", "Program Files (x86)/OriginLab", "OriginLab"}) {
      for (const fs::path& e : list_entries(root / base)) {
        if (auto found = exe_in(e)) return found;
      }
    }
    for (const fs::path& e : list_entries(root)) {
      // A prefix test: "Origin2021" passes, "MyOrigin" does not.
      if (ascii_lower(e.filename().string()).rfind("origin", 0) != 0) continue;
      if (auto found = exe_in(e)) return found;
    }
  }
  return std::nullopt;
}

// None means that nothing speaks against an export, including the cases where a class is
// registered but its server entry is absent or unreadable. Text is returned only when no class is
// found or the registered program is gone.
std::optional<std::string> detect_originpro(const OriginEnv& env) {
  std::optional<std::string> clsid = reg_query_default("HKCR\\Origin.Application\\CLSID");
  if (!clsid) clsid = reg_query_default("HKCR\\Origin.ApplicationSI\\CLSID");
  if (!clsid) {
    if (std::optional<fs::path> exe = scan_originpro_dirs(env)) {
      return "检测到本机存在 OriginPro（" + exe->string() +
             "），但尚未完成 Windows 组件注册（常见于免安装绿色解压版）。请右键该文件选择“以管理员身份运行”打开一次 "
             "OriginPro，进入主界面后关闭，再回来点击导出。";
    }
    return std::string(
        "未检测到本机安装的 OriginPro（需 Origin 2021 及以上版本）。若本机未装 Origin，您可以先直接导出 Excel "
        "数据表（.xlsx）或图片；若使用的是免安装绿色版 OriginPro，请找到 Origin64.exe "
        "右键“以管理员身份运行”打开一次完成注册后再试。");
  }
  std::optional<std::string> server = reg_query_default("HKCR\\CLSID\\" + *clsid + "\\LocalServer32");
  // On 64-bit Windows, classes of 32-bit programs are registered under this separate branch.
  if (!server) server = reg_query_default("HKCR\\WOW6432Node\\CLSID\\" + *clsid + "\\LocalServer32");
  if (!server) return std::nullopt;
  // Expanded before parsing, since the file check needs the real path and a variable may supply
  // any part of it.
  const std::string expanded = expand_env_references(trim(*server), env);
  std::optional<std::string> registered = server_path_from_command_line(expanded);
  if (!registered) return std::nullopt;
  if (is_file(*registered)) return std::nullopt;
  // The scan only changes the advice here: it names the folder to register again instead of
  // suggesting a reinstall.
  if (std::optional<fs::path> exe = scan_originpro_dirs(env)) {
    return "系统记录的旧 OriginPro 路径已失效（" + *registered + "），检测到新目录 " + exe->string() +
           "。请右键新目录下的 Origin64.exe 选择“以管理员身份运行”打开一次以刷新注册，关闭后再试。";
  }
  return "系统注册表记录的 OriginPro 主程序已不存在（" + *registered +
         "），可能已被移动或卸载。请重新安装 OriginPro（2021 及以上版本），或在当前目录右键 Origin64.exe "
         "以管理员身份打开一次完成注册后再试。";
}

}  // namespace kelvora::bridges
