/*
 * Guards a server on the loopback interface: it makes random hex text, compares secrets, screens
 * request headers and trades short-lived codes. RequestGate works out its accepted Host and Origin
 * values once, in the constructor; its checks only read them and answer nullopt to let a request
 * pass. PairingCodes keeps its codes in a list behind a mutex, where issue() adds an entry and
 * redeem() takes it out again. write_ipc_info() puts port and key on disk through a temporary file
 * and a rename.
 */
#include "shell/security.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nerovix::shell {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

kelvora::Result<std::string> random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
  // goes on from `got` until the buffer is full.
  while (got < bytes) {
    const ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kelvora::Err(std::string("random generator: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    // High half first: the byte 0xAF gives 10 and 15, so "af".
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // volatile keeps the compiler from ending the loop early once a difference is known.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  return diff == 0;
}

RequestGate::RequestGate(int port, std::string key) : port_(port), key_(std::move(key)) {
  const std::string p = std::to_string(port);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    hosts_.push_back(std::string(host) + ":" + p);
    origins_.push_back(std::string("http://") + host + ":" + p);
    if (port == 80) {  // browsers leave the default port out
      hosts_.emplace_back(host);
      origins_.push_back(std::string("http://") + host);
    }
  }
}

std::string RequestGate::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::optional<Refusal> RequestGate::check_host_and_origin(const std::string* host, const std::string* origin) const {
  if (host == nullptr) return Refusal{400, "request refused: missing Host header"};
  // Host names ignore case, so "LocalHost:47815" must match the lowercase list.
  const std::string h = ascii_lower(trim(*host));
  if (std::find(hosts_.begin(), hosts_.end(), h) == hosts_.end()) {
    return Refusal{403, "request refused: Host does not name this server"};
  }
  if (origin != nullptr) {
    const std::string o = ascii_lower(trim(*origin));
    // The whole text must match, so an Origin of "null" is refused too.
    if (std::find(origins_.begin(), origins_.end(), o) == origins_.end()) {
      return Refusal{403, "request refused: foreign Origin"};
    }
  }
  return std::nullopt;
}

std::optional<Refusal> RequestGate::check_key(const std::string* key_header) const {
  if (key_header == nullptr || !constant_time_equal(trim(*key_header), key_)) {
    return Refusal{403, "request refused: missing or wrong " + std::string(kKeyHeader)};
  }
  return std::nullopt;
}

PairingCodes::PairingCodes(std::chrono::seconds lifetime) : lifetime_(lifetime) {}

kelvora::Result<std::string> PairingCodes::issue() {
  auto code = random_hex(16);
  if (!code) return code;
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  std::erase_if(live_, [&](const Entry& e) { return e.expires <= now; });
  live_.push_back({*code, now + lifetime_});
  return code;
}

bool PairingCodes::redeem(std::string_view code) { return redeem_at(code, Clock::now()); }

bool PairingCodes::redeem_at(std::string_view code, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  bool ok = false;
  for (auto it = live_.begin(); it != live_.end(); ++it) {
    if (constant_time_equal(it->code, code)) {
      // A code issued at second 0 with a lifetime of 120 still works at 119 but not at exactly
      // 120. The entry goes either way, and the loop must stop there because erase invalidates the
      // iterator.
      ok = it->expires > now;
      live_.erase(it);
      break;
    }
  }
  std::erase_if(live_, [&](const Entry& e) { return e.expires <= now; });
  return ok;
}

kelvora::Status write_ipc_info(const std::string& path, int port, std::string_view key) {
  // mkstemp replaces the X's in place, so tmpl afterwards holds the real file name.
  std::string tmpl = path + ".XXXXXX";
  // mkstemp creates the file exclusively with mode 0600.
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) return kelvora::Err("cannot create " + tmpl + ": " + std::strerror(errno));
  // The key is inserted without JSON escaping, so it must hold no quotes, backslashes or control
  // characters; hex text meets this.
  const std::string text = "{\"port\": " + std::to_string(port) + ", \"key\": \"" + std::string(key) + "\"}\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string reason = std::strerror(errno);
      ::close(fd);
      ::unlink(tmpl.c_str());
      return kelvora::Err("cannot write " + tmpl + ": " + reason);
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename gives it the final name.
  bool synced = ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
  std::string reason = synced ? "" : std::strerror(errno);
  if (::close(fd) != 0 && synced) {
    synced = false;
    reason = std::strerror(errno);
  }
  if (!synced) {
    ::unlink(tmpl.c_str());
    return kelvora::Err("cannot write " + tmpl + ": " + reason);
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    // Taken before unlink, which may change errno.
    const std::string reason = std::strerror(errno);
    ::unlink(tmpl.c_str());
    return kelvora::Err("cannot replace " + path + ": " + reason);
  }
  return kelvora::ok_status();
}

}  // namespace nerovix::shell
