// Files dragged onto the window arrive as a "text/uri-list"; the page wants native absolute paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nerovix::shell {

// The local paths named by a text/uri-list (RFC 2483): one URI per line, "#" lines are comments,
// only file: URIs of this machine (empty host or "localhost") count, percent escapes are decoded.
// Anything else (http links, other hosts, relative or malformed entries) is skipped.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// The payload of one window drag-and-drop event: {"type": ..., "paths": [...], "position": {x, y}}.
// `type` is "enter", "over", "leave" or "drop"; paths are sent with "drop" only.
std::string drop_event_payload(std::string_view type, const std::vector<std::string>& paths, double x, double y);

}  // namespace nerovix::shell
