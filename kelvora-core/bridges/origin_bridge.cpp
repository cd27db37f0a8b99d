#include "bridges/origin_bridge.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "bridges/child_process.h"
#include "bridges/origin_child.h"
#include "eis_import/text.h"

namespace kelvora::bridges {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMissingRuntime =
    "软件内置的 Origin 桥接运行组件（origin_runtime）缺失或不完整，请使用安装包重新安装软件后再试。";
constexpr const char* kImportCode =
    "import sys; sys.path.insert(0, sys.argv[1]); import export_eis_origin, export_pulse_origin, "
    "export_kinetics_origin";
constexpr int kRemoveAttempts = 5;
constexpr auto kRemovePause = std::chrono::milliseconds(60);

// One count per process: each run takes one value for its payload file and the next for its
// staged names, so parallel runs never share a temporary name.
std::atomic<std::uint64_t> run_counter{0};

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string lossy(const std::string& bytes) { return decode_utf8_lossy(bytes); }

// Milliseconds since 1970-01-01 UTC; 0 for a clock set earlier.
std::uint64_t unix_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// 16 hexadecimal digits from the kernel's random source (a mix of clock and address when it
// cannot deliver).
std::string random_hex() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           reinterpret_cast<std::uintptr_t>(&bits);
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits));
  return buf;
}

// Writes the payload to a file created exclusively for this run (owner read/write only, symbolic
// links refused); on any failure nothing is left behind.
Result<fs::path> write_payload_file(const fs::path& dir, std::string_view prefix, std::string_view tag,
                                    std::string_view bytes) {
  int err = EEXIST;
  for (int attempt = 0; attempt < 8 && err == EEXIST; ++attempt) {
    const fs::path file =
        dir / (std::string(prefix) + "_" + std::string(tag) + "_" + random_hex() + ".json");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      err = errno;
      continue;
    }
    std::size_t done = 0;
    err = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0) return file;
    ::unlink(file.c_str());
    break;
  }
  return Err("写入临时导出数据失败: " + os_error_text(err));
}

bool not_found_error(int e) { return e == ENOENT || e == ENOTDIR; }

}  // namespace

