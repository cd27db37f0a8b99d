// The update service against a loopback HTTPS release server (test certificate authority made with
// openssl, signatures made with minisign): offers, refusals, network failures, progress and the
// install of a verified installer.
#include <cstdlib>
#include <gtest/gtest.h>

#include <algorithm>
#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "update/update_service.h"
#include "update_test_util.h"

namespace nerovix::update {
namespace {

using namespace std::chrono_literals;
using testing::MinisignKeyPair;
using testing::TempDir;

// One loopback HTTPS server for the whole program; each test sets the answers it needs.
class ReleaseServer {
 public:
  // The handler is set and the port bound before the thread starts, so url() can give out the port
  // as soon as the constructor returns. The thread starts in the body, not in the initializer
  // list, because it uses members that are declared after thread_ and initialised later.
  explicit ReleaseServer(const testing::TestCertificates& certs)
      : server_(certs.server_pem.c_str(), certs.server_key.c_str()) {
    server_.Get("/(.*)", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stopping_ goes first so that an answer still sitting out its delay gives up within about 20 ms
  // instead of holding up the shutdown. The join is needed because destroying a std::thread that
  // was not joined ends the program.
  ~ReleaseServer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  // path → body (status 200); a body of "status:NNN" answers that status instead.
  void set(const std::string& path, std::string body, bool chunked = false) {
    std::lock_guard lock(mutex_);
    routes_[path] = {std::move(body), chunked};
  }
  // Answers nothing for this long before answering.
  void set_delay(std::chrono::milliseconds d) { delay_ = d; }
  int requests() const { return requests_; }

 private:
  struct Route {
    std::string body;
    bool chunked = false;
  };

  void answer(const httplib::Request& req, httplib::Response& res) {
    ++requests_;
    // Sleeps in slices of 20 ms and reads delay_ again each time, so set_delay(0ms) also releases
    // an answer that is already waiting.
    for (auto waited = 0ms; waited < delay_.load() && !stopping_; waited += 20ms) std::this_thread::sleep_for(20ms);
    Route route;
    {
      std::lock_guard lock(mutex_);
      const auto it = routes_.find(req.path);
      if (it == routes_.end()) {
        res.status = 404;
        return;
      }
      // Copied so that the lock is dropped before the body is sent and a later set cannot change
      // an answer under way.
      route = it->second;
    }
    if (route.body.starts_with("status:")) {
      res.status = std::stoi(route.body.substr(7));
      res.set_content("unavailable", "text/plain");
      return;
    }
    if (route.chunked) {
      // The provider runs after this function has returned and route is gone, so the body is
      // shared with the lambda.
      auto body = std::make_shared<std::string>(route.body);
      res.set_chunked_content_provider("application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        // Sends at most 8192 bytes from offset on: a body of 20000 bytes goes out as 8192, 8192
        // and 3616, and the next call, at offset 20000, ends it.
        return sink.write(body->data() + offset, std::min<std::size_t>(8192, body->size() - offset));
      });
      return;
    }
    res.set_content(route.body, "application/octet-stream");
  }

  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::atomic<std::chrono::milliseconds> delay_{0ms};
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
};

// The certificates, key pairs and server are made once and shared through static pointers, since
// googletest builds a new fixture object for each test. The server's answers therefore carry over
// from test to test; a test that needs a certain release publishes it first.
class UpdateServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // Downloads go to a temporary folder of this process's own, so that tests running side by side
    // never see each other's download folders.
    std::filesystem::create_directories(dir_->path() / "tmp");
    ::setenv("TMPDIR", (dir_->path() / "tmp").c_str(), 1);
    certs_ = new testing::TestCertificates(dir_->path());
    ASSERT_TRUE(certs_->ok) << "openssl is needed for these tests";
    server_ = new ReleaseServer(*certs_);
    ours_ = new MinisignKeyPair(dir_->path(), "ours");
    foreign_ = new MinisignKeyPair(dir_->path(), "foreign");
    ASSERT_TRUE(ours_->ok && foreign_->ok) << "the minisign tool is needed for these tests";
  }
  static void TearDownTestSuite() {
    // The server goes first, which ends its thread; the folder goes last, since the others were
    // made in it. After a set-up that stopped at an ASSERT some pointers are still null, and
    // deleting null does nothing.
    delete server_;
    delete foreign_;
    delete ours_;
    delete certs_;
    ::unsetenv("TMPDIR");
    delete dir_;
  }

