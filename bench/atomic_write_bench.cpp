// A 256 MiB save through the atomic write over loopback, as the front end's saver sends it:
// begin, 64 raw-body appends of 4 MiB (each waits for its answer), finish (flush to disk and rename).
// Runs through the program's own server and dispatcher. Target: at least 300 MB/s.
// The file goes to the temporary folder (TMPDIR): on a disk the finish's flush of 256 MiB is a large
// part of the time; TMPDIR=/dev/shm measures the transport and the appends alone.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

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

constexpr const char* kKey = "7a6b5c4d3e2f10017a6b5c4d3e2f10017a6b5c4d3e2f10017a6b5c4d3e2f1001";
constexpr std::size_t kChunk = 4u * 1024u * 1024u;
constexpr std::size_t kTotal = 256u * 1024u * 1024u;

void BM_AtomicSave256MiB(benchmark::State& state) {
  std::string tmpl = (fs::temp_directory_path() / "nerovix-save-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  std::ofstream(dir / "index.html") << "<!doctype html>";
  const AppContext ctx = *build_app_context(*FrontendFiles::from_folder(dir));
  ShellServices services(ctx.permissions);
  EventHub hub;
  IpcServerOptions options;
  options.key = kKey;
  IpcServer server(ctx, services, [](std::string_view n, CommandInput in) { return run_command(n, std::move(in)); },
                   options, hub, nullptr);
  const int port = *server.bind(0);
  server.start();

  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const httplib::Headers key{{"X-Nerovix-Key", kKey}};
  std::string chunk(kChunk, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 24);
  const std::string target = (dir / "project.qzproject").string();

  for (auto _ : state) {
    auto begin = client.Post("/ipc/begin_atomic_file_write_cmd", key,
                             nlohmann::json{{"targetPath", target}}.dump(), "application/json");
    if (!begin || begin->status != 200) {
      state.SkipWithError("begin failed");
      break;
    }
    const std::string id = nlohmann::json::parse(begin->body);
    httplib::Headers chunk_headers = key;
    chunk_headers.emplace("x-write-id", id);
    bool ok = true;
    for (std::size_t sent = 0; sent < kTotal && ok; sent += kChunk) {
      auto r = client.Post("/ipc/append_atomic_file_chunk_cmd", chunk_headers, chunk, "application/octet-stream");
      ok = r && r->status == 200;
    }
    auto finish = client.Post("/ipc/finish_atomic_file_write_cmd", key, nlohmann::json{{"writeId", id}}.dump(),
                              "application/json");
    if (!ok || !finish || finish->status != 200) {
      state.SkipWithError("append or finish failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
  server.stop();
  fs::remove_all(dir);
}

BENCHMARK(BM_AtomicSave256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
