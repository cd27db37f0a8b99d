// The native window: a GTK 3 window around a WebKitGTK view that shows the front end from the
// loopback server. Built as the module libnerovix-window.so (see window_layer.h); only this file
// includes GTK and WebKit headers.
#include "shell/window_layer.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>

#include "shell/drop_paths.h"
#include "shell/events.h"

namespace nerovix::shell {

namespace {

using Json = nlohmann::json;

// Everything below is touched on the main (GTK) thread only.
struct WindowState {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The origin that on_decide_policy compares each navigation with.
  std::string origin;
  // True from the reported "enter" until the "leave" or "drop", so that one drag gives a single
  // "enter".
  bool drag_inside = false;
  // True between drag-drop and the arrival of its data; it tells the data we asked for from data
  // that WebKit requested.
  bool dropping = false;
  gint64 last_over_us = 0;
  // Source id of the pending "leave" timer, 0 when there is none. It must go back to 0 whenever
  // the source ends, or a later g_source_remove would get a stale id.
  guint leave_timer = 0;
  gint64 last_crash_us = 0;
};
// Null until run_window has built the window and again after it is destroyed; dialogs and queries
// test it and answer an error.
WindowState* g_window = nullptr;
const WindowHost* g_host = nullptr;  // set once by the entry point, before anything else runs

// Runs `fn` on the main thread and waits for its value. The HTTP threads use it for every window
// query; GTK must not be touched from them.
template <class R>
R call_on_main(std::function<R()> fn) {
  // Lives on the heap because the waiting thread may wake and return as soon as the value is set,
  // while the callback is still using this object. The callback deletes it.
  struct Call {
    std::function<R()> fn;
    std::promise<R> promise;
  };
  auto* call = new Call{std::move(fn), {}};
  auto future = call->promise.get_future();
  // While gtk_main runs, a call from another thread is queued for the main loop. A call from the
  // main thread itself runs at once, so the wait below does not block on its own loop.
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->promise.set_value(c->fn());
        delete c;
        return G_SOURCE_REMOVE;
      },
      call);
  return future.get();
}

// Like call_on_main, for work that answers later from a GTK callback (a dialog's response).
using Answer = kelvora::Result<std::string>;
using AnswerPromise = std::shared_ptr<std::promise<Answer>>;

// Waits twice: call_on_main returns once `start` has run, for example when a dialog is on screen,
// and the second wait ends when a callback fulfils the promise. Must not be called on the main
// thread, because the wait would stop the loop that has to deliver the response. `start` can be
// captured by reference since call_on_main does not return before it has run.
Answer wait_on_main(std::function<void(AnswerPromise)> start) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  call_on_main<int>([&start, promise] {
    start(promise);
    return 0;
  });
  return future.get();
}

kelvora::Result<Json> parse_args(std::string_view text) {
  // With exceptions turned off, bad text gives a discarded value instead of a throw. A JSON null
  // counts as no options, while an array or a number is an error.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return kelvora::Err("options are not valid JSON");
  if (j.is_null()) return Json::object();
  if (!j.is_object()) return kelvora::Err("options must be a JSON object");
  return j;
}

