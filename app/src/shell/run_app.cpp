#include "shell/run_app.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "dispatch/command.h"
#include "shell/config.h"
#include "shell/event_hub.h"
#include "shell/events.h"
#include "shell/frontend_files.h"
#include "shell/ipc_server.h"
#include "shell/process_control.h"
#include "shell/security.h"
#include "shell/services.h"
#include "shell/window_layer.h"
#include "update/update_plugin.h"

namespace nerovix::shell {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::size_t kConfigStackBytes = 8u * 1024u * 1024u;

[[noreturn]] void end_process(int code) {
  // Command threads may still be running; the process ends without tearing down shared state
  // under them. Open atomic-write sessions leave their temporary files, as documented.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

[[noreturn]] void fail_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  end_process(kFailedStartExit);
}

// The application builder: the mode and the shell services registered on it, in start-up order.
struct AppBuilder {
  ShellMode mode = ShellMode::Window;
  ShellServices services;
  CommandRunner dispatcher;
};

struct ContextJob {
  std::string web_dir;
  std::optional<kelvora::Result<AppContext>> result;
};

kelvora::Result<AppContext> build_context(const std::string& web_dir) {
  fs::path root;
  if (!web_dir.empty()) {
    root = web_dir;
  } else {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    auto found = FrontendFiles::locate(ec ? fs::current_path() : exe.parent_path(), NEROVIX_WEB_DIST_DIR);
    if (!found) return kelvora::Err(found.error());
    root = *found;
  }
  auto files = FrontendFiles::from_folder(root);
  if (!files) return kelvora::Err(files.error());
  return build_app_context(std::move(*files));
}

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = build_context(job->web_dir);
  } catch (const std::exception& e) {
    job->result = kelvora::Err(e.what());
  }
  return nullptr;
}

// Builds the application context on a thread with an 8 MiB stack and waits for it.
AppContext build_context_on_big_stack(const std::string& web_dir) {
  ContextJob job{web_dir, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kConfigStackBytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail_start(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    fail_start("error while creating the application context: " +
               (job.result ? job.result->error() : std::string("no result")));
  }
  return std::move(**job.result);
}

void provide_common_services(AppBuilder& b, const AppContext& ctx) {
  ShellServices& s = b.services;
  const AppIdentity id = ctx.identity;
  s.provide("app", "version", [id](std::string_view) { return kelvora::Result<std::string>(Json(id.version).dump()); });
  s.provide("app", "name", [id](std::string_view) { return kelvora::Result<std::string>(Json(id.product_name).dump()); });
  s.provide("app", "identifier", [id](std::string_view) { return kelvora::Result<std::string>(Json(id.identifier).dump()); });
  s.provide("app", "shell_version", [id](std::string_view) { return kelvora::Result<std::string>(Json(id.version).dump()); });
  s.provide("app", "supports_multiple_windows", [](std::string_view) { return kelvora::Result<std::string>("false"); });

  // The page may raise an application event for its own listeners: {"event": name, "payload": any}.
  s.provide("event", "emit", [](std::string_view args) -> kelvora::Result<std::string> {
    const Json j = Json::parse(args, nullptr, false);
    if (!j.is_object() || !j.contains("event") || !j["event"].is_string()) {
      return kelvora::Err("event|emit expects {\"event\": name, \"payload\": value}");
    }
    emit_event(j["event"].get<std::string>(), j.value("payload", Json(nullptr)).dump());
    return std::string("null");
  });
}

void register_services(AppBuilder& b) {
  // "dialog": native dialogs exist in the window only; elsewhere the page uses its own.
  for (const char* op : {"message", "open", "save"}) {
    b.services.provide("dialog", op, [](std::string_view) -> kelvora::Result<std::string> {
      return kelvora::Err(std::string(kUnsupported));
    });
  }
  // "process": restart (exit is not granted to the page).
  b.services.provide("process", "restart", [](std::string_view) -> kelvora::Result<std::string> {
    schedule_restart(150);
    return std::string("null");
  });
  // "updater": needs the configuration, so it is provided once the context is built (run_app).
}

int pick_port(IpcServer& server, int requested) {
  if (requested >= 0) {
    auto bound = server.bind(requested);
    if (!bound) fail_start("failed to run Nerovix scientific workbench: " + bound.error());
    return *bound;
  }
  if (auto bound = server.bind(kDefaultPort)) return *bound;
  auto bound = server.bind(0);
  if (!bound) fail_start("failed to run Nerovix scientific workbench: " + bound.error());
  return *bound;
}

// Without a window the main thread waits for SIGINT/SIGTERM/SIGHUP with sigwait, so they are blocked
// before any thread exists (every thread inherits the mask; one thread with them unblocked would let
// the default action end the process). The window takes them through GLib's handlers instead.
void set_termination_signals(sigset_t& set, bool blocked) {
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void on_browser_exit(int status, void* data) {
  auto* url = static_cast<std::string*>(data);
  if (status != 0) std::fprintf(stderr, "could not open your browser; open this address in it: %s\n", url->c_str());
  delete url;
}

}  // namespace

std::string usage_text() {
  return "usage: nerovix [--browser | --headless] [--port N] [--ipc-info FILE] [--web-dir DIR]\n"
         "       nerovix call COMMAND   (JSON arguments on standard input)\n"
         "       nerovix --version\n"
         "\n"
         "  (no mode)     open the native window\n"
         "  --browser     serve on 127.0.0.1 and open the page in your web browser\n"
         "  --headless    serve on 127.0.0.1 only (scripts, tests)\n"
         "  --port N      listen on port N (0: any free port; default " +
         std::to_string(kDefaultPort) +
         ", or a free port when that is taken)\n"
         "  --ipc-info F  write {\"port\", \"key\"} to F (mode 0600) once listening\n"
         "  --web-dir D   serve the front end from D instead of the installed one\n";
}

kelvora::Result<LaunchOptions> parse_launch_options(const std::vector<std::string>& args) {
  LaunchOptions o;
  bool mode_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* name) -> kelvora::Result<std::string> {
      if (i + 1 >= args.size()) return kelvora::Err(std::string(name) + " needs a value");
      return args[++i];
    };
    if (a == "--browser" || a == "--headless") {
      const ShellMode m = a == "--browser" ? ShellMode::Browser : ShellMode::Headless;
      if (mode_given && o.mode != m) return kelvora::Err("--browser and --headless exclude each other");
      o.mode = m;
      mode_given = true;
    } else if (a == "--port") {
      auto v = value("--port");
      if (!v) return kelvora::Err(v.error());
      int port = -1;
      const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
      if (ec != std::errc() || end != v->data() + v->size() || port < 0 || port > 65535) {
        return kelvora::Err("--port needs a number from 0 to 65535, not " + *v);
      }
      o.port = port;
    } else if (a == "--ipc-info") {
      auto v = value("--ipc-info");
      if (!v) return kelvora::Err(v.error());
      o.ipc_info = *v;
    } else if (a == "--web-dir") {
      auto v = value("--web-dir");
      if (!v) return kelvora::Err(v.error());
      o.web_dir = *v;
    } else {
      return kelvora::Err("unknown option " + a);
    }
  }
  return o;
}

