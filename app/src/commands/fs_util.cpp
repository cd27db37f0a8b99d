#include "commands/fs_util.h"

#include <unistd.h>

#include <cerrno>

#include "lib/output_file.h"

namespace nerovix::commands {

std::string os_reason(int err) { return kelvora::output::os_error_text(err); }

kelvora::Result<std::string> read_whole_file(const std::string& path) { return kelvora::output::read_whole_file(path); }

kelvora::Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kelvora::Err(os_reason(errno));
    }
    if (n == 0) return kelvora::Err("failed to write whole buffer");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return kelvora::ok_status();
}

std::string to_valid_utf8(const std::string& text) {
  static constexpr const char* kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte (rules out overlong
    // forms, surrogates and code points above U+10FFFF).
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take the longest valid prefix; an incomplete one is replaced as a whole.
    std::size_t k = 1;
    while (k < len && i + k < n) {
      const unsigned char b = s[i + k];
      const unsigned char blo = k == 1 ? lo : 0x80;
      const unsigned char bhi = k == 1 ? hi : 0xBF;
      if (b < blo || b > bhi) break;
      ++k;
    }
    if (k == len) {
      out.append(text, i, len);
    } else {
      out += kReplacement;
    }
    i += k;
  }
  return out;
}

}  // namespace nerovix::commands
