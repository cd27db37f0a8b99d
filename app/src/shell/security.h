// The loopback transport's checks: the per-launch key, the Host and Origin rules, and the one-time
// pairing codes that hand the key to a page opened in the user's browser.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace nerovix::shell {

// `bytes` random bytes from the operating system's generator, as lowercase hex.
kelvora::Result<std::string> random_hex(std::size_t bytes);

// Compares two texts in time that depends only on their lengths (never on where they differ).
bool constant_time_equal(std::string_view a, std::string_view b);

// Header that carries the per-launch key on every command and event request.
inline constexpr const char* kKeyHeader = "X-Nerovix-Key";

struct Refusal {
  int status = 403;
  std::string text;
};

// Decides, from the request's headers alone, whether a request may go on. Every check runs before
// any of the request's body is read, so a refused request has no effect.
class RequestGate {
 public:
  RequestGate(int port, std::string key);

  // The Host header must name this server (127.0.0.1:port or localhost:port); an Origin header,
  // when present, must be this server's own origin.
  std::optional<Refusal> check_host_and_origin(const std::string* host, const std::string* origin) const;

  // The key header must hold this launch's key.
  std::optional<Refusal> check_key(const std::string* key_header) const;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string origin() const;

 private:
  int port_;
  std::string key_;
  std::vector<std::string> hosts_;
  std::vector<std::string> origins_;
};

// One-time codes that a page opened in the user's browser exchanges for the key. A code is good for
// one exchange and expires after `lifetime`; the key itself never appears in a URL.
class PairingCodes {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PairingCodes(std::chrono::seconds lifetime = std::chrono::seconds(120));

  kelvora::Result<std::string> issue();
  // True once per issued, unexpired code; the code is gone afterwards, whatever the outcome.
  bool redeem(std::string_view code);
  // For tests: redeem as if `now` were the time.
  bool redeem_at(std::string_view code, Clock::time_point now);

 private:
  struct Entry {
    std::string code;
    Clock::time_point expires;
  };
  std::chrono::seconds lifetime_;
  std::mutex mutex_;
  std::vector<Entry> live_;
};

// Writes {"port": N, "key": "..."} to `path`: a new file of mode 0600 in the same folder, then
// renamed over `path`, so a reader sees either no file, the old file or the whole new one.
kelvora::Status write_ipc_info(const std::string& path, int port, std::string_view key);

}  // namespace nerovix::shell
