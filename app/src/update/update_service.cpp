/*
 * Finds a newer release, fetches its installer, verifies it and runs it. check stores a Pending
 * under a new number and returns that number in the handle; download fills the entry's private
 * folder and marks it verified; install runs the file and discards the folder. download and
 * install bracket their work with take and give_back, so a handle has one user at a time and the
 * mutex is not held during slow work. A release that arrives meanwhile is carried out by
 * give_back. run_installer starts a program and waits for it within a limit.
 */
#include "update/update_service.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "update/https_fetch.h"
#include "update/minisign.h"
#include "update/release_manifest.h"

extern char** environ;

namespace nerovix::update {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kManifestMaxBytes = std::uint64_t{1} << 20;
constexpr std::uint64_t kArtifactMaxBytes = std::uint64_t{4} << 30;

std::string installer_file_name(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("?#"));
  const auto slash = url.find_last_of('/');
  std::string name = slash == std::string_view::npos ? std::string() : std::string(url.substr(slash + 1));
  for (char& c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) c = '_';
  }
  // A name such as ".." would point at the parent folder; with the prefix it becomes
  // "installer..", an ordinary name.
  if (name.empty() || name.front() == '.' || name.front() == '-') name = "installer" + name;
  return name;
}

kelvora::Result<fs::path> make_download_dir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "nerovix-update-XXXXXX").string();
  // mkdtemp overwrites the XXXXXX in place with a unique ending and creates the folder with access
  // for its owner alone.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return kelvora::Err("cannot create a folder for the update download: " + std::string(std::strerror(errno)));
  }
  return fs::path(pattern);
}

// An entry that never began a download has an empty path and nothing to remove. Failures are
// ignored, so cleaning up cannot change the outcome of the call.
void remove_dir(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

std::string install_mode_flag(const std::string& mode) {
  if (mode == "quiet") return "--quiet";
  if (mode == "basicUi") return {};
  return "--passive";
}

}  // namespace

// Shared between the map and the call that took it. `busy` and `released` change under mutex_;
// `dir`, `file`, `verified` and `consumed` belong to the call that set `busy`, which may write
// them without the lock.
struct UpdateService::Pending {
  ReleaseHandle info;
  ReleaseArtifact artifact;
  fs::path dir;   // private download folder, empty until a download began
  fs::path file;  // the verified installer
  bool verified = false;
  bool busy = false;
  bool released = false;
  bool consumed = false;  // installed: the handle is spent
};

UpdateService::UpdateService(UpdaterConfig config, InstallerRunner runner)
    : config_(std::move(config)), runner_(std::move(runner)) {}

UpdateService::~UpdateService() {
  std::lock_guard lock(mutex_);
  for (auto& [rid, p] : pending_) {
    if (!p->busy) remove_dir(p->dir);
  }
}

// Endpoints are tried in order until one delivers a manifest that parses; that one decides, even
// if a later endpoint would offer a newer release. If none does, the first error is reported, not
// the last.
kelvora::Result<std::optional<ReleaseHandle>> UpdateService::check(std::chrono::milliseconds timeout) {
  if (auto valid = validate_updater_config(config_); !valid) return kelvora::Err(valid.error());
  auto current = parse_release_version(config_.current_version);
  if (!current) return kelvora::Err("the program's own " + current.error());

  const auto deadline = Clock::now() + timeout;
  std::optional<std::string> first_error;
  std::optional<ReleaseManifest> manifest;
  for (const auto& url : config_.endpoints) {
    // The endpoints share one time limit: with 12000 ms and 5000 spent on the first, the second
    // gets 7000.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      if (!first_error) first_error = "update check timed out after " + std::to_string(timeout.count()) + " ms";
      break;
    }
    FetchOptions options;
    options.timeout = left;
    options.stated_limit = timeout;
    options.ca_file = config_.ca_file;
    options.max_bytes = kManifestMaxBytes;
    options.what = "update check";
    auto text = fetch_https_text(url, options);
    if (!text) {
      if (!first_error) first_error = text.error();
      continue;
    }
    auto parsed = parse_release_manifest(*text);
    if (!parsed) {
      if (!first_error) first_error = parsed.error() + " (" + url + ")";
      continue;
    }
    manifest = std::move(*parsed);
    break;
  }
  if (!manifest) return kelvora::Err(*first_error);
  // Equal versions count as up to date too. This comes before the platform lookup, so a missing
  // installer is an error only when the release is newer.
  if (compare_versions(manifest->parsed, *current) <= 0) return std::optional<ReleaseHandle>();

  const auto artifact = manifest->artifacts.find(config_.platform);
  if (artifact == manifest->artifacts.end()) {
    return kelvora::Err("release " + manifest->version + " offers no installer for " + config_.platform);
  }
  auto p = std::make_shared<Pending>();
  p->info.current_version = config_.current_version;
  p->info.version = manifest->version;
  p->info.date = manifest->date;
  p->info.notes = manifest->notes;
  p->artifact = artifact->second;
  std::lock_guard lock(mutex_);
  p->info.rid = next_rid_++;
  pending_.emplace(p->info.rid, p);
  return std::optional<ReleaseHandle>(p->info);
}

