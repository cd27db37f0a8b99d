// The native window lives in a module of its own (libnerovix-window.so, GTK 3 + WebKitGTK), opened
// at run time by the window mode only: `nerovix call`, --headless and --browser never load the
// window toolkit. This header is the whole contract between the program and that module; both are
// built from one tree, and the loader refuses a module built from another (version and layout
// number).
#pragma once

#include <string>
#include <string_view>

#include "lib/result.h"
#include "shell/config.h"
#include "shell/services.h"

namespace nerovix::shell {

struct WindowLaunch {
  std::string origin;  // "http://127.0.0.1:<port>": the only origin the view may show
  std::string key;     // per-launch key, handed to pages of that origin only
};

// What the program lends the module: the module keeps no state of the program's own.
struct WindowHost {
  void (*emit_event)(std::string_view event, std::string json_payload) = nullptr;
  // Registers a shell operation (native dialogs, read-only window queries).
  void (*provide)(void* services, std::string_view service, std::string_view operation, ServiceHandler handler) =
      nullptr;
};

// Raised whenever a member of WindowHost or WindowLayer changes.
inline constexpr int kWindowLayerLayout = 1;

struct WindowLayer {
  int layout = 0;
  const char* version = nullptr;  // the program version the module was built for
  // Opens the display (initialising GTK). False when there is none.
  bool (*open_display)() = nullptr;
  // Provides the window's shell operations through WindowHost::provide, on `services`. Call before
  // run_window; the operations wait for the window's event loop.
  void (*provide_window_services)(void* services) = nullptr;
  // Creates the window and runs the event loop on the calling (main) thread until the window is
  // closed. Answers the loop's exit code, or the reason the window could not be created.
  kelvora::Result<int> (*run_window)(const AppContext& ctx, const WindowLaunch& launch) = nullptr;
};

inline constexpr const char* kWindowLayerFile = "libnerovix-window.so";
inline constexpr const char* kWindowLayerEntry = "nerovix_window_layer";
using WindowLayerEntry = const WindowLayer* (*)(const WindowHost* host);

// Opens the module beside the program (else the one in the build tree) once, and answers its entry
// points, or why it cannot be used.
kelvora::Result<const WindowLayer*> load_window_layer();

}  // namespace nerovix::shell
