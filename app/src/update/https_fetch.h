// HTTPS requests of the update service (libcurl): the release manifest into memory, the artifact
// onto disk. Only https is spoken, also across redirects. Error texts say what failed in words the
// front end classifies: "timed out", "status <code>", "network", "connect", "dns".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lib/result.h"

namespace nerovix::update {

struct FetchOptions {
  // Whole request, connection included.
  std::chrono::milliseconds timeout{12000};
  // The limit named in a time-out message when it differs from `timeout` (the time left of a
  // longer limit shared by several requests); 0: `timeout`.
  std::chrono::milliseconds stated_limit{0};
  // Further trusted certificate authorities (PEM file); empty: the system's store only.
  std::string ca_file;
  // Larger answers are refused.
  std::uint64_t max_bytes = std::uint64_t{1} << 20;
  // What the request is for, in messages ("update check").
  std::string what = "update request";
};

struct DownloadObserver {
  // Once the server has accepted the request: the announced size, when it announced one.
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  // After each piece written to disk.
  std::function<void(std::uint64_t chunk_bytes)> on_chunk;
};

// GET into memory.
kelvora::Result<std::string> fetch_https_text(const std::string& url, const FetchOptions& options);

// GET into `target` (created or emptied; mode 0600). The file is left in place on failure; the
// caller removes its download folder.
kelvora::Status download_https_file(const std::string& url, const std::filesystem::path& target,
                                    const FetchOptions& options, const DownloadObserver& observer);

}  // namespace nerovix::update
