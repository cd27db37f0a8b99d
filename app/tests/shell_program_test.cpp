// The real program: `nerovix --headless` with the real command dispatcher, start-up failures and
// their exit code, the browser mode's pairing, restart, and the native window under a virtual
// display.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "nerovix-program-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One child process, its standard error in a file.
struct Child {
  pid_t pid = -1;
  fs::path stderr_file;
  std::optional<int> exit_code;

  Child(const std::vector<std::string>& args, const fs::path& err, const std::vector<std::string>& env_changes = {},
        const std::vector<std::string>& env_removals = {})
      : stderr_file(err) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool drop = std::find(env_removals.begin(), env_removals.end(), name) != env_removals.end();
      for (const auto& c : env_changes) drop = drop || c.substr(0, c.find('=')) == name;
      if (!drop) env.push_back(entry);
    }
    env.insert(env.end(), env_changes.begin(), env_changes.end());
    // Leak checks in a sanitizer build would flag GTK's and WebKit's own one-time allocations.
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> argv, envp;
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid > 0 && !exit_code) {
      ::kill(pid, SIGKILL);
      wait_for(10s);
    }
  }
  // The exit code, once the child ended within `timeout`.
  std::optional<int> wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_code) {
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(20ms);
    }
    return exit_code;
  }
  std::string err() const { return read_file(stderr_file); }
};

struct IpcInfo {
  int port = 0;
  std::string key;
};

std::optional<IpcInfo> wait_for_info(const fs::path& file, Child& child, const std::string& old_key = "") {
  for (int i = 0; i < 600; ++i) {
    if (child.wait_for(0ms)) return std::nullopt;
    std::error_code ec;
    if (fs::exists(file, ec)) {
      const auto j = nlohmann::json::parse(read_file(file), nullptr, false);
      if (j.is_object() && j.contains("key") && j["key"] != old_key) return IpcInfo{j["port"], j["key"]};
    }
    std::this_thread::sleep_for(25ms);
  }
  return std::nullopt;
}

httplib::Client client(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(30s);
  return c;
}

}  // namespace