// On success the caller owns the entry and has to call give_back on each way out, or the handle
// stays busy for good. `released` needs no test here: a released entry that is idle is already
// gone from the map.
kelvora::Result<std::shared_ptr<UpdateService::Pending>> UpdateService::take(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  const auto it = pending_.find(rid);
  if (it == pending_.end()) {
    return kelvora::Err("stale update handle " + std::to_string(rid) + ": it is unknown or was released");
  }
  if (it->second->busy) return kelvora::Err("this update is already being downloaded or installed");
  it->second->busy = true;
  return it->second;
}

void UpdateService::give_back(const std::shared_ptr<Pending>& p) {
  std::lock_guard lock(mutex_);
  p->busy = false;
  if (p->released || p->consumed) {
    remove_dir(p->dir);
    p->dir.clear();
    p->verified = false;
    pending_.erase(p->info.rid);
  }
}

// Does not stop a running download or install; it marks the entry, and give_back removes it
// afterwards. The folder must stay until then because the call is still using it.
void UpdateService::release(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  const auto it = pending_.find(rid);
  if (it == pending_.end()) return;
  it->second->released = true;
  if (!it->second->busy) {
    remove_dir(it->second->dir);
    pending_.erase(it);
  }
}

namespace {

// Coalesces chunk reports so that a large download sends a bounded number of events.
class ProgressReporter {
 public:
  // Keeps a reference to the sink, so the sink must outlive the reporter.
  ProgressReporter(const ProgressSink& sink, std::chrono::milliseconds interval) : sink_(sink), interval_(interval) {}

  void started(std::optional<std::uint64_t> length) {
    emit({ProgressKind::Started, length, 0});
    last_ = Clock::now();
  }
  // Bytes add up until `interval_` has passed since the last event. With 100 ms and chunks of 1000
  // bytes at 10, 50 and 110 ms, the first two are held and the third sends one event of 3000.
  void chunk(std::uint64_t n) {
    pending_ += n;
    if (Clock::now() - last_ >= interval_) flush();
  }
  // Reports every byte received so far (the download is complete).
  void received_all() { flush(); }
  // The download is checked and ready to install.
  void finished() {
    flush();
    emit({ProgressKind::Finished, std::nullopt, 0});
  }

 private:
  void flush() {
    // Keeps finished from sending an empty Progress event right after received_all.
    if (pending_ == 0) return;
    emit({ProgressKind::Progress, std::nullopt, pending_});
    pending_ = 0;
    last_ = Clock::now();
  }
  void emit(const ProgressEvent& e) {
    if (sink_) sink_(e);
  }

  const ProgressSink& sink_;
  std::chrono::milliseconds interval_;
  std::uint64_t pending_ = 0;
  Clock::time_point last_{};
};

}  // namespace

