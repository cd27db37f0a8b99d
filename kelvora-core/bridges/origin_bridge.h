// Running an OriginPro bridge script: the preflight the front end asks for before it offers a
// save dialog, the common runner of every export, and the Chinese advice a failure turns into.
//
// One run: the payload is written to a new JSON file in the user's temporary folder (created
// exclusively, readable by the owner only, under a name that cannot be guessed); the script runs
// in the interpreter of `find_origin_python` as
//   python SCRIPT --input PAYLOAD --output STAGED
// and writes the project to STAGED ("__vqxtmp_{pid}_{ms}_{n}.{ext}" in the target's folder); on
// success STAGED is moved onto the target. The payload file is always removed, and so are STAGED
// and its sibling "__vqxtmp_{pid}_{ms}_{n}_py.{ext}" (which a script may use on its way) when
// they are left over.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bridges/origin_detect.h"
#include "lib/result.h"

namespace kelvora::bridges {

// The scripts the bridge folder must hold.
inline constexpr std::array<const char*, 11> kOriginBridgeScripts = {
    "origin_styles.py",      "export_eis_origin.py", "export_pulse_origin.py", "export_kinetics_origin.py",
    "kinetics_cycling.py",   "kinetics_cv.py",       "kinetics_transient.py",  "kinetics_cross_modal.py",
    "pulse_data.py",         "pulse_gitt.py",        "pulse_dcr.py"};

// Time limit of the import check, in seconds.
inline constexpr std::uint64_t kImportCheckLimitS = 10;

// None when the folder holds every bridge script; otherwise the advice naming the missing ones.
std::optional<std::string> check_origin_scripts(const std::filesystem::path& folder);

// None when an export can start: the scripts are complete, OriginPro is usable, an interpreter is
// found and the three export modules import in it. Otherwise the first advice.
std::optional<std::string> preflight_origin_export(const std::filesystem::path& bridge_dir, const OriginEnv& env);

// Runs `script` on the payload and moves the project it writes onto `target` (its folder created
// when missing). The target path on success; otherwise an advice or error text, the target
// untouched. `prefix` starts the payload file's name.
Result<std::filesystem::path> run_origin_bridge(const std::filesystem::path& script, std::string_view payload,
                                                const std::filesystem::path& target, std::string_view prefix,
                                                const OriginEnv& env);

// Staged names of one run, beside the target.
struct StagedNames {
  std::filesystem::path project;  // the script's --output
  std::filesystem::path sibling;  // "…_py.{ext}", only ever removed
};
// `tag` is "{pid}_{ms}_{n}"; the extension is the target's own (valid UTF-8, not empty), else
// "opju".
StagedNames staged_names(const std::filesystem::path& target, std::string_view tag);

// Removes both staged files, counting a missing one as removed; up to five attempts 60 ms apart,
// then one warning line on standard error: "[origin_export] warning: failed to remove staged file
// {path}: {error}".
void remove_staged_files(const std::filesystem::path& a, const std::filesystem::path& b);

// The advice for a failed run from two texts (standard error and standard output of the script,
// or an error text and ""): a server-start failure, an unregistered class, a missing native
// component, a file that cannot be written, or OriginPro's own failure with its last line.
std::string classify_origin_error(std::string_view first, std::string_view second);

// The last line, trimmed, that is neither blank nor the header of a Python traceback.
std::optional<std::string> last_meaningful_line(std::string_view text);

// The path as UTF-8 text for a child's argument list: "\\?\UNC\x" becomes "\\x", "\\?\x" becomes
// "x", anything else is unchanged.
std::string strip_verbatim_prefix(const std::filesystem::path& path);

}  // namespace kelvora::bridges