TEST(ShellProgram, HeadlessAnswersCommandsOnlyWithTheKeyAndRefusalsLeaveNoTrace) {
  TempDir dir;
  Child nerovix({NEROVIX_BINARY, "--headless", "--port", "0", "--ipc-info", (dir.path / "ipc.json").string()},
                dir.path / "stderr.txt");
  const auto info = wait_for_info(dir.path / "ipc.json", nerovix);
  ASSERT_TRUE(info) << nerovix.err();

  struct stat st {};
  ASSERT_EQ(::stat((dir.path / "ipc.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(info->key.size(), 64u);  // 256 bits
  EXPECT_EQ(nerovix.err().find(info->key), std::string::npos);  // never logged

  // An atomic-write begin creates the target's folder and a temporary file: a visible effect.
  const fs::path target = dir.path / "out" / "曲线.csv";
  const std::string begin_args = nlohmann::json{{"targetPath", target.string()}}.dump();
  const std::string own_host = "127.0.0.1:" + std::to_string(info->port);
  struct Refused {
    const char* name;
    httplib::Headers headers;
  };
  const Refused refused[] = {
      {"no key", {}},
      {"wrong key", {{"X-Nerovix-Key", std::string(64, '0')}}},
      {"other Host", {{"X-Nerovix-Key", info->key}, {"Host", "nerovix.example:" + std::to_string(info->port)}}},
      {"foreign Origin", {{"X-Nerovix-Key", info->key}, {"Origin", "http://evil.example"}}},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    auto res = client(info->port).Post("/ipc/begin_atomic_file_write_cmd", r.headers, begin_args, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_FALSE(fs::exists(target.parent_path()));
  }

  const httplib::Headers key{{"X-Nerovix-Key", info->key}};
  auto begin = client(info->port).Post("/ipc/begin_atomic_file_write_cmd", key, begin_args, "application/json");
  ASSERT_TRUE(begin);
  ASSERT_EQ(begin->status, 200) << begin->body;
  const std::string write_id = nlohmann::json::parse(begin->body);
  // The first begin of this run: none of the refused requests reached the command.
  EXPECT_EQ(write_id, "w-" + std::to_string(nerovix.pid) + "-1");

  httplib::Headers chunk_headers = key;
  chunk_headers.emplace("x-write-id", write_id);
  for (const std::string& chunk : {std::string("a,b\n"), std::string("\x00\xff\n", 3)}) {
    auto append = client(info->port).Post("/ipc/append_atomic_file_chunk_cmd", chunk_headers, chunk,
                                          "application/octet-stream");
    ASSERT_TRUE(append);
    EXPECT_EQ(append->status, 200) << append->body;
  }
  auto finish = client(info->port).Post("/ipc/finish_atomic_file_write_cmd", key,
                                        nlohmann::json{{"writeId", write_id}}.dump(), "application/json");
  ASSERT_TRUE(finish);
  EXPECT_EQ(finish->status, 200) << finish->body;
  EXPECT_EQ(read_file(target), std::string("a,b\n\x00\xff\n", 7));

  auto binary = client(info->port).Post("/ipc/read_file_binary_cmd", key,
                                        nlohmann::json{{"path", target.string()}}.dump(), "application/json");
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->status, 200);
  EXPECT_EQ(binary->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(binary->body, std::string("a,b\n\x00\xff\n", 7));

  auto unknown = client(info->port).Post("/ipc/parse_File", key, "{}", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, "Command parse_File not found");

  auto missing = client(info->port).Post("/ipc/parse_file", key, "{}", "application/json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  EXPECT_TRUE(missing->body.starts_with("invalid args `path` for command `parse_file`")) << missing->body;

  ::kill(nerovix.pid, SIGTERM);
  EXPECT_EQ(nerovix.wait_for(10s), 0);
}

// Only the window mode needs the window toolkit and only an update needs the network library: the
// dynamic loader's own account (LD_DEBUG=libs) of what a start loads shows neither for a command,
// --version or the headless server.
TEST(ShellProgram, CommandsAndTheServerStartWithoutTheWindowToolkit) {
  TempDir dir;
  const std::string binary = NEROVIX_BINARY;
  const std::vector<std::string> debug{"LD_DEBUG=libs"};
  const char* kNotForThem[] = {"libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libcurl"};
  auto loaded_nothing_of_the_window = [&](const std::string& what, const std::string& log) {
    ASSERT_NE(log.find("calling init"), std::string::npos) << what << ": no loader account:\n" << log;
    for (const char* lib : kNotForThem) EXPECT_EQ(log.find(lib), std::string::npos) << what << " loaded " << lib;
  };

  Child version({binary, "--version"}, dir.path / "version.txt", debug);
  ASSERT_EQ(version.wait_for(10s), 0);
  loaded_nothing_of_the_window("--version", version.err());

  Child call({"/bin/sh", "-c", "echo '{}' | exec \"$0\" call parse_file", binary}, dir.path / "call.txt", debug);
  ASSERT_TRUE(call.wait_for(10s).has_value());
  loaded_nothing_of_the_window("call", call.err());

  Child server({binary, "--headless", "--port", "0", "--ipc-info", (dir.path / "ipc.json").string()},
               dir.path / "server.txt", debug);
  ASSERT_TRUE(wait_for_info(dir.path / "ipc.json", server).has_value()) << server.err();
  ::kill(server.pid, SIGTERM);
  EXPECT_EQ(server.wait_for(10s), 0);
  loaded_nothing_of_the_window("--headless", server.err());
}

TEST(ShellProgram, StartUpFailuresSayWhyAndExitWith101) {
  TempDir dir;
  // A port that is taken.
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string busy_port = std::to_string(ntohs(addr.sin_port));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> unset_env;
    int code;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"no front end", {"--headless", "--port", "0", "--web-dir", (dir.path / "none").string()}, {}, 101,
       {"error while creating the application context", (dir.path / "none").string()}},
      {"port taken", {"--headless", "--port", busy_port}, {}, 101,
       {"failed to run Nerovix scientific workbench", busy_port}},
      {"no display", {"--port", "0"}, {"DISPLAY", "WAYLAND_DISPLAY"}, 101, {"no display", "--browser", "--headless"}},
      {"unknown option", {"--fullscreen"}, {}, 2, {"unknown option --fullscreen", "usage:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{NEROVIX_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child child(args, dir.path / "stderr.txt", {}, c.unset_env);
    EXPECT_EQ(child.wait_for(30s), c.code);
    const std::string err = child.err();
    for (const auto& s : c.says) EXPECT_NE(err.find(s), std::string::npos) << "missing \"" << s << "\" in: " << err;
  }
  ::close(blocker);

  Child version({NEROVIX_BINARY, "--version"}, dir.path / "stderr.txt");
  EXPECT_EQ(version.wait_for(10s), 0);
}

TEST(ShellProgram, BrowserModeHandsTheKeyOverOnlyThroughASingleUseCode) {
  TempDir dir;
  const fs::path opened = dir.path / "opened.txt";
  const fs::path browser = dir.path / "browser.sh";
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << "'\n";
  fs::permissions(browser, fs::perms::owner_all);
  Child nerovix({NEROVIX_BINARY, "--browser", "--port", "0", "--ipc-info", (dir.path / "ipc.json").string()},
                dir.path / "stderr.txt", {"BROWSER=" + browser.string()}, {"XDG_CURRENT_DESKTOP", "DISPLAY"});
  const auto info = wait_for_info(dir.path / "ipc.json", nerovix);
  ASSERT_TRUE(info) << nerovix.err();
  for (int i = 0; i < 250 && !fs::exists(opened); ++i) std::this_thread::sleep_for(20ms);
  const std::string url = read_file(opened);
  ASSERT_FALSE(url.empty()) << nerovix.err();

  const std::string prefix = "http://127.0.0.1:" + std::to_string(info->port) + "/#pair=";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  EXPECT_EQ(url.find(info->key), std::string::npos);
  const std::string code = url.substr(prefix.size());

  auto paired = client(info->port).Post("/pair", code, "text/plain");
  ASSERT_TRUE(paired);
  ASSERT_EQ(paired->status, 200);
  EXPECT_EQ(nlohmann::json::parse(paired->body)["key"], info->key);
  auto again = client(info->port).Post("/pair", code, "text/plain");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);

  // Native dialogs belong to the window; here the page uses its own.
  auto dialog = client(info->port).Post("/ipc/plugin:dialog%7Copen", {{"X-Nerovix-Key", info->key}}, "{}",
                                        "application/json");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->status, 501);
  EXPECT_EQ(dialog->body, "unsupported");
  ::kill(nerovix.pid, SIGTERM);
  EXPECT_EQ(nerovix.wait_for(10s), 0);
}

TEST(ShellProgram, RestartStartsAFreshRunWithANewKey) {
  TempDir dir;
  Child nerovix({NEROVIX_BINARY, "--headless", "--port", "0", "--ipc-info", (dir.path / "ipc.json").string()},
                dir.path / "stderr.txt");
  const auto first = wait_for_info(dir.path / "ipc.json", nerovix);
  ASSERT_TRUE(first) << nerovix.err();
  auto restart = client(first->port).Post("/ipc/plugin:process%7Crestart", {{"X-Nerovix-Key", first->key}}, "{}",
                                          "application/json");
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->status, 200);

  const auto second = wait_for_info(dir.path / "ipc.json", nerovix, first->key);
  ASSERT_TRUE(second) << nerovix.err();
  EXPECT_NE(second->key, first->key);
  const httplib::Headers old_key{{"X-Nerovix-Key", first->key}};
  const httplib::Headers new_key{{"X-Nerovix-Key", second->key}};
  auto refused = client(second->port).Post("/ipc/get_dev_resource_paths", old_key, "{}", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  auto answered = client(second->port).Post("/ipc/get_dev_resource_paths", new_key, "{}", "application/json");
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);

  // The new run is the same process (started over in place), and still ends on SIGTERM.
  ::kill(nerovix.pid, SIGTERM);
  EXPECT_EQ(nerovix.wait_for(10s), 0);
}

// The window on a virtual display: its size, minimum size and title, and a page of ours that turns green only
// after it called the back end with the key the window handed it and then failed to navigate away.
TEST(ShellProgram, WindowShowsOurPageAt1480x920WithTheKey) {
  if (!fs::exists("/usr/bin/xvfb-run") || !fs::exists("/usr/bin/import") || !fs::exists("/usr/bin/xwininfo")) {
    GTEST_SKIP() << "xvfb-run, import (imagemagick) or xwininfo (x11-utils) missing";
  }
  TempDir dir;
  fs::create_directories(dir.path / "web");
  std::ofstream(dir.path / "web/index.html")
      << "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"app.js\"></script></head>"
         "<body style=\"margin:0;background:#ff0000\"></body></html>";
  std::ofstream(dir.path / "web/app.js") << R"JS(
addEventListener('DOMContentLoaded', async () => {
  const ipc = window.__NEROVIX_IPC__;
  if (!ipc || ipc.mode !== 'window') { document.body.style.background = '#0000ff'; return; }
  const res = await fetch('/ipc/plugin:app%7Cversion', {
    method: 'POST', headers: { 'X-Nerovix-Key': ipc.key, 'Content-Type': 'application/json' }, body: '{}' });
  if (!res.ok || (await res.json()) !== '0.6.5') { document.body.style.background = '#ffff00'; return; }
  location.href = 'http://127.0.0.2:9/elsewhere';   // must be refused by the window
  setTimeout(() => { document.body.style.background = '#00ff00'; }, 700);
});
)JS";
  const fs::path shot = dir.path / "shot.png";
  const fs::path script = dir.path / "run.sh";
  std::ofstream(script) << "export ASAN_OPTIONS=detect_leaks=0\n"
                        << "'" << NEROVIX_BINARY << "' --port 0 --web-dir '" << (dir.path / "web").string()
                        << "' 2>'" << (dir.path / "stderr.txt").string() << "' &\n"
                        << "PID=$!\n"
                        << "for i in $(seq 1 120); do sleep 0.25\n"
                        << "  import -window root '" << shot.string() << "' 2>/dev/null || continue\n"
                        << "  C=$(convert '" << shot.string() << "' -format '%[pixel:p{960,540}]' info:)\n"
                        << "  case \"$C\" in *0,255,0*|lime) break;; esac\n"
                        << "done\n"
                        << "sleep 0.3; import -window root '" << shot.string() << "'\n"
                        << "xwininfo -root -tree > '" << (dir.path / "tree.txt").string() << "'\n"
                        << "ID=$(grep -m1 'Nerovix —' '" << (dir.path / "tree.txt").string() << "' | awk '{print $1}')\n"
                        << "xprop -id \"$ID\" WM_NORMAL_HINTS > '" << (dir.path / "hints.txt").string() << "'\n"
                        << "convert '" << shot.string() << "' -fill black -fuzz 2% +opaque '#00ff00' -trim -format '%w %h %X %Y' info: > '"
                        << (dir.path / "green.txt").string() << "'\n"
                        << "kill $PID; wait $PID; echo $? > '" << (dir.path / "exit.txt").string() << "'\n";
  Child run({"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "sh", script.string()}, dir.path / "xvfb.txt");
  // A guard against a hung window only: under the sanitizers on a busy machine the run takes minutes.
  ASSERT_EQ(run.wait_for(300s), 0) << run.err();

  const std::string tree = read_file(dir.path / "tree.txt");
  const std::string title = "\"Nerovix — 电化学阻抗 · 脉冲与伏安动力学 · 跨表征科学工作台\"";
  const auto line_at = tree.find(title);
  ASSERT_NE(line_at, std::string::npos) << tree;
  const std::string line = tree.substr(line_at, tree.find('\n', line_at) - line_at);
  EXPECT_NE(line.find("1480x920+220+80"), std::string::npos) << line;  // centred on 1920 × 1080
  const std::string hints = read_file(dir.path / "hints.txt");
  EXPECT_NE(hints.find("minimum size: 760 by 600"), std::string::npos) << hints;
  EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;

  // The page filled the whole window and turned green.
  EXPECT_EQ(read_file(dir.path / "green.txt"), "1480 920 +220 +80") << read_file(dir.path / "stderr.txt");
  EXPECT_EQ(read_file(dir.path / "exit.txt"), "0\n");  // SIGTERM closes the window like the user would
}

// Hostile input over loopback: random and truncated command bodies, and raw bytes that are not HTTP at
// all. Every request ends in an answer (an error text or a value), never a crash, and the program keeps
// answering afterwards.
TEST(ShellProgram, RandomBodiesAndRawBytesNeverBringTheProgramDown) {
  TempDir dir;
  Child nerovix({NEROVIX_BINARY, "--headless", "--port", "0", "--ipc-info", (dir.path / "ipc.json").string()},
                dir.path / "stderr.txt");
  const auto info = wait_for_info(dir.path / "ipc.json", nerovix);
  ASSERT_TRUE(info) << nerovix.err();
  const httplib::Headers key{{"X-Nerovix-Key", info->key}};

  std::mt19937 rng(20261216);
  const std::vector<std::string> commands = {
      "parse_eis_bytes_cmd", "inspect_spectrum_data", "fit_spectrum_data", "compute_native_drt_cmd",
      "load_cc_payloads_cmd", "export_eis_data_cmd", "classify_paths_cmd", "begin_atomic_file_write_cmd"};
  const std::string valid =
      R"({"spectrum":{"metadata":{"file_path":"x.csv"},"freq_hz":[1000,100,10],"z_real_ohm":[1,2,3],)"
      R"("z_imag_ohm":[-1,-2,-1],"z_mod_ohm":[1,2,3],"phase_deg":[0,0,0]},"modelKey":"randles"})";
  auto c = client(info->port);
  for (int round = 0; round < 60; ++round) {
    const std::string& name = commands[round % commands.size()];
    std::string body;
    if (round % 2 == 0) {
      body = valid.substr(0, std::uniform_int_distribution<std::size_t>(0, valid.size())(rng));
    } else {
      body.resize(std::uniform_int_distribution<std::size_t>(0, 512)(rng));
      for (char& ch : body) ch = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
    }
    auto res = c.Post(("/ipc/" + name).c_str(), key, body, "application/json");
    ASSERT_TRUE(res) << name << " round " << round << ": no answer";
    if (res->status != 200) {
      EXPECT_FALSE(res->body.empty()) << name << " answered " << res->status << " without a text";
    }
  }

  for (int round = 0; round < 20; ++round) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(info->port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string junk(std::uniform_int_distribution<std::size_t>(1, 2048)(rng), '\0');
    for (char& ch : junk) ch = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
    if (round % 4 == 0) junk = "POST /ipc/parse_file HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999\r\n\r\n{";
    (void)!::write(fd, junk.data(), junk.size());
    ::shutdown(fd, SHUT_WR);
    char buf[512];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
  }

  auto alive = client(info->port).Post("/ipc/get_dev_resource_paths", key, "{}", "application/json");
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200);
  EXPECT_FALSE(nerovix.wait_for(0ms).has_value()) << "the program ended: " << nerovix.err();
  ::kill(nerovix.pid, SIGTERM);
  EXPECT_EQ(nerovix.wait_for(10s), 0);
}