  void SetUp() override {
    server_->set_delay(0ms);
    // A new name for each test, so a record left by an earlier install cannot be taken for this
    // test's.
    record_ = dir_->path() / ("record-" + std::to_string(++counter_));
    // A shell script that writes its arguments to the record file, one per line. The file thus
    // tells whether the installer ran and what it was given.
    installer_ = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record_.string() + "'\nexit 0\n";
  }

  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoints = {server_->url("/nerovix/latest.json")};
    c.pubkey = ours_->setting();
    c.install_mode = "passive";
    c.ca_file = certs_->ca_pem.string();
    c.current_version = "0.6.5";
    // Has to equal the key under artifacts in set_manifest, where the updater finds the download
    // for its platform.
    c.platform = "linux-x86_64";
    c.install_dir = "/opt/nerovix";
    return c;
  }

  // Publishes `installer` as release `version`, signed by `signer`; `served` is what the server
  // actually sends (the installer unless a test alters it).
  // The signature's trusted comment is minisign's usual one, naming the file and so the version,
  // unless `signed_version` names another.
  void publish(const std::string& version, const std::string& installer, const MinisignKeyPair& signer,
               std::optional<std::string> served = std::nullopt, bool chunked = false,
               std::optional<std::string> signed_version = std::nullopt) {
    const auto file = dir_->path() / ("nerovix-" + version + ".run");
    testing::write_text(file, installer);
    // The signature covers the installer as given, not served, so a test that passes different
    // bytes gets a download that does not match it. signed_version changes only the name in the
    // comment: the bytes still match the signature.
    const std::string sig = signer.sign(
        file, false, "timestamp:1700000000\tfile:nerovix-" + signed_version.value_or(version) + ".run\thashed");
    ASSERT_FALSE(sig.empty());
    const std::string path = "/nerovix/nerovix-" + version + ".run";
    server_->set(path, served ? *served : installer, chunked);
    set_manifest(version, server_->url(path), sig);
  }

  void set_manifest(const std::string& version, const std::string& url, const std::string& sig) {
    std::string escaped;
    // The signature text has line breaks and tabs, which JSON strings may not hold as they are.
    // Nothing else is escaped, so the arguments must be free of quotes and backslashes.
    for (char c : sig) escaped += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
    server_->set("/nerovix/latest.json",
                 R"({"version": ")" + version + R"(", "date": "2025-05-01", "notes": "  faster fits  ",)"
                 R"( "artifacts": {"linux-x86_64": {"url": ")" + url + R"(", "signature": ")" + escaped + R"("}}})");
  }

  static TempDir* dir_;
  static testing::TestCertificates* certs_;
  static ReleaseServer* server_;
  static MinisignKeyPair* ours_;
  static MinisignKeyPair* foreign_;
  static int counter_;
  std::filesystem::path record_;
  std::string installer_;
};

TempDir* UpdateServiceTest::dir_ = nullptr;
testing::TestCertificates* UpdateServiceTest::certs_ = nullptr;
ReleaseServer* UpdateServiceTest::server_ = nullptr;
MinisignKeyPair* UpdateServiceTest::ours_ = nullptr;
MinisignKeyPair* UpdateServiceTest::foreign_ = nullptr;
int UpdateServiceTest::counter_ = 0;

// temp_directory_path follows TMPDIR, so this lists only folders below this program's own
// temporary folder. Tests compare the list from before a run with the one after it to see that
// nothing stays behind.
std::vector<std::filesystem::path> download_folders() {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    if (e.path().filename().string().starts_with("nerovix-update-")) out.push_back(e.path());
  }
  return out;
}

TEST_F(UpdateServiceTest, OffersOnlyANewerRelease) {
  UpdateService service(config());
  // A pre-release ranks below its release, so 0.6.5-rc.1 is older than 0.6.5. A leading v is
  // accepted and handed back unchanged in the offer.
  const std::map<std::string, bool> cases = {
      {"0.7.0", true}, {"0.6.6", true}, {"0.6.5-rc.1", false}, {"0.6.5", false}, {"0.6.4", false}, {"v1.0.0", true}};
  for (const auto& [version, offered] : cases) {
    SCOPED_TRACE(version);
    publish(version, installer_, *ours_);
    auto found = service.check(5s);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->has_value(), offered);
    if (offered) {
      EXPECT_EQ((*found)->version, version);
      EXPECT_EQ((*found)->current_version, "0.6.5");
      EXPECT_EQ((*found)->date, "2025-05-01");
      EXPECT_EQ((*found)->notes, "  faster fits  ");
      EXPECT_GT((*found)->rid, 0u);
    }
  }
}

TEST_F(UpdateServiceTest, InstallsOnlyAVerifiedInstallerAndSpendsTheHandle) {
  const auto before = download_folders();
  UpdateService service(config());
  publish("0.7.0", installer_, *ours_);
  auto found = service.check(5s);
  ASSERT_TRUE(found && found->has_value());
  const auto rid = (*found)->rid;

  auto done = service.download_and_install(rid, 10s, nullptr);
  ASSERT_TRUE(done) << done.error();
  // install_mode passive becomes --passive and install_dir follows its own flag, which gives three
  // arguments and so three lines.
  EXPECT_EQ(testing::read_text(record_), "--passive\n--install-dir\n/opt/nerovix\n");
  EXPECT_EQ(download_folders(), before) << "the download folder is removed after the install";

  const auto again = service.install(rid);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("stale update handle"), std::string::npos) << again.error();
}

