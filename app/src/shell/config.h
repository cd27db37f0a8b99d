// The application context: everything the program carries built in (identity, the window "main",
// the web-view security policy, the update settings and the permission table), plus the table of
// front-end files that start-up locates and hands in. Built once at start-up, read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"
#include "shell/frontend_files.h"

namespace nerovix::shell {

// The program's version, as configured (also printed by `nerovix --version`).
inline constexpr const char* kAppVersion = "0.6.5";

struct PackageVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string pre_release;  // empty: none
  std::string build;        // empty: none
};

struct AppIdentity {
  std::string product_name;
  std::string version;  // as configured ("0.6.5")
  std::string identifier;
  std::string package_name;
  std::string package_description;
  std::string package_authors;
  PackageVersion package_version;  // `version` parsed
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string content_path;  // page loaded at start ("index.html")
  bool create_at_startup = true;
  int inner_width_px = 0;
  int inner_height_px = 0;
  int min_inner_width_px = 0;
  int min_inner_height_px = 0;
  bool has_max_size = false;  // no maximum inner size
  bool centered = true;       // no position given: centred on the screen
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool drag_drop_enabled = true;  // dropped files reach the page as native paths
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool browser_accelerator_keys = true;
  bool browser_extensions = false;
  bool scripts_disabled = false;
  bool use_https_scheme = false;
  bool link_preview = true;
  bool developer_tools = false;  // left at the shell default (off in release builds)
};

struct SecurityPolicy {
  // Content-security policy sent with every front-end file.
  std::string content_security_policy;
  // Further headers sent with every front-end file (name, value).
  std::vector<std::pair<std::string, std::string>> extra_headers;
  // Where the development build of the front end is served from (a loopback address).
  std::string dev_url;
  // Icon files of the bundle, in order.
  std::vector<std::string> icons;
};

struct UpdateSettings {
  // Release manifest URL(s); the host is a setting of the deliverable.
  std::vector<std::string> endpoints;
  // Minisign public key (base64 of the key file) that verifies every download.
  std::string pubkey;
  // How the installer runs: "passive" (progress window, no questions).
  std::string install_mode;
};

// One shell service's commands: every operation it knows, and the ones granted to the window.
struct PermissionManifest {
  std::string service;                  // "window", "dialog", ...
  std::vector<std::string> operations;  // every operation the service knows
  std::vector<std::string> defaults;    // its default permission set
};

// The resolved permission table: the shell commands ("plugin:<service>|<operation>") that the
// window "main" may send. Anything not listed is refused.
struct PermissionTable {
  std::string window_label;
  std::vector<std::string> granted;  // sorted

  bool allows(std::string_view command) const;
};

struct AppContext {
  AppIdentity identity;
  WindowConfig window;
  SecurityPolicy security;
  UpdateSettings updater;
  std::vector<PermissionManifest> manifests;
  PermissionTable permissions;
  FrontendFiles frontend;
};

// Builds the context around an already located front-end file table. Does not fail on its own
// constants; returns an error only when the constants are inconsistent (a broken build).
kelvora::Result<AppContext> build_app_context(FrontendFiles frontend);

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]".
kelvora::Result<PackageVersion> parse_package_version(std::string_view text);

// The shell command name for a service operation: "plugin:dialog|open".
std::string shell_command_name(std::string_view service, std::string_view operation);

}  // namespace nerovix::shell
