/*
 * Keeps a table of handlers by full command name and runs the one a request names, once the
 * permissions allow it; a mutex guards both the table and the permissions.
 */
#include "shell/services.h"

#include <exception>

namespace nerovix::shell {

ShellServices::ShellServices(PermissionTable permissions) : permissions_(std::move(permissions)) {}

void ShellServices::set_permissions(PermissionTable permissions) {
  std::lock_guard lock(mutex_);
  permissions_ = std::move(permissions);
}

bool ShellServices::is_service_name(std::string_view name) { return name.starts_with("plugin:"); }

void ShellServices::provide(std::string_view service, std::string_view operation, ServiceHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_[shell_command_name(service, operation)] = std::move(handler);
}

ServiceAnswer ShellServices::invoke(std::string_view name, std::string_view json_args) const {
  ServiceHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Checked before the lookup, so a name that is not granted gets 403 whether or not a handler
    // exists.
    if (!permissions_.allows(name)) {
      return {403, std::string(name) + " not allowed: the window's permissions do not grant it"};
    }
    const auto it = handlers_.find(name);
    if (it == handlers_.end()) return {501, std::string(kUnsupported)};
    // Copied so that the handler runs without the lock: a dialog may wait long, and provide() may
    // replace the entry meanwhile.
    handler = it->second;
  }
  try {
    auto result = handler(json_args.empty() ? std::string_view("{}") : json_args);
    if (!result) {
      return {result.error() == kUnsupported ? 501 : 422, result.error()};
    }
    return {200, std::move(*result)};
  } catch (const std::exception& e) {
    return {422, std::string(name) + ": " + e.what()};
  }
}

}  // namespace nerovix::shell
