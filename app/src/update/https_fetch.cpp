/*
 * Runs blocking GET requests through a libcurl that is loaded on first use, and streams each
 * answer into a string or a file. Both public functions pass a sink to perform, which sets up one
 * easy handle and a Transfer record. libcurl then calls on_header and on_body with that record;
 * they check status and size, feed the sink and note the reason for a stop. Afterwards perform
 * turns that reason, or else libcurl's own code, into one worded error.
 */
#include "update/https_fetch.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "shell/config.h"

namespace nerovix::update {

namespace {

// libcurl is opened the first time an update request is made, not linked: every other start of the
// program (a command, the server, the window) does without it and the many libraries it pulls in.
struct CurlLibrary {
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
  CURLcode (*easy_perform)(CURL* handle) = nullptr;
  void (*easy_cleanup)(CURL* handle) = nullptr;
  const char* (*easy_strerror)(CURLcode code) = nullptr;
};

template <class Fn>
bool bind_symbol(void* handle, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(::dlsym(handle, name));
  return slot != nullptr;
}

// The loaded library, or why it could not be loaded. Opened once; never closed.
const kelvora::Result<const CurlLibrary*>& curl_library() {
  // The initialiser of a static runs once, even when several threads arrive together, and a
  // failure is kept as well: after one failed load, later requests report the same error until the
  // program restarts.
  static const kelvora::Result<const CurlLibrary*> loaded = []() -> kelvora::Result<const CurlLibrary*> {
    void* handle = nullptr;
    std::string why;
    for (const char* name : {"libcurl.so.4", "libcurl.so"}) {
      handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (handle != nullptr) break;
      if (const char* e = ::dlerror()) why = e;
    }
    if (handle == nullptr) return kelvora::Err("the network library (libcurl) could not be loaded: " + why);
    static CurlLibrary lib;
    const bool bound = bind_symbol(handle, "curl_global_init", lib.global_init) &&
                       bind_symbol(handle, "curl_easy_init", lib.easy_init) &&
                       bind_symbol(handle, "curl_easy_setopt", lib.easy_setopt) &&
                       bind_symbol(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
                       bind_symbol(handle, "curl_easy_perform", lib.easy_perform) &&
                       bind_symbol(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
                       bind_symbol(handle, "curl_easy_strerror", lib.easy_strerror);
    if (!bound) return kelvora::Err("the network library (libcurl) lacks a function this program needs");
    lib.global_init(CURL_GLOBAL_DEFAULT);
    return &lib;
  }();
  return loaded;
}

// Changes ASCII letters only and keeps the length, so a position found in the result is valid in
// the original text too; scrub_detail depends on that.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A transport library's own wording may contain words that the front end reads as a signature or a
// configuration problem ("certificate verify failed"). Network failures are reworded so that they
// stay network failures.
std::string scrub_detail(std::string detail) {
  static const std::pair<std::string_view, std::string_view> kWords[] = {
      {"verification", "check"}, {"verified", "checked"},  {"verify", "check"},
      {"signature", "sig"},      {"checksum", "digest"},    {"public key", "peer key"},
      {"pubkey", "peer key"},    {"invalid url", "bad address"}, {"not configured", "unset"},
      {"endpoints", "addresses"}, {"minisign", "signing"},
  };
  for (const auto& [word, replacement] : kWords) {
    // The search ignores case but edits the original text, and resumes behind each replacement so
    // that inserted words are not scanned again for the same entry. "SSL: Verify failed" becomes
    // "SSL: check failed": the match at 5 is replaced and the search goes on at 10.
    for (std::size_t at = lower(detail).find(word); at != std::string::npos; at = lower(detail).find(word, at)) {
      detail.replace(at, word.size(), replacement);
      at += replacement.size();
    }
  }
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  return detail;
}

// State of one request, shared by perform and the two callbacks. It lives on perform's stack,
// which is enough because easy_perform returns only after the last callback.
struct Transfer {
  const CurlLibrary* lib = nullptr;
  CURL* curl = nullptr;
  const FetchOptions* options = nullptr;
  const DownloadObserver* observer = nullptr;
  std::function<bool(const char*, std::size_t)> sink;  // false: cannot store
  long failed_status = 0;      // an HTTP status >= 400 (or an unfollowed redirect) ended the transfer
  bool too_large = false;
  bool sink_failed = false;
  bool started = false;
  std::uint64_t received = 0;
};

// libcurl passes one header line per call, and the decision falls at the blank line that ends a
// block, when status and length are known. A return value other than n makes libcurl abort the
// transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line != "\r\n" && line != "\n") return n;
  long status = 0;
  t->lib->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return n;  // 100 Continue and the like: another header block follows
  if (status >= 300 && status < 400) return n;  // a redirect being followed (checked again at the end)
  if (status >= 400) {
    t->failed_status = status;
    return 0;  // ends the transfer before any body is stored
  }
  curl_off_t length = -1;
  t->lib->easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // An answer announced as too large is refused before its body is stored. Without an announced
  // length the value is -1, and the count in on_body has to catch the excess.
  if (length > 0 && static_cast<std::uint64_t>(length) > t->options->max_bytes) {
    t->too_large = true;
    return 0;
  }
  if (!t->started) {
    t->started = true;
    if (t->observer && t->observer->on_start) {
      t->observer->on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                        : std::nullopt);
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->failed_status != 0) return 0;
  // Checked before storing, so the sink never receives more than max_bytes in total. With the
  // default limit of 1048576, 1040000 bytes received and a piece of 16384 would make 1056384, so
  // that piece is refused whole; reaching the limit exactly is allowed.
  if (t->received + n > t->options->max_bytes) {
    t->too_large = true;
    return 0;
  }
  if (!t->sink(data, n)) {
    t->sink_failed = true;
    return 0;
  }
  t->received += n;
  if (t->observer && t->observer->on_chunk && n > 0) t->observer->on_chunk(n);
  return n;
}

// Succeeds only when libcurl reports no error and the final status is 2xx. sink_error is read only
// after the sink has returned false, so a sink that can fail must fill it first; null gives a
// general text.
kelvora::Status perform(const std::string& url, const FetchOptions& options, const DownloadObserver* observer,
                        std::function<bool(const char*, std::size_t)> sink, std::string* sink_error) {
  const auto& library = curl_library();
  if (!library) return kelvora::Err(options.what + ": network error, " + library.error());
  const CurlLibrary& c = **library;
  CURL* curl = c.easy_init();
  if (curl == nullptr) return kelvora::Err(options.what + ": the network library could not start");
  Transfer t;
  t.lib = &c;
  t.curl = curl;
  t.options = &options;
  t.observer = observer;
  t.sink = std::move(sink);
  char error_buffer[CURL_ERROR_SIZE] = {0};
  const std::string agent = std::string("Nerovix/") + shell::kAppVersion;
  // libcurl takes 0 as no time limit at all, so a spent budget of 0 or less becomes 1 ms rather
  // than an unlimited wait.
  const long timeout_ms = static_cast<long>(std::max<std::int64_t>(1, options.timeout.count()));

  c.easy_setopt(curl, CURLOPT_URL, url.c_str());
  c.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  c.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  c.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  c.easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  c.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  c.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeout_ms, 15000L));
  c.easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  c.easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT answer is not ours
  c.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  c.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) c.easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  c.easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  c.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  c.easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  c.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  c.easy_setopt(curl, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = c.easy_perform(curl);
  long status = 0;
  c.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  std::string detail = error_buffer[0] != '\0' ? error_buffer : c.easy_strerror(rc);
  c.easy_cleanup(curl);

  const std::string& what = options.what;
  // The callbacks' own reasons come before rc: a refusal by on_header or on_body reaches libcurl
  // as a write error, which would otherwise end in the default case and read like a network
  // failure.
  if (t.failed_status != 0) {
    return kelvora::Err(what + ": the update server answered HTTP status " + std::to_string(t.failed_status) +
                        " for " + url);
  }
  if (t.too_large) {
    return kelvora::Err(what + ": the answer of " + url + " is larger than " + std::to_string(options.max_bytes) +
                        " bytes");
  }
  if (t.sink_failed) {
    return kelvora::Err(what + ": cannot store the download: " + (sink_error ? *sink_error : std::string("write failed")));
  }
  switch (rc) {
    case CURLE_OK:
      break;
    case CURLE_OPERATION_TIMEDOUT:
      // With 8000 ms left of a shared 60000 ms limit, timeout is 8000 and stated_limit 60000, and
      // the message names 60000.
      return kelvora::Err(what + " timed out after " +
                          std::to_string(options.stated_limit.count() > 0 ? options.stated_limit.count() : timeout_ms) +
                          " ms: " + url);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kelvora::Err(what + ": network error, the host name of " + url + " cannot be resolved (dns)");
    case CURLE_COULDNT_CONNECT:
      return kelvora::Err(what + ": network error, cannot connect to " + url + ": " + scrub_detail(detail));
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      return kelvora::Err(what + ": network error, no trusted secure connection to " + url + ": " +
                          scrub_detail(detail));
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kelvora::Err(what + ": network error, " + url + " is not an https address (or redirects to one)");
    default:
      return kelvora::Err(what + ": network error (curl " + std::to_string(static_cast<int>(rc)) + ") with " + url +
                          ": " + scrub_detail(detail));
  }
  // Catches what on_header lets through, such as a 304 or a redirect without a Location header,
  // where libcurl reports success although no 2xx answer arrived.
  if (status < 200 || status >= 300) {
    return kelvora::Err(what + ": the update server answered HTTP status " + std::to_string(status) + " for " + url);
  }
  return kelvora::ok_status();
}

}  // namespace

