/*
 * Exposes the update service to the page: each registered handler parses the JSON argument text,
 * calls UpdateService and renders the outcome as JSON text. The order for a page is check, whose
 * answer carries the `rid`, then download and install or the combined call, and finally close. The
 * handlers share one service, so a handle made by one is known to the others. Calls run to their
 * end inside the handler, while progress leaves separately through emit_event.
 */
#include "update/update_plugin.h"

#include <nlohmann/json.hpp>

#include "shell/events.h"

namespace nerovix::update {

namespace {

using Json = nlohmann::json;
using Answer = kelvora::Result<std::string>;

constexpr std::int64_t kCheckDefaultMs = 12000;
constexpr std::int64_t kDownloadDefaultMs = 120000;
constexpr std::int64_t kLongestMs = 3600000;

// Empty text counts as an empty object, so an operation without required arguments can be called
// with none.
kelvora::Result<Json> args_object(std::string_view text) {
  Json j = Json::parse(text.empty() ? std::string_view("{}") : text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return kelvora::Err("invalid args: expected a JSON object");
  return j;
}

// Fractions are dropped and long waits capped at an hour: 1500.9 gives 1500 and 1e12 gives
// 3600000, while 0.5 is refused. The cap is applied before the cast, because a double beyond the
// range of int64 must not be converted.
kelvora::Result<std::chrono::milliseconds> timeout_arg(const Json& j, std::int64_t fallback) {
  const auto it = j.find("timeoutMs");
  if (it == j.end() || it->is_null()) return std::chrono::milliseconds(fallback);
  if (!it->is_number()) return kelvora::Err("invalid args `timeoutMs`: expected a number of milliseconds");
  const double ms = it->get<double>();
  if (!(ms >= 1)) return kelvora::Err("invalid args `timeoutMs`: expected at least 1");
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min<double>(ms, kLongestMs)));
}

// Reads the value as signed first, so 0, negatives and numbers from 2^63 upward, which turn
// negative, are refused.
kelvora::Result<std::uint64_t> rid_arg(const Json& j) {
  const auto it = j.find("rid");
  if (it == j.end() || !it->is_number_integer() || it->get<std::int64_t>() <= 0) {
    return kelvora::Err("invalid args `rid`: expected the handle number of a checked update");
  }
  return it->get<std::uint64_t>();
}

// The returned sink holds its own copy of the channel, so it does not depend on `args` afterwards.
// A channel that is missing or neither text nor number is sent as null.
ProgressSink progress_events(const Json& args) {
  const auto it = args.find("channel");
  const Json channel = it != args.end() && (it->is_string() || it->is_number()) ? *it : Json(nullptr);
  return [channel](const ProgressEvent& e) {
    Json payload = {{"channel", channel}};
    switch (e.kind) {
      case ProgressKind::Started:
        payload["event"] = "Started";
        payload["data"] = {{"contentLength", e.content_length ? Json(*e.content_length) : Json(nullptr)}};
        break;
      case ProgressKind::Progress:
        payload["event"] = "Progress";
        payload["data"] = {{"chunkLength", e.chunk_length}};
        break;
      case ProgressKind::Finished:
        payload["event"] = "Finished";
        payload["data"] = Json::object();
        break;
    }
    emit_event(kProgressEvent, payload.dump());
  };
}

Answer null_or_error(const kelvora::Status& s) {
  if (!s) return kelvora::Err(s.error());
  return std::string("null");
}

}  // namespace

void provide_update_operations(shell::ShellServices& services, std::shared_ptr<UpdateService> service) {
  services.provide("updater", "check", [service](std::string_view text) -> Answer {
    auto args = args_object(text);
    if (!args) return kelvora::Err(args.error());
    auto timeout = timeout_arg(*args, kCheckDefaultMs);
    if (!timeout) return kelvora::Err(timeout.error());
    auto found = service->check(*timeout);
    if (!found) return kelvora::Err(found.error());
    // There are two layers: the outer result carries errors, and the inner optional is empty when
    // no newer release is offered, which the page sees as null.
    if (!*found) return std::string("null");
    const ReleaseHandle& h = **found;
    const Json out = {{"rid", h.rid},
                      {"currentVersion", h.current_version},
                      {"version", h.version},
                      {"date", h.date ? Json(*h.date) : Json(nullptr)},
                      {"notes", h.notes ? Json(*h.notes) : Json(nullptr)}};
    // With `replace`, bytes that are not valid UTF-8 become replacement characters; the default
    // handler would throw from dump.
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
  });

  auto transfer = [service](bool install) {
    return [service, install](std::string_view text) -> Answer {
      auto args = args_object(text);
      if (!args) return kelvora::Err(args.error());
      auto rid = rid_arg(*args);
      if (!rid) return kelvora::Err(rid.error());
      auto timeout = timeout_arg(*args, kDownloadDefaultMs);
      if (!timeout) return kelvora::Err(timeout.error());
      const ProgressSink sink = progress_events(*args);
      return null_or_error(install ? service->download_and_install(*rid, *timeout, sink)
                                   : service->download(*rid, *timeout, sink));
    };
  };
  services.provide("updater", "download", transfer(false));
  services.provide("updater", "download_and_install", transfer(true));

  services.provide("updater", "install", [service](std::string_view text) -> Answer {
    auto args = args_object(text);
    if (!args) return kelvora::Err(args.error());
    auto rid = rid_arg(*args);
    if (!rid) return kelvora::Err(rid.error());
    return null_or_error(service->install(*rid));
  });

  services.provide("resources", "close", [service](std::string_view text) -> Answer {
    auto args = args_object(text);
    if (!args) return kelvora::Err(args.error());
    auto rid = rid_arg(*args);
    if (!rid) return kelvora::Err(rid.error());
    // An unknown handle also answers null, so a second close is not an error.
    service->release(*rid);
    return std::string("null");
  });
}

void provide_update_service(shell::ShellServices& services, const shell::AppContext& ctx) {
  auto config = resolve_updater_config(ctx.updater, ctx.identity.version);
  provide_update_operations(services, std::make_shared<UpdateService>(std::move(config)));
}

}  // namespace nerovix::update
