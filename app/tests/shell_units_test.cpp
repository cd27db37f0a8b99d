// The shell's pieces that need no server or window: serving rules, request checks, pairing codes,
// the ipc-info file, dropped-path decoding, event frames, permissions and start-up options.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "shell/config.h"
#include "shell/drop_paths.h"
#include "shell/event_hub.h"
#include "shell/frontend_files.h"
#include "shell/ipc_server.h"
#include "shell/run_app.h"
#include "shell/security.h"
#include "shell/services.h"

namespace fs = std::filesystem;
using namespace nerovix::shell;

namespace {

struct TempDir {
  fs::path path;
  // mkdtemp writes the chosen name over the X's in the buffer it is given, so the template has to
  // be a writable string, not a literal.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "nerovix-shell-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// ---- Front-end file table -------------------------------------------------------------------

class ShellFrontendFilesTest : public ::testing::Test {
 protected:
  // secret.txt lies beside the served folder and web/leak.txt links to it, which gives the tests a
  // file outside the root that a request can name. A failed ASSERT here keeps the test body from
  // running on an empty table.
  void SetUp() override {
    write_file(dir.path / "web/index.html", "root page");
    write_file(dir.path / "web/about.html", "about page");
    write_file(dir.path / "web/docs/index.html", "docs page");
    write_file(dir.path / "web/assets/index-AB12cd_-.js", "js");
    write_file(dir.path / "secret.txt", "outside");
    fs::create_symlink(dir.path / "secret.txt", dir.path / "web/leak.txt");
    auto f = FrontendFiles::from_folder(dir.path / "web");
    ASSERT_TRUE(f.ok()) << f.error();
    files = std::move(*f);
  }
  // Declared before files and so destroyed after it: the folder outlives the table built on it.
  TempDir dir;
  FrontendFiles files;
};

// /about matches no file of that exact name, so about.html answers; /docs has no docs.html either,
// so docs/index.html does. /no/such/page falls through to the root index and still counts as a
// success.
TEST_F(ShellFrontendFilesTest, AnswersWithThePathThenHtmlThenIndexThenRootIndex) {
  struct Case {
    const char* request;
    const char* key;
    const char* type;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/index", "/index.html", "text/html; charset=utf-8"},
      {"/about", "/about.html", "text/html; charset=utf-8"},
      {"/about/", "/about.html", "text/html; charset=utf-8"},
      {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
      {"/docs/", "/docs/index.html", "text/html; charset=utf-8"},
      {"/assets/index-AB12cd_-.js", "/assets/index-AB12cd_-.js", "text/javascript; charset=utf-8"},
      {"/no/such/page", "/index.html", "text/html; charset=utf-8"},
      {"/leak.txt", "/index.html", "text/html; charset=utf-8"},  // a link that leads outside is not served
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto hit = files.resolve(c.request);
    ASSERT_TRUE(hit.ok()) << hit.error();
    EXPECT_EQ(hit->key, c.key);
    EXPECT_EQ(hit->content_type, c.type);
    EXPECT_TRUE(hit->file.string().starts_with(files.root().string()));
  }
}

// These requests must fail outright instead of falling back to the root index as an unknown page
// does. The segments decide, not where the path ends up: /assets/../index.html would stay inside
// the folder and is refused all the same.
TEST_F(ShellFrontendFilesTest, RefusesParentSegmentsBackslashesAndNul) {
  // The length 13 keeps the NUL in the last string: 11 characters for /index.html, the NUL and the
  // x. From the literal alone the string would end at the NUL and be an ordinary request.
  for (const std::string& bad : std::vector<std::string>{"/../secret.txt", "/assets/../index.html", "/..", "/a/..", "/a\\..\\secret.txt",
                          std::string("/index.html\0x", 13)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(files.resolve(bad).ok());
  }
  // ".." inside a name is not a parent segment.
  EXPECT_TRUE(files.resolve("/a..b").ok());
}

// The web subfolder of the first argument is preferred; the second argument is used as it stands.
// The same call is made twice, and the index.html written in between changes the answer.
TEST(ShellFrontendFilesLocate, PrefersTheInstalledFolderAndNamesBothPlacesWhenNoneExists) {
  TempDir dir;
  write_file(dir.path / "build/dist/index.html", "dist");
  EXPECT_EQ(*FrontendFiles::locate(dir.path / "bin", dir.path / "build/dist"), dir.path / "build/dist");
  write_file(dir.path / "bin/web/index.html", "installed");
  EXPECT_EQ(*FrontendFiles::locate(dir.path / "bin", dir.path / "build/dist"), dir.path / "bin/web");

  auto none = FrontendFiles::locate(dir.path / "elsewhere", dir.path / "nothing");
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().find((dir.path / "elsewhere/web").string()), std::string::npos);
  EXPECT_NE(none.error().find((dir.path / "nothing").string()), std::string::npos);

  write_file(dir.path / "noindex/app.js", "");
  EXPECT_FALSE(FrontendFiles::from_folder(dir.path / "noindex").ok());
}

// ---- Request checks -------------------------------------------------------------------------

TEST(ShellRequestGate, HostMustNameThisServerAndOriginMustBeOurs) {
  const RequestGate gate(4711, "k");
  struct Case {
    const char* host;    // nullptr: header absent
    const char* origin;  // nullptr: header absent
    int status;          // 0: admitted
  };
  // An absent Origin is admitted but an empty one is refused, so absence needs its own value. A
  // missing Host gives 400, a wrong one 403. The port is part of the match, host names compare
  // without regard to case, and https in the Origin fails although host and port are right.
  const Case cases[] = {
      {"127.0.0.1:4711", nullptr, 0},
      {"localhost:4711", nullptr, 0},
      {"LocalHost:4711", nullptr, 0},
      {"127.0.0.1:4711", "http://127.0.0.1:4711", 0},
      {"127.0.0.1:4711", "http://localhost:4711", 0},
      {nullptr, nullptr, 400},
      {"127.0.0.1", nullptr, 403},
      {"127.0.0.1:4712", nullptr, 403},
      {"evil.example:4711", nullptr, 403},  // a rebound DNS name
      {"127.0.0.1:4711.evil", nullptr, 403},
      {"127.0.0.1:4711", "null", 403},
      {"127.0.0.1:4711", "http://evil.example", 403},
      {"127.0.0.1:4711", "https://127.0.0.1:4711", 403},
      {"127.0.0.1:4711", "http://127.0.0.1:4712", 403},
      {"127.0.0.1:4711", "", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host ? c.host : "(no host)") + " / " + (c.origin ? c.origin : "(no origin)"));
    const std::string host = c.host ? c.host : "";
    const std::string origin = c.origin ? c.origin : "";
    const auto r = gate.check_host_and_origin(c.host ? &host : nullptr, c.origin ? &origin : nullptr);
    EXPECT_EQ(r ? r->status : 0, c.status);
  }
}

// The wrong keys are near misses: one character short, one too many, a last letter that differs
// only in case, and empty. A prefix match or a case-blind comparison would let one of them in.
TEST(ShellRequestGate, KeyMustMatchExactly) {
  const RequestGate gate(1, "0123456789abcdef");
  const std::string right = "0123456789abcdef", prefix = "0123456789abcde", longer = "0123456789abcdef0",
                    wrong = "0123456789abcdeF", empty;
  EXPECT_FALSE(gate.check_key(&right).has_value());
  for (const std::string* k : {&prefix, &longer, &wrong, &empty}) EXPECT_EQ(gate.check_key(k)->status, 403) << *k;
  EXPECT_EQ(gate.check_key(nullptr)->status, 403);
}

TEST(ShellSecurity, RandomKeysAreLongHexAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto k = random_hex(32);
    ASSERT_TRUE(k.ok());
    ASSERT_EQ(k->size(), 64u);
    EXPECT_EQ(k->find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(*k);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(ShellPairingCodes, EachCodeWorksOnceAndOnlyBeforeItExpires) {
  PairingCodes codes(std::chrono::seconds(60));
  const std::string a = *codes.issue();
  const std::string b = *codes.issue();
  EXPECT_NE(a, b);
  EXPECT_FALSE(codes.redeem("not-a-code"));
  EXPECT_TRUE(codes.redeem(a));
  EXPECT_FALSE(codes.redeem(a));  // single use
  // Passing the time in avoids a wait: 61 seconds from now is past the 60-second lifetime. The
  // next call uses the real clock, by which b is still young enough, so its refusal shows that the
  // late attempt removed the code.
  EXPECT_FALSE(codes.redeem_at(b, PairingCodes::Clock::now() + std::chrono::seconds(61)));
  EXPECT_FALSE(codes.redeem(b));  // an expired code is gone, not merely refused once
}

TEST(ShellIpcInfoFile, IsPrivateEvenUnderAPermissiveUmaskAndReplacesAnOldFile) {
  TempDir dir;
  const fs::path info = dir.path / "ipc.json";
  // The old file is made readable by others, so a writer that kept its mode would fail the check
  // for 0600.
  write_file(info, "old");
  ::chmod(info.c_str(), 0644);
  // With a umask of 0 no permission bits are masked off, so 0600 has to come from the writer. The
  // umask belongs to the whole process and is put back before the first ASSERT, which could
  // otherwise return with it still at 0.
  const mode_t old_umask = ::umask(0);
  const auto written = write_ipc_info(info.string(), 4711, "abc");
  ::umask(old_umask);
  ASSERT_TRUE(written.ok()) << written.error();

  struct stat st {};
  ASSERT_EQ(::stat(info.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto j = nlohmann::json::parse(read_file(info));
  EXPECT_EQ(j["port"], 4711);
  EXPECT_EQ(j["key"], "abc");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);  // no temporary left

  EXPECT_FALSE(write_ipc_info((dir.path / "missing/ipc.json").string(), 1, "k").ok());
}

// ---- Dropped files and events ---------------------------------------------------------------

TEST(ShellDropPaths, KeepsLocalFilesDecodedAndSkipsEverythingElse) {
  struct Case {
    const char* uri_list;
    std::vector<std::string> paths;
  };
  // A bad entry is skipped without losing the rest: bad%zz and nul%00name go, /ok stays. An empty
  // host and localhost both mean this machine. The query and fragment are cut off before decoding,
  // so with%3Fquery?x=1#frag keeps its encoded question mark and becomes with?query.
  const Case cases[] = {
      {"file:///home/u/a.mpt\r\nfile:///home/u/b%20c.txt\r\n", {"/home/u/a.mpt", "/home/u/b c.txt"}},
      {"file:///data/%E9%98%BB%E6%8A%97.bin", {"/data/阻抗.bin"}},
      {"# comment\r\nfile://localhost/x/y\r\n", {"/x/y"}},
      {"FILE:///upper/case", {"/upper/case"}},
      {"file://otherhost/x\nhttp://example.com/a\nfile:relative\n", {}},
      {"file:/single/slash", {"/single/slash"}},
      {"file:///bad%zz\nfile:///nul%00name\nfile:///ok", {"/ok"}},
      {"file:///dir/with%3Fquery?x=1#frag", {"/dir/with?query"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri_list);
    EXPECT_EQ(paths_from_uri_list(c.uri_list), c.paths);
  }
}

TEST(ShellDropPaths, PayloadCarriesTypePathsAndPosition) {
  const auto j = nlohmann::json::parse(drop_event_payload("drop", {"/a b/c.mpt", "/阻抗.txt"}, 12.5, 40));
  EXPECT_EQ(j["type"], "drop");
  EXPECT_EQ(j["paths"], nlohmann::json({"/a b/c.mpt", "/阻抗.txt"}));
  EXPECT_EQ(j["position"]["x"], 12.5);
  // A name that is not UTF-8 still gives valid JSON.
  EXPECT_TRUE(nlohmann::json::accept(drop_event_payload("drop", {"/x\xff.txt"}, 0, 0)));
}

TEST(ShellEventFrames, EachPayloadLineIsOneDataField) {
  // A blank line ends a frame, so each line break in the payload has to start a new data field;
  // CRLF counts as one break. A break in the event name becomes a space, or the rest of the name
  // would read as a field of its own.
  EXPECT_EQ(format_event_frame("matlab-drt-progress", R"({"message":"ok"})"),
            "event: matlab-drt-progress\ndata: {\"message\":\"ok\"}\n\n");
  EXPECT_EQ(format_event_frame("e", "a\nb\r\nc"), "event: e\ndata: a\ndata: b\ndata: c\n\n");
  EXPECT_EQ(format_event_frame("bad\nname", "1"), "event: bad name\ndata: 1\n\n");
}

TEST(ShellEventHub, SlowSubscriberLosesOldestFramesAndOthersAreUnaffected) {
  // The limit of 3 holds for each subscriber. Five frames are published before anything is read,
  // so 0 and 1 are pushed out and next hands over 2, 3 and 4 joined in one string.
  EventHub hub(3);
  auto slow = hub.subscribe();
  for (int i = 0; i < 5; ++i) hub.publish("e", std::to_string(i));
  EXPECT_EQ(slow->next(std::chrono::milliseconds(0)), "event: e\ndata: 2\n\nevent: e\ndata: 3\n\nevent: e\ndata: 4\n\n");
  EXPECT_EQ(slow->dropped(), 2u);

  auto late = hub.subscribe();
  hub.publish("e", "5");
  EXPECT_EQ(late->next(std::chrono::milliseconds(0)), "event: e\ndata: 5\n\n");
  // Unsubscribing also closes the queue, so a reader that still holds it can tell that nothing
  // more will come.
  hub.unsubscribe(late);
  EXPECT_TRUE(late->closed());
  EXPECT_EQ(hub.subscriber_count(), 1u);
  hub.close_all();
  EXPECT_TRUE(slow->closed());
}

// ---- Configuration and permissions -----------------------------------------------------------

TEST(ShellAppContext, CarriesTheConfiguredWindowIdentityAndPolicy) {
  TempDir dir;
  write_file(dir.path / "index.html", "x");
  auto ctx = build_app_context(*FrontendFiles::from_folder(dir.path));
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  EXPECT_EQ(ctx->window.label, "main");
  EXPECT_EQ(ctx->window.title, "Nerovix — 电化学阻抗 · 脉冲与伏安动力学 · 跨表征科学工作台");
  EXPECT_EQ(ctx->window.inner_width_px, 1480);
  EXPECT_EQ(ctx->window.inner_height_px, 920);
  EXPECT_EQ(ctx->window.min_inner_width_px, 760);
  EXPECT_EQ(ctx->window.min_inner_height_px, 600);
  EXPECT_EQ(ctx->identity.identifier, "com.tarnwick.nerovix.workbench");
  EXPECT_EQ(ctx->identity.package_version.major, 0);
  EXPECT_EQ(ctx->identity.package_version.minor, 6);
  EXPECT_EQ(ctx->identity.package_version.patch, 5);
  EXPECT_EQ(ctx->updater.install_mode, "passive");
  ASSERT_EQ(ctx->updater.endpoints.size(), 1u);
  EXPECT_TRUE(ctx->updater.endpoints[0].ends_with("/nerovix/latest.json"));
  for (const char* directive : {"default-src 'self'", "script-src 'self' 'wasm-unsafe-eval'", "worker-src 'self' blob:",
                                "style-src 'self' 'unsafe-inline'", "img-src 'self' blob: data:", "connect-src 'self'"}) {
    EXPECT_NE(ctx->security.content_security_policy.find(directive), std::string::npos) << directive;
  }
}

// Both totals are exact, so granting one more command or adding a manifest fails here until the
// number is changed on purpose.
TEST(ShellAppContext, GrantsExactlyTheWindowsShellCommands) {
  TempDir dir;
  write_file(dir.path / "index.html", "x");
  const auto ctx = *build_app_context(*FrontendFiles::from_folder(dir.path));
  EXPECT_EQ(ctx.permissions.granted.size(), 105u);
  EXPECT_EQ(ctx.manifests.size(), 12u);
  for (const char* allowed : {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message",
                              "plugin:process|restart", "plugin:updater|check", "plugin:updater|download_and_install",
                              "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:app|version",
                              "plugin:event|listen"}) {
    EXPECT_TRUE(ctx.permissions.allows(allowed)) << allowed;
  }
  // Some of these are neighbours of granted commands: restart is allowed but not exit, message but
  // not ask or confirm. The entry with a trailing space shows that names are compared whole.
  for (const char* refused : {"plugin:process|exit", "plugin:dialog|ask", "plugin:dialog|confirm",
                              "plugin:window|set_size", "plugin:window|close", "plugin:window|set_title",
                              "plugin:webview|navigate", "plugin:fs|read", "parse_file", "plugin:dialog|open "}) {
    EXPECT_FALSE(ctx.permissions.allows(refused)) << refused;
  }
}

// Grants and handlers overlap only in part, which gives one command per outcome: exit has a
// handler but no grant (403), save a grant but no handler (501), open has both (200), and restart
// has both but its handler fails (422).
TEST(ShellServices, RefusesUngrantedAnswersUnsupportedAndPassesHandlerFailures) {
  PermissionTable table;
  table.granted = {"plugin:dialog|open", "plugin:dialog|save", "plugin:process|restart"};
  ShellServices services(table);
  services.provide("process", "exit", [](std::string_view) { return kelvora::Result<std::string>("null"); });
  services.provide("dialog", "open", [](std::string_view args) { return kelvora::Result<std::string>(std::string(args)); });
  services.provide("process", "restart",
                   [](std::string_view) -> kelvora::Result<std::string> { return kelvora::Err("无法重启"); });

  EXPECT_EQ(services.invoke("plugin:process|exit", "{}").status, 403);  // provided, but not granted
  const auto open = services.invoke("plugin:dialog|open", R"({"multiple":true})");
  EXPECT_EQ(open.status, 200);
  EXPECT_EQ(open.body, R"({"multiple":true})");
  const auto save = services.invoke("plugin:dialog|save", "{}");
  EXPECT_EQ(save.status, 501);
  EXPECT_EQ(save.body, "unsupported");
  const auto restart = services.invoke("plugin:process|restart", "");
  EXPECT_EQ(restart.status, 422);
  EXPECT_EQ(restart.body, "无法重启");
}

// The status is read from the message text: for parse_file the wording alone decides between 400
// and 422. Changing those texts where they are produced therefore changes the status.
TEST(ShellCommandErrors, StatusFollowsTheKindOfFailure) {
  EXPECT_EQ(status_for_command_error("parse_fil", "Command parse_fil not found"), 404);
  EXPECT_EQ(status_for_command_error("parse_file", "invalid args `path` for command `parse_file`: x"), 400);
  EXPECT_EQ(status_for_command_error("parse_file", "无法读取文件 /x: No such file"), 422);
  // Only the not-found text that names this very command is a 404.
  EXPECT_EQ(status_for_command_error("read_file_binary_cmd", "Command parse_fil not found"), 422);
}

TEST(ShellLaunchOptions, ParsesModesPortsAndFiles) {
  // Port 0 is accepted as a real value, by custom a request for a free port, and so differs from
  // -1, which means that none was given.
  auto o = parse_launch_options({"--headless", "--port", "0", "--ipc-info", "/tmp/i.json", "--web-dir", "/w"});
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->mode, ShellMode::Headless);
  EXPECT_EQ(o->port, 0);
  EXPECT_EQ(o->ipc_info, "/tmp/i.json");
  EXPECT_EQ(o->web_dir, "/w");

  auto d = parse_launch_options({});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->mode, ShellMode::Window);
  EXPECT_EQ(d->port, -1);
  EXPECT_EQ(parse_launch_options({"--browser"})->mode, ShellMode::Browser);

  // 65536 is one above the largest port, and the two mode flags exclude each other. The first list
  // spells out its type, which settles the type of the braced lists after it. Keep them non-empty:
  // the failure message reads the first entry.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--port"}, {"--port", "65536"}, {"--port", "-1"}, {"--port", "12ab"},
        {"--browser", "--headless"}, {"--ipc-info"}, {"--bogus"}, {"call"}}) {
    EXPECT_FALSE(parse_launch_options(bad).ok()) << bad.front();
  }
}