kelvora::Result<std::string> fetch_https_text(const std::string& url, const FetchOptions& options) {
  std::string body;
  auto done = perform(
      url, options, nullptr,
      [&body](const char* data, std::size_t n) {
        body.append(data, n);
        return true;
      },
      nullptr);
  if (!done) return kelvora::Err(done.error());
  return body;
}

kelvora::Status download_https_file(const std::string& url, const std::filesystem::path& target,
                                    const FetchOptions& options, const DownloadObserver& observer) {
  // The target is emptied before the request starts, so even a failure to connect leaves an empty
  // file behind and loses earlier content.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return kelvora::Err(options.what + ": cannot create " + target.string() + ": " + std::strerror(errno));
  std::string write_error;
  auto done = perform(
      url, options, &observer,
      [fd, &write_error](const char* data, std::size_t n) {
        while (n > 0) {
          // write may take only part of the piece: of 16384 bytes with 10000 written, 6384 remain
          // for the next round. An interrupted call is repeated, and a result of 0 counts as
          // failure so that the loop cannot spin.
          const ssize_t w = ::write(fd, data, n);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) {
            write_error = w < 0 ? std::strerror(errno) : "no bytes written";
            return false;
          }
          data += w;
          n -= static_cast<std::size_t>(w);
        }
        return true;
      },
      &write_error);
  // close runs in every case, since it stands first in the condition. Its own error matters,
  // because some file systems report a failed write only here, but it does not replace an earlier
  // one.
  if (::close(fd) != 0 && done) {
    return kelvora::Err(options.what + ": cannot store the download: " + std::strerror(errno));
  }
  return done;
}

}  // namespace nerovix::update
