#include "lib/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

namespace kelvora::output {

namespace fs = std::filesystem;

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

Result<std::string> read_whole_file(const std::string& path) {
  // A path with a NUL byte would name a shorter, different file.
  if (path.find('\0') != std::string::npos) return Err(os_error_text(EINVAL));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(os_error_text(errno));
  const auto fail = [fd](int err) -> Result<std::string> {
    ::close(fd);
    return Err(os_error_text(err));
  };
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    try {
      bytes.reserve(static_cast<std::size_t>(st.st_size));
    } catch (const std::exception&) {
      return fail(ENOMEM);
    }
  }
  // Read until end of file rather than trusting the size: the file may change under us, and
  // special files report no size.
  char buf[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    try {
      bytes.append(buf, static_cast<std::size_t>(got));
    } catch (const std::exception&) {
      return fail(ENOMEM);
    }
  }
  ::close(fd);
  return bytes;
}

Status create_parent_folders(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) return ok_status();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return Err(os_error_text(ec.value()));
  return ok_status();
}

std::string temp_path_beside(const std::string& target) {
  static std::atomic<unsigned long> counter{0};
  const fs::path t(target);
  std::string name = t.filename().string();
  // Keep the temporary name within the usual 255-byte limit of a file name.
  if (name.size() > 200) name.resize(200);
  const std::string temp_name = "." + name + "." + std::to_string(::getpid()) + "-" +
                                std::to_string(counter.fetch_add(1) + 1) + ".part";
  return (t.parent_path() / temp_name).string();
}

Status reserve_temp_file(const std::string& temp, const std::string& target) {
  // A rename would replace even a read-only file; an export must not.
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) return Err(os_error_text(errno));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Err(os_error_text(errno));
  // A replaced file keeps its permissions, as it would when overwritten in place.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd, st.st_mode & 07777);
  ::close(fd);
  return ok_status();
}

Status replace_with(const std::string& temp, const std::string& target) {
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Err(os_error_text(err));
  }
  return ok_status();
}

Status write_file_replacing(const std::string& path, std::string_view bytes) {
  const std::string temp = temp_path_beside(path);
  if (Status s = reserve_temp_file(temp, path); !s) return s;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const auto fail = [&](int err) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return Err(os_error_text(err));
  };
  if (fd < 0) return fail(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) return fail(EIO);
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Err(os_error_text(err));
  }
  return replace_with(temp, path);
}

}  // namespace kelvora::output
