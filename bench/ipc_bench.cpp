// Command round trip over loopback: an HTTP POST to the program's own server (the same server,
// checks and dispatcher the program runs), answered and read back, on one kept-alive connection as
// the page's fetch() uses it. Reports p50/p90/p99 latency per round trip.
//   - ShellService: "plugin:app|version", answered by the shell itself (transport cost alone);
//   - Command: `abort_atomic_file_write_cmd` with an unknown id, a real asynchronous command whose
//     job does nothing (transport plus the dispatcher's blocking pool);
//   - Refused: a request without the key (the cost of a refusal).
// Target: p50 under 1 ms.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "dispatch/command.h"
#include "shell/config.h"
#include "shell/event_hub.h"
#include "shell/frontend_files.h"
#include "shell/ipc_server.h"
#include "shell/services.h"

namespace fs = std::filesystem;
using namespace nerovix;
using namespace nerovix::shell;

namespace {

constexpr const char* kKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

struct LoopbackServer {
  fs::path dir;
  std::unique_ptr<AppContext> ctx;
  std::unique_ptr<ShellServices> services;
  EventHub hub;
  std::unique_ptr<IpcServer> server;
  int port = 0;

  LoopbackServer() {
    std::string tmpl = (fs::temp_directory_path() / "nerovix-ipc-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    std::ofstream(dir / "index.html") << "<!doctype html>";
    ctx = std::make_unique<AppContext>(std::move(*build_app_context(*FrontendFiles::from_folder(dir))));
    services = std::make_unique<ShellServices>(ctx->permissions);
    services->provide("app", "version", [](std::string_view) { return kelvora::Result<std::string>("\"0.6.5\""); });
    IpcServerOptions options;
    options.key = kKey;
    server = std::make_unique<IpcServer>(
        *ctx, *services, [](std::string_view n, CommandInput in) { return run_command(n, std::move(in)); }, options,
        hub, nullptr);
    port = *server->bind(0);
    server->start();
  }
  ~LoopbackServer() {
    server.reset();
    fs::remove_all(dir);
  }
};

LoopbackServer& shared_server() {
  static LoopbackServer s;
  return s;
}

void round_trips(benchmark::State& state, const std::string& path, const std::string& body, bool with_key,
                 int expected_status) {
  auto& s = shared_server();
  httplib::Client client("127.0.0.1", s.port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  httplib::Headers headers;
  if (with_key) headers.emplace("X-Nerovix-Key", kKey);
  std::vector<double> micros;
  micros.reserve(1 << 16);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto res = client.Post(path, headers, body, "application/json");
    const auto t1 = std::chrono::steady_clock::now();
    if (!res || res->status != expected_status) {
      state.SkipWithError("unexpected answer");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto pct = [&](double p) { return micros[static_cast<std::size_t>(p * static_cast<double>(micros.size() - 1))]; };
  state.counters["p50_us"] = pct(0.50);
  state.counters["p90_us"] = pct(0.90);
  state.counters["p99_us"] = pct(0.99);
}

void BM_RoundTrip_ShellService(benchmark::State& state) {
  round_trips(state, "/ipc/plugin:app%7Cversion", "{}", true, 200);
}
void BM_RoundTrip_Command(benchmark::State& state) {
  round_trips(state, "/ipc/abort_atomic_file_write_cmd", R"({"writeId":"w-0-0"})", true, 200);
}
void BM_RoundTrip_Refused(benchmark::State& state) {
  round_trips(state, "/ipc/abort_atomic_file_write_cmd", R"({"writeId":"w-0-0"})", false, 403);
}

BENCHMARK(BM_RoundTrip_ShellService)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RoundTrip_Command)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RoundTrip_Refused)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