TEST_F(UpdateServiceTest, RefusesATamperedDownloadOrAForeignSignatureAndRunsNothing) {
  const auto before = download_folders();
  struct Case {
    const char* name;
    MinisignKeyPair* signer;
    bool tamper;
    std::optional<std::string> signed_version;
    const char* expected;
  };
  // The first case changes the bytes after signing; the second signs with a key the updater is not
  // configured for. In the third the key and the bytes are right but the trusted comment names
  // 0.6.0, which keeps an old signed installer from being passed off as a new release.
  for (const Case& c : {Case{"tampered", ours_, true, std::nullopt, "signature verification failed"},
                        Case{"foreign key", foreign_, false, std::nullopt, "signature was made with key id"},
                        Case{"an older signed installer offered as 0.7.0", ours_, false, "0.6.0",
                             "signature verification failed: the signed trusted comment"}}) {
    SCOPED_TRACE(c.name);
    std::string served = installer_;
    // Both texts are six characters long, so the size stays the same and only the content gives
    // the change away. The altered script would still write the record if it ran.
    if (c.tamper) served.replace(served.find("exit 0"), 6, "exit 1");
    publish("0.7.0", installer_, *c.signer, served, false, c.signed_version);
    UpdateService service(config());
    auto found = service.check(5s);
    ASSERT_TRUE(found && found->has_value());
    std::vector<ProgressKind> events;
    const auto refused =
        service.download_and_install((*found)->rid, 10s, [&](const ProgressEvent& e) { events.push_back(e.kind); });
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(c.expected), std::string::npos) << refused.error();
    // The page takes "Finished" as "checked, about to install": never for a refused download.
    EXPECT_EQ(std::count(events.begin(), events.end(), ProgressKind::Finished), 0);
    EXPECT_EQ(events.front(), ProgressKind::Started);
    EXPECT_EQ(events.back(), ProgressKind::Progress) << "every byte received is still reported";
    EXPECT_FALSE(std::filesystem::exists(record_)) << "the installer must not run";
    EXPECT_EQ(download_folders(), before) << "the refused download is deleted";
  }
}

TEST_F(UpdateServiceTest, NetworkFailuresSayWhatHappened) {
  publish("0.7.0", installer_, *ours_);
  struct Case {
    const char* name;
    std::function<void(UpdaterConfig&)> setup;
    const char* expected;
  };
  // The lambdas capture nothing, since server_ is static. Clearing ca_file removes the trust in
  // the test authority; the case for nobody listening needs port 9 on this machine to be closed.
  const std::vector<Case> cases = {
      {"404", [](UpdaterConfig& c) { c.endpoints = {server_->url("/missing/latest.json")}; }, "HTTP status 404"},
      {"503",
       [](UpdaterConfig& c) {
         server_->set("/busy/latest.json", "status:503");
         c.endpoints = {server_->url("/busy/latest.json")};
       },
       "HTTP status 503"},
      {"slow", [](UpdaterConfig&) { server_->set_delay(3s); }, "timed out after 700 ms"},
      {"untrusted certificate", [](UpdaterConfig& c) { c.ca_file.clear(); }, "no trusted secure connection"},
      {"nobody listening", [](UpdaterConfig& c) { c.endpoints = {"https://127.0.0.1:9/nerovix/latest.json"}; },
       "network error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The slow case leaves its delay set, which would hold up the cases after it.
    server_->set_delay(0ms);
    UpdaterConfig cfg = config();
    c.setup(cfg);
    UpdateService service(cfg);
    // Only the slow server is meant to meet the time limit; the other cases get a limit a loaded
    // machine cannot reach, so that each reports its own failure and not a timeout.
    const bool slow = std::string(c.name) == "slow";
    const auto started = std::chrono::steady_clock::now();
    auto found = service.check(slow ? 700ms : 20000ms);
    // 2500 ms lies below the server's delay of 3 s, so passing shows that the limit ended the
    // check and not the answer.
    if (slow) EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms) << "the time limit bounds the check";
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find(c.expected), std::string::npos) << found.error();
    for (const char* word : {"signature", "verify", "pubkey", "public key", "invalid url", "not configured"}) {
      EXPECT_EQ(found.error().find(word), std::string::npos) << word << " in " << found.error();
    }
  }
  server_->set_delay(0ms);
}

