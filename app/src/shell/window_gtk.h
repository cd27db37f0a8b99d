// The native window "main": a GTK 3 window around a WebKitGTK view that shows the front end from
// the loopback server. Only this module's .cpp includes GTK and WebKit headers.
#pragma once

#include <string>

#include "lib/result.h"
#include "shell/config.h"
#include "shell/services.h"

namespace nerovix::shell {

// Opens the display (initialising GTK). False when there is none.
bool open_display();

struct WindowLaunch {
  std::string origin;  // "http://127.0.0.1:<port>": the only origin the view may show
  std::string key;     // per-launch key, handed to pages of that origin only
};

// Provides the window's shell operations (native dialogs, read-only window queries) in
// `services`. Call before run_window; the operations wait for the window's event loop.
void provide_window_services(ShellServices& services);

// Creates the window from the configuration and runs the event loop on the calling (main) thread
// until the window is closed. Answers the loop's exit code, or the reason the window could not be
// created.
kelvora::Result<int> run_window(const AppContext& ctx, const WindowLaunch& launch);

}  // namespace nerovix::shell
