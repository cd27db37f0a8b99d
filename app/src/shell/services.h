// The shell's own services, reached by the page under names "plugin:<service>|<operation>"
// ("plugin:dialog|open", "plugin:process|restart"). Such requests never reach the command
// dispatcher: the permission table decides whether the window may send them at all, and an
// operation granted but not provided in the current mode answers "unsupported".
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "shell/config.h"

namespace nerovix::shell {

// An operation takes its JSON argument object (text) and answers JSON text or an error text.
using ServiceHandler = std::function<kelvora::Result<std::string>(std::string_view json_args)>;

struct ServiceAnswer {
  int status = 200;  // 200 JSON answer, 403 not granted, 501 unsupported here, 422 failed, 400 bad args
  std::string body;  // JSON text on 200, else the error text
};

inline constexpr std::string_view kUnsupported = "unsupported";

class ShellServices {
 public:
  ShellServices() = default;
  explicit ShellServices(PermissionTable permissions);

  // The window's grants; until set, every service call is refused.
  void set_permissions(PermissionTable permissions);

  // True for names that address a shell service rather than a command.
  static bool is_service_name(std::string_view name);

  // Provides an operation ("dialog", "open"); a later registration replaces an earlier one.
  void provide(std::string_view service, std::string_view operation, ServiceHandler handler);

  ServiceAnswer invoke(std::string_view name, std::string_view json_args) const;

 private:
  PermissionTable permissions_;
  mutable std::mutex mutex_;
  std::map<std::string, ServiceHandler, std::less<>> handlers_;
};

}  // namespace nerovix::shell
