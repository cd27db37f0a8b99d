/*
 * Finds the window module on disk, loads it with dlopen and hands back its table of entry points
 * once that table proves to match this program. The module receives kHost in return, the functions
 * through which it emits events and registers shell operations. The outcome is kept for the life
 * of the process.
 */
#include "shell/window_layer.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "shell/events.h"

namespace nerovix::shell {

namespace {

namespace fs = std::filesystem;

void provide_on(void* services, std::string_view service, std::string_view operation, ServiceHandler handler) {
  static_cast<ShellServices*>(services)->provide(service, operation, std::move(handler));
}

const WindowHost kHost{&emit_event, &provide_on};

kelvora::Result<const WindowLayer*> open_layer() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::vector<fs::path> candidates;
  if (!ec) candidates.push_back(exe.parent_path() / kWindowLayerFile);
#ifdef NEROVIX_WINDOW_LAYER_PATH
  candidates.emplace_back(NEROVIX_WINDOW_LAYER_PATH);
#endif
  std::string why;
  // The first file that exists decides: if it fails to load or to match, that error is returned
  // and the next candidate is not tried.
  for (const fs::path& path : candidates) {
    if (!fs::is_regular_file(path, ec)) {
      if (!why.empty()) why += "; ";
      why += path.string() + " not found";
      continue;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* e = ::dlerror();
      return kelvora::Err("the window module " + path.string() + " cannot be loaded: " + (e ? e : "unknown reason"));
    }
    auto entry = reinterpret_cast<WindowLayerEntry>(::dlsym(handle, kWindowLayerEntry));
    const WindowLayer* layer = entry != nullptr ? entry(&kHost) : nullptr;
    if (layer == nullptr || layer->layout != kWindowLayerLayout || layer->version == nullptr ||
        std::string_view(layer->version) != kAppVersion) {
      ::dlclose(handle);
      return kelvora::Err("the window module " + path.string() + " belongs to another build of the program");
    }
    // The handle stays open on purpose, because layer points into the module.
    return layer;
  }
  return kelvora::Err("the window module is missing (" + why + ")");
}

}  // namespace

kelvora::Result<const WindowLayer*> load_window_layer() {
  // A failure is kept too, so a module installed later is noticed only after a restart.
  static const kelvora::Result<const WindowLayer*> loaded = open_layer();
  return loaded;
}

}  // namespace nerovix::shell
