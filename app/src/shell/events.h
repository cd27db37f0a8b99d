// Application events pushed from the back end to the page ("matlab-drt-progress", file drops).
#pragma once

#include <string>
#include <string_view>

namespace nerovix {

// Sends one event with its JSON payload to every connected page. Thread-safe; never blocks on a
// slow or absent page (events with no listener are dropped).
void emit_event(std::string_view event, std::string json_payload);

// The window's drag-and-drop events: {"type": "enter"|"over"|"leave"|"drop", "paths": [native
// absolute paths, on "drop"], "position": {"x", "y"}}.
inline constexpr std::string_view kWindowFileDropEvent = "window-file-drop";

}  // namespace nerovix
