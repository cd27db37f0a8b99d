// Resources installed beside the program, the MATLAB executable, user folders and the display
// form of paths.
//
// Resource roots, in order: the resource folder ("resources" beside the executable when it exists,
// else the source tree's resources folder compiled in for a build tree), the executable's folder,
// and that folder's parent. The MATLAB bridge, DRTtools and the OriginPro bridge scripts are sought
// in them.
//
// Linux counterparts of the Windows places:
// - user profile folder: `USERPROFILE` when set (kept so that one setting serves both systems),
//   else `HOME`;
// - MATLAB: the executable is "matlab" (on `PATH`, whose entries are split at ':'); the
//   installation roots searched in place of the drive roots D:\, C:\, E:\ are /usr/local, /opt
//   and the user profile folder, in this order, each with "Matlabs/bin/matlab",
//   "MATLAB/bin/matlab", then the release folders under "Matlabs", "MATLAB", "Polyspace"
//   (newest name first), as MATLAB's own Linux installer lays them out (/usr/local/MATLAB/R2024b);
// - documents: "Documents" under the user profile folder.
// The Windows places stay searchable for drive roots passed to `find_matlab_exe` (none on Linux): "Matlabs\bin\matlab.exe", "MATLAB\bin\matlab.exe", then the release folders
// under "Matlabs", "MATLAB", "Program Files\MATLAB" and "Program Files\Polyspace", newest first.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/records.h"
#include "lib/result.h"

namespace nerovix::commands {

// What the MATLAB search reads from the environment; `from_process()` takes the real one.
struct MatlabSearchEnv {
  std::optional<std::string> matlab_exe;  // MATLAB_EXE, used as a path unchanged
  std::optional<std::string> path;        // PATH
  std::vector<std::filesystem::path> install_roots;

  static MatlabSearchEnv from_process();
};

// The first existing regular file among the candidates, or none. `drive_roots` (Windows drive
// roots in search order, D:\ before C:\ before E:\) are searched last, with the Windows names.
std::optional<std::filesystem::path> find_matlab_exe(const MatlabSearchEnv& env,
                                                     const std::vector<std::filesystem::path>& drive_roots = {});

// The resource roots of this process (see the top of this file).
std::vector<std::filesystem::path> resource_root_candidates();

// The same rule for a given resource folder and executable path (either may be unknown).
std::vector<std::filesystem::path> resource_roots_for(const std::optional<std::filesystem::path>& resource_dir,
                                                      const std::optional<std::filesystem::path>& exe_path);

// Replaces the roots `resource_root_candidates` answers (tests); none restores the real ones.
void override_resource_roots(std::optional<std::vector<std::filesystem::path>> roots);

// The path made absolute and canonical (links resolved), or unchanged when that fails; a leading
// "\\?\UNC\" becomes "\\", a leading "\\?\" is dropped; bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

// The user profile folder: `USERPROFILE`, else `HOME`; none when neither is set to valid UTF-8
// that is not empty. `reason` receives why when none.
std::optional<std::string> user_profile_dir(std::string* reason = nullptr);

// MATLAB, the MATLAB bridge and DRTtools folders among `roots`, and the default output folder.
// Never fails: what is not found is none.
kelvora::DevResourcePaths detect_matlab_defaults(const std::vector<std::filesystem::path>& roots,
                                                 const MatlabSearchEnv& env);
kelvora::DevResourcePaths detect_matlab_defaults();

// The first root's "origin_bridge" folder that holds "export_eis_origin.py", or
// "未找到 origin_bridge/export_eis_origin.py 资源目录。".
kelvora::Result<std::filesystem::path> locate_origin_bridge_dir();

}  // namespace nerovix::commands
