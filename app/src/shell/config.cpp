#include "shell/config.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace nerovix::shell {

namespace {

// Services and their operations. `granted` is what the window "main" receives; `refused` lists the
// operations the service knows but the window does not get (window changes, process exit, the
// question and confirmation dialogs, ...). Both together form the service's manifest.
struct ServiceGrants {
  const char* service;
  std::vector<const char*> granted;
  std::vector<const char*> refused;
};

const std::vector<ServiceGrants>& service_grants() {
  static const std::vector<ServiceGrants> kServices = {
      {"app",
       {"version", "name", "shell_version", "identifier", "package_type", "register_listener",
        "remove_listener", "supports_multiple_windows"},
       {"show", "hide", "set_theme", "default_window_icon"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
      {"menu",
       {"create", "create_default", "get", "items", "insert", "append", "prepend", "remove", "remove_at",
        "popup", "text", "set_text", "set_icon", "set_accelerator", "is_enabled", "set_enabled", "is_checked",
        "set_checked", "install_app_menu", "install_window_menu", "install_help_menu", "install_windows_menu"},
       {}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
        "resolve_sidecar"},
       {}},
      {"resources", {"close"}, {}},
      {"tray",
       {"create", "get", "remove", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_icon_template", "set_menu_on_left_click", "set_temp_dir", "rect", "is_visible", "tooltip", "title",
        "menu"},
       {}},
      {"webview",
       {"list", "position", "size", "internal_toggle_devtools"},
       {"create", "close", "navigate", "set_position", "set_size", "set_focus", "set_zoom", "print",
        "clear_browsing_data", "reparent"}},
      {"window",
       {"list", "title", "theme", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "cursor_position", "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
        "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
        "activity_name", "scene_name", "internal_toggle_maximize"},
       {"create", "close", "destroy", "hide", "show", "center", "maximize", "unmaximize", "minimize",
        "unminimize", "toggle_maximize", "set_title", "set_size", "set_min_size", "set_max_size", "set_position",
        "set_fullscreen", "set_focus", "set_decorations", "set_always_on_top", "set_resizable", "set_icon",
        "start_dragging", "set_cursor_position", "set_ignore_cursor_events", "request_user_attention"}},
      {"dialog", {"message", "open", "save"}, {"ask", "confirm"}},
      {"process", {"restart"}, {"exit"}},
      {"updater", {"check", "download", "install", "download_and_install"}, {}},
  };
  return kServices;
}

}  // namespace

std::string shell_command_name(std::string_view service, std::string_view operation) {
  std::string out = "plugin:";
  out += service;
  out += '|';
  out += operation;
  return out;
}

bool PermissionTable::allows(std::string_view command) const {
  return std::binary_search(granted.begin(), granted.end(), command,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

kelvora::Result<PackageVersion> parse_package_version(std::string_view text) {
  PackageVersion v;
  std::string_view core = text;
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
  }
  int* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    const std::string_view piece = i < 2 ? core.substr(0, dot) : core;
    if ((i < 2 && dot == std::string_view::npos) || piece.empty()) {
      return kelvora::Err("version " + std::string(text) + " is not MAJOR.MINOR.PATCH");
    }
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), *parts[i]);
    if (ec != std::errc() || end != piece.data() + piece.size() || *parts[i] < 0) {
      return kelvora::Err("version " + std::string(text) + " is not MAJOR.MINOR.PATCH");
    }
    if (i < 2) core = core.substr(dot + 1);
  }
  return v;
}

kelvora::Result<AppContext> build_app_context(FrontendFiles frontend) {
  AppContext ctx;

  ctx.identity.product_name = "Nerovix";
  ctx.identity.version = kAppVersion;
  ctx.identity.identifier = "com.tarnwick.nerovix.workbench";
  ctx.identity.package_name = "nerovix";
  ctx.identity.package_description =
      "Nerovix — Unified EIS, DRT, Pulse, Kinetics, CC & Cross-Modal Scientific Workbench";
  ctx.identity.package_authors = "Tarnwick";
  auto version = parse_package_version(ctx.identity.version);
  if (!version) return kelvora::Err(version.error());
  ctx.identity.package_version = std::move(*version);

  WindowConfig& w = ctx.window;
  w.label = "main";
  w.title = "Nerovix — 电化学阻抗 · 脉冲与伏安动力学 · 跨表征科学工作台";
  w.content_path = "index.html";
  w.inner_width_px = 1480;
  w.inner_height_px = 920;
  w.min_inner_width_px = 760;
  w.min_inner_height_px = 600;

  // The page reaches the back end on its own origin (the loopback server that serves it), so the
  // IPC origin of the connect-src directive is 'self'. 'wasm-unsafe-eval' lets the page and its
  // workers compile the WebAssembly SHA-256 shipped in the page's own scripts (without it they
  // fall back to a digest in JavaScript, about 2.5 times slower); evaluating JavaScript text stays
  // refused.
  ctx.security.content_security_policy =
      "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; "
      "script-src 'self' 'wasm-unsafe-eval'; worker-src 'self' blob:; connect-src 'self'";
  ctx.security.extra_headers = {
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
  };
  ctx.security.dev_url = "http://127.0.0.1:1420";
  ctx.security.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico",
                        "icons/icon.png"};

  // The release host and the signing key pair belong to the update work; until they are chosen
  // the key is empty, and an empty key makes every update check refuse to proceed.
  ctx.updater.endpoints = {"https://releases.nerovix.invalid/nerovix/latest.json"};
  ctx.updater.pubkey = "";
  ctx.updater.install_mode = "passive";

  std::set<std::string> granted;
  for (const auto& s : service_grants()) {
    PermissionManifest m;
    m.service = s.service;
    for (const char* op : s.granted) {
      m.operations.emplace_back(op);
      m.defaults.emplace_back(op);
      if (!granted.insert(shell_command_name(s.service, op)).second) {
        return kelvora::Err(std::string("permission table: duplicate operation ") + s.service + "|" + op);
      }
    }
    for (const char* op : s.refused) m.operations.emplace_back(op);
    ctx.manifests.push_back(std::move(m));
  }
  ctx.permissions.window_label = w.label;
  ctx.permissions.granted.assign(granted.begin(), granted.end());

  ctx.frontend = std::move(frontend);
  return ctx;
}

}  // namespace nerovix::shell