TEST_F(UpdateServiceTest, TheSecondEndpointServesWhenTheFirstFails) {
  publish("0.7.0", installer_, *ours_);
  UpdaterConfig cfg = config();
  cfg.endpoints = {server_->url("/missing/latest.json"), server_->url("/nerovix/latest.json")};
  UpdateService service(cfg);
  auto found = service.check(5s);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->has_value());
}

TEST_F(UpdateServiceTest, AnUnconfiguredUpdaterContactsNothing) {
  const int before = server_->requests();
  for (const auto& [pubkey, endpoint] : std::vector<std::pair<std::string, std::string>>{
           {"", server_->url("/nerovix/latest.json")}, {ours_->setting(), ""}}) {
    UpdaterConfig cfg = config();
    cfg.pubkey = pubkey;
    cfg.endpoints = endpoint.empty() ? std::vector<std::string>{} : std::vector<std::string>{endpoint};
    UpdateService service(cfg);
    auto found = service.check(5s);
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("not configured"), std::string::npos) << found.error();
  }
  // The server counts each GET it receives, so an equal count means that nothing was asked of it.
  EXPECT_EQ(server_->requests(), before);
}

TEST_F(UpdateServiceTest, ProgressAnnouncesTheSizeOnlyWhenTheServerSendsIt) {
  // The padding is a shell comment, so the script stays valid while the body passes 300000 bytes
  // and, when sent chunked, needs at least 37 pieces of 8192.
  const std::string big = installer_ + "# " + std::string(300000, 'p') + "\n";
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with length");
    publish("0.7.0", big, *ours_, std::nullopt, chunked);
    UpdateService service(config());
    service.set_progress_interval(0ms);
    auto found = service.check(5s);
    ASSERT_TRUE(found && found->has_value());
    std::vector<ProgressEvent> events;
    auto done = service.download((*found)->rid, 10s, [&](const ProgressEvent& e) { events.push_back(e); });
    ASSERT_TRUE(done) << done.error();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, ProgressKind::Started);
    // A chunked answer has no length header, so the size is unknown when the download starts.
    EXPECT_EQ(events.front().content_length, chunked ? std::nullopt : std::optional<std::uint64_t>(big.size()));
    EXPECT_EQ(events.back().kind, ProgressKind::Finished);
    std::uint64_t sum = 0;
    // Skips Started at the front and Finished at the back; what lies between has to add up to the
    // whole body. Writing i + 1 < size avoids subtracting from an unsigned size.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, ProgressKind::Progress);
      sum += events[i].chunk_length;
    }
    EXPECT_EQ(sum, big.size());
    service.release((*found)->rid);
  }
}

TEST_F(UpdateServiceTest, AReleasedHandleIsStaleAndAFailedInstallCanBeRetried) {
  publish("0.7.0", installer_, *ours_);
  UpdateService service(config());
  auto found = service.check(5s);
  ASSERT_TRUE(found && found->has_value());
  service.release((*found)->rid);
  service.release((*found)->rid);  // twice is harmless
  const auto stale = service.download((*found)->rid, 5s, nullptr);
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().find("stale update handle"), std::string::npos);

  // Not downloaded yet: refused. A failing installer: its exit code, and the handle stays usable.
  publish("0.7.0", "#!/bin/sh\nexit 3\n", *ours_);
  found = service.check(5s);
  ASSERT_TRUE(found && found->has_value());
  const auto early = service.install((*found)->rid);
  ASSERT_FALSE(early);
  EXPECT_NE(early.error().find("not been downloaded"), std::string::npos);
  const auto failed = service.download_and_install((*found)->rid, 5s, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("exit code 3"), std::string::npos) << failed.error();
  EXPECT_EQ(failed.error().find("status"), std::string::npos) << "must not read as a network failure";
  // The failed run threw its download away but kept the handle, so install alone fails while
  // download_and_install with the same rid works through both steps again.
  EXPECT_FALSE(service.install((*found)->rid)) << "a failed install does not reuse its download";
  const auto retried = service.download_and_install((*found)->rid, 5s, nullptr);
  ASSERT_FALSE(retried);
  EXPECT_NE(retried.error().find("exit code 3"), std::string::npos) << "the retry downloads and runs it again";
}

TEST(UpdateInstaller, AnInstallerThatHangsIsStopped) {
  TempDir dir;
  const auto script = dir.path() / "hang.run";
  testing::write_text(script, "#!/bin/sh\nsleep 30\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const auto started = std::chrono::steady_clock::now();
  // The script would sleep for 30 s. With a limit of 300 ms the call has to come back with an
  // error, and the bound of 5 s leaves room for a loaded machine while still ruling out that the
  // sleep ran its course.
  const auto status = run_installer({script, {"--passive"}, "0.7.0"}, 300ms);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find("did not finish"), std::string::npos) << status.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace nerovix::update
