// Finding what an OriginPro export needs before a bridge script can run: a Python interpreter
// that imports `originpro` (normally the program's own runtime in "origin_runtime") and an
// OriginPro installation registered as an automation server. Answers are paths, or Chinese
// advice that names the remedy.
//
// The places searched are the Windows ones. Everything the search reads from its surroundings is
// in `OriginEnv`, so the Windows layout can be laid out anywhere (tests use temporary folders):
// the drive roots "C:\", "D:\", … are given as folders (none by default on systems without drive
// letters), the environment variables are read through a function, and the registry is read by
// running the program "reg" found on PATH (absent here: no registration is found, which gives
// the "not installed" advice). Interpreters are "python.exe" inside their folders, as the
// runtime and the conda installations lay them out on Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::bridges {

// What the bridge reads from its surroundings, and its time limits.
struct OriginEnv {
  // An environment variable's raw value, or none when unset.
  std::function<std::optional<std::string>(const std::string& name)> var;
  // Drive roots for the interpreter search (C:\, D:\, E:\ on Windows) and for the OriginPro
  // installation scan (C:\ to F:\).
  std::vector<std::filesystem::path> python_drive_roots;
  std::vector<std::filesystem::path> origin_drive_roots;
  // The running program's executable, when known.
  std::optional<std::filesystem::path> executable_path;
  // The user's temporary folder, where payload files are written.
  std::filesystem::path temp_dir;
  // Time limit of one bridge script, in whole seconds.
  std::uint64_t bridge_limit_s = 120;

  // The process environment, its executable (/proc/self/exe), the system's temporary folder and
  // no drive roots.
  static OriginEnv from_process();
};

// File name of an interpreter inside a runtime or conda folder.
inline constexpr const char* kPythonExeName = "python.exe";

// The environment variable that names the interpreter to use before any search.
inline constexpr const char* kOriginPythonVar = "NEROVIX_ORIGIN_PYTHON";

// True for the app-execution aliases under the Windows apps folder: the path as text, "/" read as
// "\" and ASCII letters lower-cased, contains "\microsoft\windowsapps\".
bool is_windows_apps_alias(const std::filesystem::path& path);

// True when `candidate` is an existing file, not an apps alias, and its folder holds
// site-packages/originpro/__init__.py and site-packages/OriginExt/_OriginExt.pyd. Starts nothing.
bool has_originpro_layout(const std::filesystem::path& candidate);

// Runs the candidate on "import originpro; print('ORIGINPRO_OK')" (8 s limit); true when it exits
// with 0 and prints the marker. Apps aliases and missing files of two or more path components are
// refused without running; a bare name is resolved through PATH.
bool probe_originpro_python(const std::filesystem::path& candidate);

// Appends the interpreters of a conda-style root: root/envs/py311/python.exe,
// root/envs/origin/python.exe and entry/python.exe for every entry of root/envs (untested), then
// root/python.exe when it exists. Nothing when `root` is not a folder.
void collect_conda_candidates(const std::filesystem::path& root, std::vector<std::filesystem::path>& out);

// The interpreter path named by one line of the Python launcher's "-0p" listing: from the drive
// letter before the first ":\" (at a position after the first character) to the end, trimmed,
// double quotes at either end removed. On systems without drive letters a line whose path starts
// with "/" after white space is read the same way. None for any other line.
std::optional<std::string> launcher_line_path(std::string_view line);

// `python_path` of the user configuration "origin-config.json": none when the file is missing,
// unreadable, not valid UTF-8, not valid JSON, not an object, holds `python_path` twice or of a
// type other than string or null, or when the member is null or absent.
std::optional<std::string> read_origin_user_config(const std::filesystem::path& file);

// The interpreter to run the bridge scripts with, in this order: the override variable, the user
// configuration (APPDATA/Nerovix/origin-config.json), the program's own runtime (layout test
// only), the interpreter the last general search accepted (while its file exists), then the
// general search (conda roots, Python installations, the launcher's listing, "python",
// "python3"), whose accepted candidate is remembered. None when nothing is accepted.
std::optional<std::filesystem::path> find_origin_python(const std::optional<std::filesystem::path>& bridge_dir,
                                                        const OriginEnv& env);

// Empties the remembered interpreter (tests; the program itself never empties it).
void clear_cached_origin_python();

// The default value of a registry key, from `reg query KEY /ve` (4 s limit): none when "reg"
// cannot be run, times out, exits with another code than 0, or prints no value.
std::optional<std::string> reg_query_default(const std::string& key);

// The value in the output of `reg query … /ve`: the text after "REG_EXPAND_SZ" (else "REG_SZ") on
// the first line holding one with a non-blank value, trimmed.
std::optional<std::string> parse_reg_query_output(std::string_view stdout_text);

// Replaces each %NAME% whose variable is set (and valid UTF-8) by its value; every other "%"
// stays as it is.
std::string expand_env_references(std::string_view text, const OriginEnv& env);

// The executable of an automation server's command line: the quoted text at its start, else the
// text up to the first ".exe" that ends the text or is followed by white space, "/" or "-".
std::optional<std::string> server_path_from_command_line(std::string_view command_line);

// The first Origin64.exe or Origin.exe under the OriginLab folders or the "origin*" folders of the
// installation drive roots, or none.
std::optional<std::filesystem::path> scan_originpro_dirs(const OriginEnv& env);

// None when OriginPro may be used; otherwise the advice text for a missing, unregistered or moved
// installation.
std::optional<std::string> detect_originpro(const OriginEnv& env);

}  // namespace kelvora::bridges
