// Where the update service's settings come from. The built-in configuration gives the defaults
// (release manifest address, public key, install mode); a deliverable or a test supplies its own
// values without rebuilding, first through a configuration file, then through the environment:
//
//   file  $NEROVIX_UPDATE_CONFIG, else $XDG_CONFIG_HOME/nerovix/update.json,
//         else ~/.config/nerovix/update.json (absent: nothing changes)
//         { "endpoints": ["https://..."] or "https://...", "pubkey": "...", "caFile": "/path/ca.pem" }
//   environment (wins over the file)
//         NEROVIX_UPDATE_ENDPOINT   one or more https addresses, separated by white space
//         NEROVIX_UPDATE_PUBKEY     the minisign public key (see minisign.h for the accepted forms)
//         NEROVIX_UPDATE_CA_FILE    further trusted certificate authorities (PEM) for the update host
//
// An empty public key means that the updater is not configured: checks then fail with a text that
// says so and nothing is contacted.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"
#include "shell/config.h"

namespace nerovix::update {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // release manifest addresses, tried in order
  std::string pubkey;                  // minisign public key setting
  std::string install_mode;            // "passive", "quiet" or "basicUi"
  std::string ca_file;                 // extra trusted CAs; empty: the system's store
  std::string current_version;         // the running program's version
  std::string platform;                // artifact key of this build ("linux-x86_64")
  std::filesystem::path install_dir;   // the running program's folder, handed to the installer
  // A settings file that exists but cannot be used; reported by every check.
  std::string config_error;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment (empty values count as absent).
std::optional<std::string> process_env(const char* name);

UpdaterConfig resolve_updater_config(const shell::UpdateSettings& built_in, const std::string& current_version,
                                     const EnvLookup& env = process_env);

// Checks that the settings are complete and usable: at least one https endpoint, a readable key.
kelvora::Status validate_updater_config(const UpdaterConfig& config);

}  // namespace nerovix::update
