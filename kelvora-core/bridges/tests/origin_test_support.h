// Stand-ins for the OriginPro bridge tests: a "reg" that answers from a table, an "origin_runtime"
// whose python.exe is Debian's python3 behind a small shell script, bridge folders whose export
// scripts echo their payload or fail in each way the advice knows, and an environment for
// `OriginEnv` read from a map. Temporary folders, environment overrides and file reads and writes
// are the shared ones (testing/test_files.h).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridges/origin_bridge.h"
#include "bridges/origin_detect.h"
#include "testing/test_files.h"

namespace kelvora::bridges::origin_testing {

namespace fs = std::filesystem;

using kelvora::testing::read_file;
using kelvora::testing::read_pids;
using kelvora::testing::ScopedEnv;
using kelvora::testing::TempDir;
using kelvora::testing::write_file;

// Writes `text` as a file only its owner may read, write and run.
inline void write_executable(const fs::path& p, const std::string& text) {
  write_file(p, text);
  fs::permissions(p, fs::perms::owner_all);
}

// Puts `dir` in front of PATH for the scope (children are looked up on this process's PATH).
class PathPrefix {
 public:
  explicit PathPrefix(const fs::path& dir)
      : env_("PATH", dir.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")) {}

 private:
  ScopedEnv env_;
};

// An OriginEnv over a fixed set of variables (nothing else is set), no drive roots, no executable
// and the given temporary folder.
inline OriginEnv env_from(std::map<std::string, std::string> vars, const fs::path& temp_dir) {
  OriginEnv env;
  env.var = [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  env.temp_dir = temp_dir;
  return env;
}

// A "reg" on PATH: `reg query KEY /ve` prints KEY's default value the way reg does (CRLF lines,
// "    (Default)    REG_SZ    value") and exits 0, or prints reg's error and exits 1. Each key
// asked for is appended to FAKE_REG_LOG when that is set.
inline const char* kFakeReg = R"PY(#!/usr/bin/python3
import json, os, sys
log = os.environ.get("FAKE_REG_LOG")
key = sys.argv[2] if len(sys.argv) > 2 else ""
if log:
    with open(log, "a", encoding="utf-8") as f:
        f.write(key + "\n")
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "reg_values.json"), encoding="utf-8") as f:
    values = json.load(f)
if sys.argv[1:2] != ["query"] or sys.argv[3:] != ["/ve"] or key not in values:
    sys.stderr.write("ERROR: The system was unable to find the specified registry key or value.\r\n")
    sys.exit(1)
kind = "REG_EXPAND_SZ" if "%" in values[key] else "REG_SZ"
sys.stdout.write("\r\n%s\r\n    (Default)    %s    %s\r\n\r\n" % (key, kind, values[key]))
)PY";

// Writes "reg" and its table into `bin`; the keys are written as reg names them
// ("HKCR\Origin.Application\CLSID").
inline void write_fake_reg(const fs::path& bin, const std::map<std::string, std::string>& values) {
  std::string table = "{";
  bool first = true;
  for (const auto& [k, v] : values) {
    auto quote = [](const std::string& s) {
      std::string out = "\"";
      for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
      }
      return out + "\"";
    };
    table += (first ? "" : ",") + quote(k) + ":" + quote(v);
    first = false;
  }
  write_file(bin / "reg_values.json", table + "}");
  write_executable(bin / "reg", kFakeReg);
}

// The registration of an automation server at `server` (its class entry and LocalServer32).
inline std::map<std::string, std::string> registration(const std::string& server_command_line) {
  return {{"HKCR\\Origin.Application\\CLSID", "{1A2B3C4D-0000-4000-8000-ABCDEF012345}"},
          {"HKCR\\CLSID\\{1A2B3C4D-0000-4000-8000-ABCDEF012345}\\LocalServer32", server_command_line}};
}

// A stand-in interpreter: runs Debian's python3 with `site` on its module path. When `marker` is
// given, every start appends a line to that file first.
inline void write_standin_python(const fs::path& exe, const fs::path& site,
                                 const std::optional<fs::path>& marker = std::nullopt) {
  std::string script = "#!/bin/sh\n";
  if (marker) script += "echo started >> '" + marker->string() + "'\n";
  script += "PYTHONPATH='" + site.string() + "' exec /usr/bin/python3 \"$@\"\n";
  write_executable(exe, script);
}

// A runtime folder laid out like the program's own: python.exe beside site-packages holding
// originpro/__init__.py and OriginExt/_OriginExt.pyd. `originpro_site` is where python.exe finds
// its `originpro` (the runtime's own site-packages by default, whose originpro is empty).
inline fs::path write_fake_runtime(const fs::path& dir, std::optional<fs::path> originpro_site = std::nullopt,
                                   bool with_native_module = true) {
  const fs::path site = dir / "site-packages";
  write_file(site / "originpro" / "__init__.py", "");
  if (with_native_module) write_file(site / "OriginExt" / "_OriginExt.pyd", "");
  write_standin_python(dir / kPythonExeName, originpro_site.value_or(site));
  return dir / kPythonExeName;
}