kelvora::Status UpdateService::download(std::uint64_t rid, std::chrono::milliseconds timeout,
                                        const ProgressSink& progress) {
  auto taken = take(rid);
  if (!taken) return kelvora::Err(taken.error());
  const auto p = *taken;

  auto run = [&]() -> kelvora::Status {
    auto key = parse_minisign_public_key(config_.pubkey);
    if (!key) return kelvora::Err(key.error());
    auto sig = parse_minisign_signature(p->artifact.signature);
    if (!sig) return kelvora::Err("release " + p->info.version + ": " + sig.error());

    // A repeated download starts over: the earlier file and its verified mark go before a new
    // folder is made.
    remove_dir(p->dir);
    p->dir.clear();
    p->verified = false;
    auto dir = make_download_dir();
    if (!dir) return kelvora::Err(dir.error());
    p->dir = *dir;
    const fs::path file = p->dir / installer_file_name(p->artifact.url);

    ProgressReporter reporter(progress, progress_interval_);
    DownloadObserver observer;
    observer.on_start = [&](std::optional<std::uint64_t> length) { reporter.started(length); };
    observer.on_chunk = [&](std::uint64_t n) { reporter.chunk(n); };
    FetchOptions options;
    options.timeout = timeout;
    options.ca_file = config_.ca_file;
    options.max_bytes = p->artifact.size_bytes ? *p->artifact.size_bytes : kArtifactMaxBytes;
    options.what = "update download";
    if (auto done = download_https_file(p->artifact.url, file, options, observer); !done) return done;
    reporter.received_all();

    // "Finished" tells the page that the download is good to install: it is sent only once the size,
    // the signature and the signed version have all been checked.
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return kelvora::Err("cannot read the update download: " + ec.message());
    if (p->artifact.size_bytes && size != *p->artifact.size_bytes) {
      return kelvora::Err("the update download has " + std::to_string(size) + " bytes, the release manifest announces " +
                          std::to_string(*p->artifact.size_bytes));
    }
    if (auto verified = verify_minisign_file(*key, *sig, file); !verified) return verified;
    // The trusted comment is signed with the installer: it must name the version the manifest offers,
    // or an older signed installer could be served as a newer release.
    if (!trusted_comment_names_version(sig->trusted_comment, p->info.version)) {
      return kelvora::Err("signature verification failed: the signed trusted comment \"" + sig->trusted_comment +
                          "\" does not name release " + p->info.version);
    }
    // The file is made executable only after the checks above have passed.
    if (::chmod(file.c_str(), 0700) != 0) {
      return kelvora::Err("cannot make the verified installer executable: " + std::string(std::strerror(errno)));
    }
    reporter.finished();
    p->file = file;
    p->verified = true;
    return kelvora::ok_status();
  };

  auto status = run();
  // One place cleans up after a failure at any step of `run`, and it does so before give_back,
  // while the entry is still reserved for this call.
  if (!status) {
    remove_dir(p->dir);
    p->dir.clear();
    p->verified = false;
  }
  give_back(p);
  return status;
}

kelvora::Status UpdateService::install(std::uint64_t rid) {
  auto taken = take(rid);
  if (!taken) return kelvora::Err(taken.error());
  const auto p = *taken;
  kelvora::Status status = kelvora::ok_status();
  if (!p->verified) {
    status = kelvora::Err("update " + p->info.version + " has not been downloaded yet");
  } else {
    InstallRequest request;
    request.installer = p->file;
    if (auto flag = install_mode_flag(config_.install_mode); !flag.empty()) request.arguments.push_back(flag);
    request.arguments.push_back("--install-dir");
    request.arguments.push_back(config_.install_dir.string());
    request.version = p->info.version;
    status = runner_(request);
    // Installed or not, the download is not reused: a retry downloads and verifies again.
    remove_dir(p->dir);
    p->dir.clear();
    p->verified = false;
    // A spent handle is erased by give_back, so a second install reports it as stale. After a
    // failure the handle stays usable for another download.
    if (status) p->consumed = true;
  }
  give_back(p);
  return status;
}

// Each step takes and gives back the handle itself; holding it here would make the inner take
// refuse it as busy.
kelvora::Status UpdateService::download_and_install(std::uint64_t rid, std::chrono::milliseconds timeout,
                                                    const ProgressSink& progress) {
  if (auto done = download(rid, timeout, progress); !done) return done;
  return install(rid);
}

kelvora::Status run_installer(const InstallRequest& request, std::chrono::milliseconds limit) {
  std::vector<std::string> args;
  args.push_back(request.installer.string());
  args.insert(args.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of `args`, so that vector must be complete before the pointers
  // are collected; growing it could move them.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Standard input reads as empty, and descriptors from 3 up are closed so that the installer does
  // not inherit the program's open files. Standard output and error are shared.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  // Blocked and ignored signals survive exec, so the empty mask and the default actions give the
  // installer ordinary signal handling whatever this program has set up.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
  if (rc != 0) return kelvora::Err("cannot start the installer " + args[0] + ": " + std::strerror(rc));

  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (true) {
    // WNOHANG returns 0 while the installer runs, and the loop sleeps 50 ms between looks. An
    // interrupted wait is tried again.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return kelvora::Err("lost track of the installer: " + std::string(std::strerror(errno)));
    // The spawn made the installer the leader of its own process group, so the negative pid also
    // reaches children that stayed in the group. The blocking wait then collects the killed
    // process, which would otherwise remain a zombie.
    if (Clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return kelvora::Err("the installer did not finish within " +
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                          " s and was stopped");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return kelvora::ok_status();
  if (WIFEXITED(status)) return kelvora::Err("the installer failed with exit code " + std::to_string(WEXITSTATUS(status)));
  return kelvora::Err("the installer was ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace nerovix::update
