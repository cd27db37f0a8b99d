// The update service as the shell's "updater" service, reached by the page as
//   plugin:updater|check                 {timeoutMs?}                → null | {rid, currentVersion, version, date, notes}
//   plugin:updater|download              {rid, timeoutMs?, channel?} → null
//   plugin:updater|install               {rid}                       → null
//   plugin:updater|download_and_install  {rid, timeoutMs?, channel?} → null
//   plugin:resources|close               {rid}                       → null (releases the handle)
// Download progress goes out as the application event "update-download-progress" with the payload
//   {"channel": <the request's channel>, "event": "Started", "data": {"contentLength": n | null}}
//   {"channel": ..., "event": "Progress", "data": {"chunkLength": n}}
//   {"channel": ..., "event": "Finished", "data": {}}
// in that order, so a page can tell its own download from another page's.
#pragma once

#include <memory>
#include <string_view>

#include "shell/config.h"
#include "shell/services.h"
#include "update/update_service.h"

namespace nerovix::update {

inline constexpr std::string_view kProgressEvent = "update-download-progress";

// Registers the operations above on `services`, over `service` (kept alive by the handlers).
void provide_update_operations(shell::ShellServices& services, std::shared_ptr<UpdateService> service);

// The program's service, configured from the context (see update_settings.h), registered.
void provide_update_service(shell::ShellServices& services, const shell::AppContext& ctx);

}  // namespace nerovix::update