// The export scripts of a fake bridge folder. The behaviour comes from FAKE_BRIDGE_MODE:
//   echo      copies the payload to FAKE_BRIDGE_RECORD, writes FAKE_BRIDGE_RECORD.json with the
//             arguments and the payload file's permission bits, writes "project" to --output
//   sibling   as echo, and also leaves the "_py" sibling of the output behind
//   nofile    exits 0 without writing anything
//   com       prints to stdout, then a COM server-start failure on stderr, exit 1
//   traceback a Python traceback on stderr, exit 1
//   silent    exit 1 without output
//   hang      starts a helper (its id in FAKE_BRIDGE_PIDS) and sleeps
//   dir       creates --output as a folder holding a file, exit 1
// FAKE_BRIDGE_IMPORT_FAIL makes importing the module fail.
inline const char* kFakeExportScript = R"PY(import json, os, stat, subprocess, sys, time
if os.environ.get("FAKE_BRIDGE_IMPORT_FAIL"):
    raise ImportError("cannot import name 'new_book' from 'originpro'")

def main():
    args = sys.argv[1:]
    src = args[args.index("--input") + 1]
    out = args[args.index("--output") + 1]
    mode = os.environ.get("FAKE_BRIDGE_MODE", "echo")
    if mode in ("echo", "sibling"):
        record = os.environ["FAKE_BRIDGE_RECORD"]
        with open(src, "rb") as f, open(record, "wb") as g:
            g.write(f.read())
        with open(record + ".json", "w") as g:
            json.dump({"argv": sys.argv, "mode": stat.S_IMODE(os.stat(src).st_mode)}, g)
        with open(out, "w") as g:
            g.write("project")
        if mode == "sibling":
            stem, ext = os.path.splitext(out)
            with open(stem + "_py" + ext, "w") as g:
                g.write("half-written")
        return 0
    if mode == "nofile":
        return 0
    if mode == "com":
        print("Opening OriginPro ...")
        sys.stderr.write("pywintypes.com_error: (-2146959355, 'Server execution failed', None, None)\n"
                         "HRESULT 0x80080005 while creating Origin.ApplicationSI (also tried 0x80040154)\n")
        return 1
    if mode == "traceback":
        sys.stderr.write("Traceback (most recent call last):\n  File \"x.py\", line 3, in <module>\n"
                         "    op.save(out)\nRuntimeError: Origin could not save the project\n\n")
        return 1
    if mode == "silent":
        return 1
    if mode == "hang":
        helper = subprocess.Popen(["sleep", "60"])
        with open(os.environ["FAKE_BRIDGE_PIDS"], "w") as f:
            f.write("%d %d" % (os.getpid(), helper.pid))
        time.sleep(60)
        return 0
    if mode == "dir":
        os.makedirs(os.path.join(out, "inner"))
        with open(os.path.join(out, "inner", "x"), "w") as g:
            g.write("x")
        return 1
    return 2

if __name__ == "__main__":
    sys.exit(main())
)PY";

// A bridge folder holding every script name: the three export scripts are the fake above, the
// helper modules are empty. `skip` names scripts to leave out.
inline fs::path write_fake_bridge(const fs::path& dir, const std::vector<std::string>& skip = {}) {
  for (const char* name : kOriginBridgeScripts) {
    const std::string n = name;
    bool skipped = false;
    for (const std::string& s : skip) skipped = skipped || s == n;
    if (skipped) continue;
    const bool export_script = n.rfind("export_", 0) == 0;
    write_file(dir / n, export_script ? kFakeExportScript : "");
  }
  return dir;
}

// The names in a folder that start with the given prefix.
inline std::vector<std::string> names_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(prefix, 0) == 0) out.push_back(n);
  }
  return out;
}

// The expected advice texts, as the user reads them.
inline const std::string kNotInstalledAdvice =
    "未检测到本机安装的 OriginPro（需 Origin 2021 及以上版本）。若本机未装 Origin，您可以先直接导出 Excel "
    "数据表（.xlsx）或图片；若使用的是免安装绿色版 OriginPro，请找到 Origin64.exe "
    "右键“以管理员身份运行”打开一次完成注册后再试。";
inline const std::string kMissingRuntimeAdvice =
    "软件内置的 Origin 桥接运行组件（origin_runtime）缺失或不完整，请使用安装包重新安装软件后再试。";

}  // namespace kelvora::bridges::origin_testing
