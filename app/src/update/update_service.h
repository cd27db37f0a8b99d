// The program's update service: checks the release manifest, downloads the installer of a newer
// release, verifies its minisign signature against the configured key and only then runs it.
//
//   check     → nothing (no newer release) or a handle on the newer release
//   download  → the installer in a private folder, verified; progress Started / Progress / Finished
//   install   → runs the verified installer and waits for it
//   release   → forgets a handle (and its download)
//
// Failures are error texts; see https_fetch.h and minisign.h for their wording.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/result.h"
#include "update/update_settings.h"

namespace nerovix::update {

struct ReleaseHandle {
  std::uint64_t rid = 0;
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
};

enum class ProgressKind { Started, Progress, Finished };

struct ProgressEvent {
  ProgressKind kind = ProgressKind::Progress;
  std::optional<std::uint64_t> content_length;  // Started: the announced size, when known
  std::uint64_t chunk_length = 0;               // Progress: bytes since the previous report
};

using ProgressSink = std::function<void(const ProgressEvent&)>;

struct InstallRequest {
  std::filesystem::path installer;    // verified, executable
  std::vector<std::string> arguments;  // "--passive", "--install-dir", <folder>
  std::string version;
};

// Runs the installer and waits for it (at most `limit`); exit status 0 is success.
kelvora::Status run_installer(const InstallRequest& request,
                              std::chrono::milliseconds limit = std::chrono::minutes(10));

using InstallerRunner = std::function<kelvora::Status(const InstallRequest&)>;

class UpdateService {
 public:
  explicit UpdateService(UpdaterConfig config, InstallerRunner runner = [](const InstallRequest& r) {
    return run_installer(r);
  });
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  kelvora::Result<std::optional<ReleaseHandle>> check(std::chrono::milliseconds timeout);
  kelvora::Status download(std::uint64_t rid, std::chrono::milliseconds timeout, const ProgressSink& progress);
  kelvora::Status install(std::uint64_t rid);
  kelvora::Status download_and_install(std::uint64_t rid, std::chrono::milliseconds timeout,
                                       const ProgressSink& progress);
  // Unknown handles are ignored.
  void release(std::uint64_t rid);

  // Progress reports are coalesced to at most one per this interval (Started and Finished always).
  void set_progress_interval(std::chrono::milliseconds interval) { progress_interval_ = interval; }

  const UpdaterConfig& config() const { return config_; }

 private:
  struct Pending;
  kelvora::Result<std::shared_ptr<Pending>> take(std::uint64_t rid);
  void give_back(const std::shared_ptr<Pending>& p);

  UpdaterConfig config_;
  InstallerRunner runner_;
  std::chrono::milliseconds progress_interval_{100};
  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;
  std::uint64_t next_rid_ = 1;
};

}  // namespace nerovix::update