std::string text_or(const Json& j, const char* key, std::string fallback) {
  const auto it = j.find(key);
  // A value of the wrong type counts as missing: {"title": 5} gives the fallback.
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool flag_or(const Json& j, const char* key, bool fallback) {
  const auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// "*.[cC][sS][vV]": GTK patterns are case-sensitive, file extensions on disk are not.
std::string case_insensitive_pattern(const std::string& ext) {
  if (ext == "*" || ext.empty()) return "*";
  std::string out = "*.";
  for (unsigned char c : ext) {
    // Letters become a pair and other bytes stay as they are, so "7z" gives "*.7[zZ]" and "tar.gz"
    // gives "*.[tT][aA][rR].[gG][zZ]". The ASCII-only test leaves the bytes of UTF-8 characters
    // untouched.
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += static_cast<char>(g_ascii_tolower(c));
      out += static_cast<char>(g_ascii_toupper(c));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // In brackets a wildcard stands for itself, so an extension "a*" gives "*.[aA][*]" and
      // matches a literal star.
      out += '[';
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Turns "filters", an array of {"name", "extensions"} objects, into GTK filters. Entries of the
// wrong type are skipped rather than reported, and without an array the chooser gets no filter.
void add_filters(GtkFileChooser* chooser, const Json& args) {
  const auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_or(f, "name", "").c_str());
    const auto exts = f.find("extensions");
    if (exts != f.end() && exts->is_array()) {
      for (const auto& e : *exts) {
        if (e.is_string()) gtk_file_filter_add_pattern(filter, case_insensitive_pattern(e.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// What the response handler needs to answer a file dialog. file_dialog allocates it and
// on_file_dialog_response frees it.
struct DialogCall {
  AnswerPromise promise;
  bool multiple = false;
};

// Ends a file dialog by answering the waiting thread. Any response but accept gives JSON null.
// With "multiple" the answer is an array even for one file, ["/tmp/a.csv"]; otherwise it is the
// plain string "/tmp/a.csv".
void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json list = Json::array();
    for (GSList* n = names; n != nullptr; n = n->next) {
      list.push_back(static_cast<const char*>(n->data));
    }
    // The list and its strings belong to the caller; the JSON array already holds copies.
    g_slist_free_full(names, g_free);
    if (call->multiple) {
      answer = list;
    } else if (!list.empty()) {
      answer = list.front();
    }
  }
  // File names may hold bytes that are not UTF-8, on which dump would throw by default and leave
  // the promise unanswered. Here such bytes become the replacement character.
  call->promise->set_value(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
  // A native dialog is not a widget owned by a parent; this drops the reference that file_dialog
  // got when creating it.
  g_object_unref(dialog);
}

// Serves both "open" and "save". The options are parsed on the calling thread, so bad ones fail
// before any GTK call; the rest runs on the main thread, and the caller is held until the user
// responds.
Answer file_dialog(std::string_view json_args, bool save) {
  auto args = parse_args(json_args);
  if (!args) return kelvora::Err(args.error());
  const Json opts = *args;
  return wait_on_main([opts, save](AnswerPromise promise) {
    if (g_window == nullptr) {
      promise->set_value(kelvora::Err("the window is not open"));
      return;
    }
    // Saving names one file, so "directory" and "multiple" are ignored there.
    const bool directory = !save && flag_or(opts, "directory", false);
    const bool multiple = !save && flag_or(opts, "multiple", false);
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = text_or(opts, "title", save ? "保存" : (directory ? "选择文件夹" : "打开"));
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(g_window->window), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, opts);

    const std::string default_path = text_or(opts, "defaultPath", "");
    if (!default_path.empty()) {
      // An existing folder is simply opened. A text without a slash is only a file name, which is
      // of use as a suggestion when saving.
      if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
      } else if (default_path.find('/') == std::string::npos) {
        if (save) gtk_file_chooser_set_current_name(chooser, default_path.c_str());
      } else {
        // "/home/u/out.csv" splits into the folder "/home/u" and the name "out.csv". The folder is
        // used only if it exists, and the name only when saving.
        gchar* folder = g_path_get_dirname(default_path.c_str());
        gchar* name = g_path_get_basename(default_path.c_str());
        if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
        if (save) gtk_file_chooser_set_current_name(chooser, name);
        g_free(folder);
        g_free(name);
      }
    }
    // The dialog outlives this function, so the handler's data must be on the heap. The promise is
    // fulfilled in the handler, not here.
    auto* call = new DialogCall{promise, multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_dialog_response), call);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

// Whichever way the dialog is closed, the answer is the same JSON null, since it has only an OK
// button. The unique_ptr frees the heap copy of the shared pointer made in message_dialog.
void on_message_dialog_response(GtkDialog* dialog, gint, gpointer data) {
  std::unique_ptr<AnswerPromise> promise(static_cast<AnswerPromise*>(data));
  (*promise)->set_value(std::string("null"));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

Answer message_dialog(std::string_view json_args) {
  auto args = parse_args(json_args);
  if (!args) return kelvora::Err(args.error());
  const Json opts = *args;
  return wait_on_main([opts](AnswerPromise promise) {
    if (g_window == nullptr) {
      promise->set_value(kelvora::Err("the window is not open"));
      return;
    }
    // Any kind other than "error" or "warning" is shown as information.
    const std::string kind = text_or(opts, "kind", "info");
    const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                : kind == "warning" ? GTK_MESSAGE_WARNING
                                                    : GTK_MESSAGE_INFO;
    // The message goes in as an argument of "%s", so that a percent sign in it, as in "50% done",
    // is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(g_window->window), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK,
                                               "%s", text_or(opts, "message", "").c_str());
    const std::string title = text_or(opts, "title", "");
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Signal data is a bare pointer, so the shared pointer itself is copied to the heap; the
    // handler deletes that copy.
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_dialog_response), new AnswerPromise(promise));
    gtk_widget_show(dialog);
  });
}

// A read-only query of the window, answered as JSON on the main thread.
Answer window_query(std::function<Json(WindowState&)> query) {
  // The check and the query run in one callback on the main thread, so the window cannot be
  // destroyed between them. With no window the error reaches ShellServices::invoke, which turns it
  // into status 422.
  return call_on_main<Answer>([query = std::move(query)]() -> Answer {
    if (g_window == nullptr) return kelvora::Err("the window is not open");
    return query(*g_window).dump();
  });
}

GdkWindowState gdk_state(WindowState& w) {
  GdkWindow* gw = gtk_widget_get_window(w.window);
  // The GDK window exists only once the widget is realized. Before that no state bit is set, so
  // the queries built on this answer false.
  return gw == nullptr ? GdkWindowState(0) : gdk_window_get_state(gw);
}

// --- Navigation and permissions -------------------------------------------------------------

bool is_own_url(const std::string& uri, const std::string& origin) {
  // A bare prefix test is not enough: an origin ending in ":4781" is also the start of a URL on
  // port 47815. The next character there is '5', not '/', '?' or '#', so it does not match.
  auto under = [&](const std::string& prefix) {
    return uri.size() >= prefix.size() && uri.compare(0, prefix.size(), prefix) == 0 &&
           (uri.size() == prefix.size() || uri[prefix.size()] == '/' || uri[prefix.size()] == '?' ||
            uri[prefix.size()] == '#');
  };
  // A blob URL carries the origin of the page that made it after "blob:". The two about: pages
  // must match exactly.
  return under(origin) || under("blob:" + origin) || uri == "about:blank" || uri == "about:srcdoc";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  // Other decisions, such as those on responses, carry no navigation action. FALSE leaves them to
  // WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* nav =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  const std::string uri = raw != nullptr ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_url(uri, w->origin)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Nothing but our own pages is ever shown in the window. A web link the user clicked opens in the
  // user's own browser instead; every other navigation (scripts, redirects, other schemes) is dropped.
  const bool web_link = uri.rfind("https://", 0) == 0 || uri.rfind("http://", 0) == 0;
  // One of our own URLs gets this far only as a request for a new window; it is dropped and not
  // passed to the browser. The user gesture is required so that a script cannot open browser pages
  // by itself.
  if (web_link && !is_own_url(uri, w->origin) && webkit_navigation_action_is_user_gesture(nav)) {
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
  }
  // Each decision handled here ends in use or ignore, and TRUE tells WebKit that it has been
  // taken.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page gets no camera, microphone, location, notifications, pointer lock or the like.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  std::fprintf(stderr, "web view process ended (%s)\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed");
  // Monotonic time, so a change of the system clock does not disturb the interval.
  const gint64 now = g_get_monotonic_time();
  // Reload, but not in a loop when the page itself kills the process on every load.
  if (now - w->last_crash_us > 10 * G_USEC_PER_SEC) webkit_web_view_reload(view);
  // Stored even when no reload was made, so the interval counts from the latest end of the
  // process. After one at 100 s that reloaded the page, another at 104 s is only 4 s later and
  // does not reload it.
  w->last_crash_us = now;
}

// --- Drag and drop: files dropped from other programs reach the page as native paths ------------

bool is_external_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;  // a drag inside the page
  // The list belongs to the context and is not freed, but each atom name is a new string that must
  // be freed before either way out of the loop body.
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    const bool uri_list = g_strcmp0(name, "text/uri-list") == 0;
    g_free(name);
    if (uri_list) return true;
  }
  return false;
}

void emit_drop_event(const char* type, const std::vector<std::string>& paths, double x, double y) {
  g_host->emit_event(kWindowFileDropEvent, drop_event_payload(type, paths, x, y));
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  // FALSE without stopping the signal leaves drags inside the page to WebKit.
  if (!is_external_file_drag(context)) return FALSE;
  // The pointer came back before the delayed "leave" went out. Cancelling it keeps drag_inside
  // true, so the page sees neither a "leave" nor a second "enter".
  if (w->leave_timer != 0) {
    g_source_remove(w->leave_timer);
    w->leave_timer = 0;
  }
  const gint64 now = g_get_monotonic_time();
  if (!w->drag_inside) {
    w->drag_inside = true;
    emit_drop_event("enter", {}, x, y);
  } else if (now - w->last_over_us >= 50000) {  // at most 20 "over" events a second
    emit_drop_event("over", {}, x, y);
    w->last_over_us = now;
  }
  // Tells the drag source that a copy would be accepted here; GTK needs this status to let the
  // drop happen.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  // Keeps WebKit's own handler from also treating the drag as its own; the other drag handlers
  // stop their signals for the same reason.
  g_signal_stop_emission_by_name(widget, "drag-motion");
  return TRUE;
}

// GTK sends drag-leave also right before drag-drop; the "leave" event waits a moment so that a
// drop is not reported as a leave first.
void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  if (!w->drag_inside || !is_external_file_drag(context)) return;
  if (w->leave_timer == 0) {
    w->leave_timer = g_timeout_add(
        100,
        [](gpointer d) -> gboolean {
          auto* ws = static_cast<WindowState*>(d);
          ws->leave_timer = 0;
          // If a drop follows the leave, there are two cases. Its data came within the 100 ms, and
          // drag_inside is already false; or the data is still on its way, and `dropping` is true.
          // Neither reports a "leave".
          if (ws->drag_inside && !ws->dropping) {
            ws->drag_inside = false;
            emit_drop_event("leave", {}, 0, 0);
          }
          return G_SOURCE_REMOVE;
        },
        w);
  }
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  if (!is_external_file_drag(context)) return FALSE;
  // Set before the request, because on_drag_data_received ignores data that arrives while this is
  // false.
  w->dropping = true;
  // Only asks for the data; it arrives later in on_drag_data_received, which must finish the drag.
  // TRUE below tells GTK that the drop was accepted.
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  g_signal_stop_emission_by_name(widget, "drag-drop");
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  if (!w->dropping) return;  // not ours: WebKit's own drags
  // Both flags are cleared before the data is looked at, so an empty or failed transfer also ends
  // the drag and the next one starts with a new "enter".
  w->dropping = false;
  w->drag_inside = false;
  const guchar* raw = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  std::vector<std::string> paths;
  if (raw != nullptr && length > 0) {
    // The explicit length is used, so the bytes need no terminating zero.
    paths = paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(length)));
  }
  // Success is reported to the source only if at least one path came out; FALSE says that it must
  // not delete its data. The "drop" event goes out even with no paths, so a page that saw "enter"
  // learns that the drag is over.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  emit_drop_event("drop", paths, x, y);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

void on_window_destroy(GtkWidget*, gpointer) {
  // Cleared first, so that later queries and dialogs answer an error instead of touching destroyed
  // widgets. Leaving the main loop lets run_window return.
  g_window = nullptr;
  gtk_main_quit();
}

// The script that hands the key to our own page. It runs before any page script, in the top frame
// only, and only on our origin: WebKit's allow-list cannot name a port, so the script checks the
// exact origin itself, and navigation away from that origin is refused anyway.
std::string key_script(const WindowLaunch& launch) {
  const Json bootstrap = {{"key", launch.key}, {"mode", "window"}, {"nativeDialogs", true}};
  // Json::dump quotes and escapes the origin and the values, so they can stand in the script as
  // literals. The frozen object and the fixed property keep page scripts from changing or
  // replacing them.
  return "(function(){if(location.origin!==" + Json(launch.origin).dump() +
         ")return;Object.defineProperty(window,'__NEROVIX_IPC__',{value:Object.freeze(" + bootstrap.dump() +
         "),writable:false,configurable:false,enumerable:false});})();";
}

// An empty variable counts as unset. With XDG_DATA_HOME unset and the home folder "/home/u", the
// data goes to "/home/u/.local/share/nerovix".
std::string data_dir(const char* xdg_var, const char* fallback_under_home) {
  const char* xdg = std::getenv(xdg_var);
  std::string base = xdg != nullptr && *xdg != '\0' ? xdg : std::string(g_get_home_dir()) + "/" + fallback_under_home;
  return base + "/nerovix";
}

// Unlike gtk_init, gtk_init_check returns when there is no display instead of ending the program,
// so the caller can react.
bool open_display() { return gtk_init_check(nullptr, nullptr) == TRUE; }

void provide_window_services(void* target) {
  // Gives the lines below a provide() shaped like the one of ShellServices, while the call goes
  // through the host's function pointer. `target` is only passed along.
  struct {
    void* target;
    void provide(std::string_view service, std::string_view operation, ServiceHandler handler) const {
      g_host->provide(target, service, operation, std::move(handler));
    }
  } services{target};
  services.provide("dialog", "open", [](std::string_view a) { return file_dialog(a, false); });
  services.provide("dialog", "save", [](std::string_view a) { return file_dialog(a, true); });
  services.provide("dialog", "message", [](std::string_view a) { return message_dialog(a); });

  services.provide("window", "list", [](std::string_view) { return window_query([](WindowState&) { return Json::array({"main"}); }); });
  services.provide("window", "title", [](std::string_view) {
    return window_query([](WindowState& w) { return Json(gtk_window_get_title(GTK_WINDOW(w.window))); });
  });
  services.provide("window", "scale_factor", [](std::string_view) {
    return window_query([](WindowState& w) { return Json(gtk_widget_get_scale_factor(w.window)); });
  });
  // Sizes in physical pixels, as {"width", "height"}.
  services.provide("window", "inner_size", [](std::string_view) {
    return window_query([](WindowState& w) {
      // GTK 3 measures in logical pixels, so a view 800 wide at scale 2 is reported as 1600. This
      // is the size of the web view, not of the window.
      const int s = gtk_widget_get_scale_factor(w.window);
      return Json{{"width", gtk_widget_get_allocated_width(GTK_WIDGET(w.view)) * s},
                  {"height", gtk_widget_get_allocated_height(GTK_WIDGET(w.view)) * s}};
    });
  });
  services.provide("window", "outer_size", [](std::string_view) {
    return window_query([](WindowState& w) {
      GdkRectangle r{0, 0, 0, 0};
      // The frame extents include the window manager's decorations. Before the window is realized
      // the rectangle stays zero.
      if (GdkWindow* gw = gtk_widget_get_window(w.window)) gdk_window_get_frame_extents(gw, &r);
      const int s = gtk_widget_get_scale_factor(w.window);
      return Json{{"width", r.width * s}, {"height", r.height * s}};
    });
  });
  const std::pair<const char*, std::function<bool(WindowState&)>> flags[] = {
      {"is_maximized", [](WindowState& w) { return gtk_window_is_maximized(GTK_WINDOW(w.window)) == TRUE; }},
      {"is_minimized", [](WindowState& w) { return (gdk_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; }},
      {"is_fullscreen", [](WindowState& w) { return (gdk_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }},
      {"is_always_on_top", [](WindowState& w) { return (gdk_state(w) & GDK_WINDOW_STATE_ABOVE) != 0; }},
      {"is_focused", [](WindowState& w) { return gtk_window_is_active(GTK_WINDOW(w.window)) == TRUE; }},
      {"is_visible", [](WindowState& w) { return gtk_widget_get_visible(w.window) == TRUE; }},
      {"is_resizable", [](WindowState& w) { return gtk_window_get_resizable(GTK_WINDOW(w.window)) == TRUE; }},
      {"is_decorated", [](WindowState& w) { return gtk_window_get_decorated(GTK_WINDOW(w.window)) == TRUE; }},
      {"is_closable", [](WindowState& w) { return gtk_window_get_deletable(GTK_WINDOW(w.window)) == TRUE; }},
      {"is_enabled", [](WindowState& w) { return gtk_widget_get_sensitive(w.window) == TRUE; }},
      {"is_maximizable", [](WindowState&) { return true; }},
      {"is_minimizable", [](WindowState&) { return true; }},
  };
  for (const auto& [name, fn] : flags) {
    // `fn` is captured by value because the table is local and gone by the time a service is
    // called.
    services.provide("window", name, [fn = fn](std::string_view) {
      return window_query([fn](WindowState& w) { return Json(fn(w)); });
    });
  }
  services.provide("window", "internal_toggle_maximize", [](std::string_view) {
    return window_query([](WindowState& w) {
      if (gtk_window_is_maximized(GTK_WINDOW(w.window))) {
        gtk_window_unmaximize(GTK_WINDOW(w.window));
      } else {
        gtk_window_maximize(GTK_WINDOW(w.window));
      }
      // Becomes the JSON text "null", a successful answer without a value.
      return Json(nullptr);
    });
  });
}

// Builds the window, shows it and stays in the GTK main loop until the window is destroyed or a
// signal arrives. Errors are returned only from the set-up; once the loop has run, the result is
// 0. Must run on the main thread after open_display has succeeded.
kelvora::Result<int> run_window(const AppContext& ctx, const WindowLaunch& launch) {
  const WindowConfig& cfg = ctx.window;
  auto* state = new WindowState();  // lives until the process ends
  state->origin = launch.origin;

  // Settings and drafts persist in the page's storage; keep it in our own folders.
  const std::string data = data_dir("XDG_DATA_HOME", ".local/share");
  const std::string cache = data_dir("XDG_CACHE_HOME", ".cache");
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps its own reference to the manager.
  g_object_unref(manager);
  if (context == nullptr) return kelvora::Err("cannot create the web view's context");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = key_script(launch);
  const gchar* allow[] = {"http://127.0.0.1/*", nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  // Added before the view exists and loads anything, so the first document already finds the key
  // when its own scripts start.
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, cfg.developer_tools);
  webkit_settings_set_enable_javascript(settings, !cfg.scripts_disabled);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  // The context and the content manager can only be given at construction, hence g_object_new with
  // properties. The view holds its own references, so ours are dropped below.
  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                                   "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  if (view_widget == nullptr) return kelvora::Err("cannot create the web view");
  state->view = WEBKIT_WEB_VIEW(view_widget);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return kelvora::Err("cannot create the window");
  state->window = window;
  gtk_widget_set_name(window, cfg.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), cfg.inner_width_px, cfg.inner_height_px);
  GdkGeometry hints{};
  hints.min_width = cfg.min_inner_width_px;
  hints.min_height = cfg.min_inner_height_px;
  // The mask makes only the minimum size count; the other fields of `hints` stay zero and are
  // ignored.
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), cfg.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), cfg.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window), cfg.closable);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), cfg.skip_taskbar);
  gtk_window_set_keep_above(GTK_WINDOW(window), cfg.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(window), cfg.focusable);
  if (cfg.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (cfg.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (cfg.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), view_widget);

  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
  // Connected before the first load, so that this navigation also passes through on_decide_policy.
  // The handlers receive the state as a bare pointer, which is why it is not freed when the window
  // closes.
  g_signal_connect(view_widget, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(view_widget, "permission-request", G_CALLBACK(on_permission_request), state);
  g_signal_connect(view_widget, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);
  // When this is off, no handler steps in and WebKit deals with file drags itself.
  if (cfg.drag_drop_enabled) {
    g_signal_connect(view_widget, "drag-motion", G_CALLBACK(on_drag_motion), state);
    g_signal_connect(view_widget, "drag-leave", G_CALLBACK(on_drag_leave), state);
    g_signal_connect(view_widget, "drag-drop", G_CALLBACK(on_drag_drop), state);
    g_signal_connect(view_widget, "drag-data-received", G_CALLBACK(on_drag_data_received), state);
  }

  // Published once the window is complete, so a query or a dialog finds usable widgets.
  g_window = state;
  const std::string url = launch.origin + "/" + cfg.content_path;
  webkit_web_view_load_uri(state->view, url.c_str());
  if (cfg.visible) gtk_widget_show_all(window);
  if (cfg.focused) gtk_window_present(GTK_WINDOW(window));

  // SIGTERM, SIGINT and SIGHUP close the window like the user would, ending with code 0.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // GLib runs this callback from the main loop and not inside the signal handler, where GTK
    // calls would not be allowed.
    g_unix_signal_add(sig, +[](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }
  // Blocks until on_window_destroy or a signal callback quits the loop.
  gtk_main();
  return 0;
}

}  // namespace

}  // namespace nerovix::shell

// The module's single entry point. C linkage keeps the symbol name plain, so that it can be looked
// up by name after loading. An incomplete host gives null and leaves g_host unset.
extern "C" __attribute__((visibility("default"))) const nerovix::shell::WindowLayer* nerovix_window_layer(
    const nerovix::shell::WindowHost* host) {
  using namespace nerovix::shell;
  if (host == nullptr || host->emit_event == nullptr || host->provide == nullptr) return nullptr;
  // Only the pointer is kept, so the host table must outlive all use of the window layer.
  g_host = host;
  // Static, so the returned pointer stays valid after the call.
  static const WindowLayer layer{kWindowLayerLayout, kAppVersion, &open_display, &provide_window_services,
                                 &run_window};
  return &layer;
}