int run_app(const LaunchOptions& options) {
  sigset_t signals;
  set_termination_signals(signals, options.mode != ShellMode::Window);

  // 1. The builder, 2. the shell's services (dialog, process, updater), 3. the dispatcher.
  AppBuilder builder;
  builder.mode = options.mode;
  register_services(builder);
  builder.dispatcher = [](std::string_view name, CommandInput input) { return run_command(name, std::move(input)); };

  // 4. The configuration, on its own thread with an 8 MiB stack.
  const AppContext ctx = build_context_on_big_stack(options.web_dir);
  builder.services.set_permissions(ctx.permissions);
  provide_common_services(builder, ctx);
  update::provide_update_service(builder.services, ctx);  // "updater" and the release of its handles

  // 5. The application: the display (window mode), the key, the server.
  const WindowLayer* window = nullptr;
  if (options.mode == ShellMode::Window) {
    auto layer = load_window_layer();
    if (!layer) {
      fail_start("failed to run Nerovix scientific workbench: " + layer.error() +
                 ".\nRun `nerovix --browser` to use it in your web browser, or `nerovix --headless` to serve it "
                 "without a window.");
    }
    window = *layer;
    if (!window->open_display()) {
      fail_start(
          "failed to run Nerovix scientific workbench: no display to open the window on.\n"
          "Run `nerovix --browser` to use it in your web browser, or `nerovix --headless` to serve it without a "
          "window.");
    }
    window->provide_window_services(&builder.services);
  }
  auto key = random_hex(32);
  if (!key) fail_start("failed to run Nerovix scientific workbench: " + key.error());

  PairingCodes pairing;
  IpcServerOptions server_options;
  server_options.key = *key;
  IpcServer server(ctx, builder.services, builder.dispatcher, server_options, EventHub::global(),
                   options.mode == ShellMode::Browser ? &pairing : nullptr);
  const int port = pick_port(server, options.port);

  server.start();
  if (!options.ipc_info.empty()) {
    if (auto written = write_ipc_info(options.ipc_info, port, *key); !written) {
      fail_start("failed to run Nerovix scientific workbench: " + written.error());
    }
  }

  // 6. Run.
  if (options.mode == ShellMode::Window) {
    auto code = window->run_window(ctx, WindowLaunch{server.origin(), *key});
    if (!code) fail_start("Failed to setup app: " + code.error());
    end_process(*code);
  }

  std::fprintf(stderr, "Nerovix is serving on %s (Ctrl+C ends it)\n", server.origin().c_str());
  if (options.mode == ShellMode::Browser) {
    // The page learns the key without it ever appearing in a URL: the address opened in the browser
    // carries a one-time pairing code in its fragment (never sent over the network, removed from the
    // address bar by the page at once), which the page trades once for the key (POST /pair). The code
    // expires after two minutes and is void after its first use, so a copy seen later (in the
    // browser's history, or in the argument list of the short-lived opener) is worthless.
    auto code = pairing.issue();
    if (!code) fail_start("failed to run Nerovix scientific workbench: " + code.error());
    const std::string url = server.origin() + "/#pair=" + *code;
    auto* url_copy = new std::string(url);  // handed to on_browser_exit, which frees it
    if (auto opened = spawn_detached({"xdg-open", url}, on_browser_exit, url_copy); !opened) {
      delete url_copy;
      std::fprintf(stderr, "%s; open this address in your browser: %s\n", opened.error().c_str(), url.c_str());
    }
  }
  int signal_number = 0;
  sigwait(&signals, &signal_number);
  end_process(0);
}

}  // namespace nerovix::shell