std::optional<std::string> check_origin_scripts(const fs::path& folder) {
  std::string missing;
  for (const char* name : kOriginBridgeScripts) {
    if (is_file(folder / name)) continue;
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  if (missing.empty()) return std::nullopt;
  return "软件内置的 Origin 导出脚本目录（" + folder.string() + "）缺少必需文件（" + missing +
         "），请重新完整安装软件后再试。";
}

std::optional<std::string> preflight_origin_export(const fs::path& bridge_dir, const OriginEnv& env) {
  if (auto advice = check_origin_scripts(bridge_dir)) return advice;
  if (auto advice = detect_originpro(env)) return advice;
  std::optional<fs::path> python = find_origin_python(bridge_dir, env);
  if (!python) return std::string(kMissingRuntime);
  ChildRunResult r = run_with_timeout(
      apply_python_child_env(ChildCommand{python->string(), {"-c", kImportCode, strip_verbatim_prefix(bridge_dir)}, {}}),
      kImportCheckLimitS);
  switch (r.outcome) {
    case ChildRunResult::Outcome::TimedOut:
      return std::string("检查软件内置 Origin 导出脚本时超时，请关闭占用 Python 进程后重试。");
    case ChildRunResult::Outcome::StartFailed:
      return "启动内置 Origin 导出预检失败: " + r.error;
    case ChildRunResult::Outcome::Finished:
      break;
  }
  if (r.exit_code == 0) return std::nullopt;
  std::optional<std::string> detail = last_meaningful_line(lossy(r.stdout_bytes));
  if (!detail) detail = last_meaningful_line(lossy(r.stderr_bytes));
  return "软件内置的 Origin 导出脚本初始化检查失败（" + detail.value_or("导入脚本失败") +
         "），请重新完整安装软件后再试。";
}

StagedNames staged_names(const fs::path& target, std::string_view tag) {
  std::string ext = target.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  if (ext.empty() || !is_valid_utf8(ext)) ext = "opju";
  const fs::path dir = target.parent_path();
  const std::string base = "__vqxtmp_" + std::string(tag);
  return StagedNames{dir / (base + "." + ext), dir / (base + "_py." + ext)};
}

Result<fs::path> run_origin_bridge(const fs::path& script, std::string_view payload, const fs::path& target,
                                   std::string_view prefix, const OriginEnv& env) {
  if (!is_file(script)) {
    return Err("未找到软件内置的 Origin 导出脚本（" + script.string() + "），请重新安装软件后再试。");
  }
  const fs::path folder = script.parent_path();
  if (!folder.empty()) {
    if (auto advice = check_origin_scripts(folder)) return Err(*advice);
  }
  if (auto advice = detect_originpro(env)) return Err(*advice);
  std::optional<fs::path> python =
      find_origin_python(folder.empty() ? std::nullopt : std::optional<fs::path>(folder), env);
  if (!python) return Err(kMissingRuntime);

  const std::string stamp = std::to_string(::getpid()) + "_" + std::to_string(unix_ms()) + "_";
  const std::uint64_t payload_n = run_counter.fetch_add(1);
  Result<fs::path> payload_file = write_payload_file(env.temp_dir, prefix, stamp + std::to_string(payload_n), payload);
  if (!payload_file) return Err(payload_file.error());

  std::error_code ec;
  if (!target.parent_path().empty()) fs::create_directories(target.parent_path(), ec);
  const StagedNames staged = staged_names(target, stamp + std::to_string(run_counter.fetch_add(1)));

  ChildRunResult r = run_with_timeout(
      apply_python_child_env(ChildCommand{python->string(),
                                          {strip_verbatim_prefix(script), "--input", strip_verbatim_prefix(*payload_file),
                                           "--output", strip_verbatim_prefix(staged.project)},
                                          {}}),
      env.bridge_limit_s);
  fs::remove(*payload_file, ec);

  switch (r.outcome) {
    case ChildRunResult::Outcome::TimedOut:
      remove_staged_files(staged.project, staged.sibling);
      return Err(
          "连接本机 OriginPro 超时（超过 120 秒未响应）。若本机刚安装完 OriginPro "
          "还未打开过，或后台弹出了首次用户目录/许可确认窗口，请先手动打开一次 OriginPro、关闭弹窗后再试。");
    case ChildRunResult::Outcome::StartFailed:
      remove_staged_files(staged.project, staged.sibling);
      return Err("启动内置 Origin 桥接进程失败: " + r.error);
    case ChildRunResult::Outcome::Finished:
      break;
  }
  if (r.exit_code != 0) {
    remove_staged_files(staged.project, staged.sibling);
    return Err(classify_origin_error(lossy(r.stderr_bytes), lossy(r.stdout_bytes)));
  }
  if (!is_file(staged.project)) {
    remove_staged_files(staged.project, staged.sibling);
    return Err(
        "OriginPro 已退出但未生成目标 .opju 文件。请确认本机 OriginPro（2021 及以上版本）已正常激活，且首次启动设置已完成。");
  }
  fs::rename(staged.project, target, ec);
  remove_staged_files(staged.project, staged.sibling);
  if (ec) return Err(classify_origin_error(os_error_text(ec.value()), ""));
  return target;
}

void remove_staged_files(const fs::path& a, const fs::path& b) {
  std::optional<std::pair<fs::path, std::string>> failure;
  for (int attempt = 1; attempt <= kRemoveAttempts; ++attempt) {
    failure.reset();
    for (const fs::path* p : {&a, &b}) {
      struct stat st;
      if (::lstat(p->c_str(), &st) != 0) continue;  // attributes unreadable: counts as gone
      std::error_code ec;
      fs::remove(*p, ec);
      if (ec && !not_found_error(ec.value())) failure = std::make_pair(*p, os_error_text(ec.value()));
    }
    if (!failure) return;
    if (attempt < kRemoveAttempts) std::this_thread::sleep_for(kRemovePause);
  }
  std::fprintf(stderr, "[origin_export] warning: failed to remove staged file %s: %s\n",
               failure->first.string().c_str(), failure->second.c_str());
}

std::string classify_origin_error(std::string_view first, std::string_view second) {
  const std::string combined = std::string(trim(first)) + "\n" + std::string(trim(second));
  const std::string lower = ascii_lower(combined);
  auto has_any = [&](std::initializer_list<std::string_view> markers) {
    for (std::string_view m : markers) {
      if (lower.find(m) != std::string::npos) return true;
    }
    return false;
  };
  if (has_any({"0x80080005", "co_e_server_exec_failure", "server execution failed", "服务器运行失败"})) {
    return "无法连接本机 OriginPro（进程权限不一致）。通常是因为 Origin64.exe 被勾选了“以管理员身份运行”：请右键 "
           "Origin64.exe → 属性 → 兼容性，取消勾选“以管理员身份运行”（或同样以管理员身份启动本软件）后再试。";
  }
  if (has_any({"0x80040154", "regdb_e_classnotreg", "class not registered", "invalid class string", "没有注册类",
               "无效的类字符串"})) {
    return "本机 OriginPro 尚未完成 Windows 组件注册（常见于免安装绿色版）。请找到 Origin64.exe "
           "右键选择“以管理员身份运行”打开一次，关闭后再重新导出。";
  }
  if (has_any({"dll load failed"}) || (has_any({"importerror"}) && has_any({"_originext"}))) {
    return "加载 Origin 桥接组件失败：请确认系统为 64 位 Windows 10/11，并已安装 Microsoft Visual C++ 2015–2022 (x64) "
           "运行库。";
  }
  // "permission denied" is how this system words the access-denied error of a file operation.
  if (has_any({"permissionerror", "access is denied", "拒绝访问", "另一个程序正在使用此文件", "permission denied"})) {
    return "无法写入目标 .opju 文件（同名文件可能已在 OriginPro 中打开被占用，或目标文件夹无写入权限）。请先关闭已打开的同名 "
           ".opju 文件或更换保存文件名后再试。";
  }
  return "调用本机 OriginPro 生成工程失败（" + last_meaningful_line(combined).value_or("OriginPro 返回未知错误") +
         "）。请确认本机 OriginPro（2021 及以上版本）可正常打开并已激活。";
}

std::optional<std::string> last_meaningful_line(std::string_view text) {
  const std::vector<std::string_view> lines = collect_lines(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = trim(*it);
    if (line.empty() || line.substr(0, 10) == "Traceback ") continue;
    return std::string(line);
  }
  return std::nullopt;
}

std::string strip_verbatim_prefix(const fs::path& path) {
  const std::string text = path.string();
  if (text.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + text.substr(8);
  if (text.rfind("\\\\?\\", 0) == 0) return text.substr(4);
  return text;
}

}  // namespace kelvora::bridges
