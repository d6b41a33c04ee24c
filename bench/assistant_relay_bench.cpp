// The assistant relay as an assistant meets it:
//   - `dravo-app --mcp` from process start to the built-in initialize answer with the
//     application away, against the same binary started and exited at once (its
//     store-check mode without a file) in the same run. Target: at most 20 ms and
//     5 MiB resident over that baseline (counters extra_ms, extra_rss_kib).
//   - `dravo_list_meetings` through a real relay and the endpoint socket to the tool
//     service over 1,000 stored meetings. Target: under 50 ms at the median (p50_ms).
//   - 5,000 pings written in one write through a real relay to the tool service, from
//     the write to the last answer. Target: under 4.3 s (counter seconds).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/assistant/state.h"
#include "bench/assistant_bench_host.h"
#include "core/base/lmdb/store_check.h"
#include "core/base/ulid.h"
#include "core/meeting/store/meeting_store.h"
#include "relay/relay_test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Beside this benchmark's folder in the build tree: <build>/app/dravo-app.
const std::string kExe = (fs::canonical("/proc/self/exe").parent_path().parent_path() / "app" / "dravo-app").string();

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size())))];
}

fs::path temp_dir(const char* name) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  return ::mkdtemp(tmpl.data());
}

// dravo-app with `args`, HOME `home`, standard input and output as pipes.
struct Child {
  pid_t pid = -1;
  int in = -1;   // we write
  int out = -1;  // we read
  Child(std::vector<std::string> args, const fs::path& home) {
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      ::setenv("HOME", home.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(kExe.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(kExe.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    in = to[1];
    out = from[0];
    lines = dravo::relay::testing::BlockingLines(out);
  }
  void send(const std::string& line) const { (void)!::write(in, line.data(), line.size()); }
  std::string line() { return lines.next(); }
  // Ends input and waits; the child's peak resident size in KiB.
  long finish() {
    ::close(in);
    int status = 0;
    rusage use{};
    ::wait4(pid, &status, 0, &use);
    ::close(out);
    return use.ru_maxrss;
  }
  dravo::relay::testing::BlockingLines lines{-1};
};

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n";

void BM_RelayStartToCachedInitialize(benchmark::State& state) {
  const fs::path home = temp_dir("dravo-relay-bench");  // no application listens here
  std::vector<double> relay_ms, base_ms;
  std::vector<double> relay_kib, base_kib;
  for (auto _ : state) {
    auto start = Clock::now();
    Child base({dravo::lmdb::kStoreCheckArgument}, home);
    base_kib.push_back(double(base.finish()));
    base_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    start = Clock::now();
    Child relay({"--mcp"}, home);
    relay.send(kInitialize);
    const std::string answer = relay.line();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    relay_kib.push_back(double(relay.finish()));
    relay_ms.push_back(ms);
    if (answer.find("\"protocolVersion\":\"2025-11-25\"") == std::string::npos)
      return state.SkipWithError("the relay did not answer initialize");
  }
  fs::remove_all(home);
  state.counters["relay_ms"] = percentile(relay_ms, 0.5);
  state.counters["baseline_ms"] = percentile(base_ms, 0.5);
  state.counters["extra_ms"] = percentile(relay_ms, 0.5) - percentile(base_ms, 0.5);
  state.counters["extra_rss_kib"] = percentile(relay_kib, 0.5) - percentile(base_kib, 0.5);
}
BENCHMARK(BM_RelayStartToCachedInitialize)->Iterations(30)->Unit(benchmark::kMillisecond);

using dravo::bench::BenchHost;

// The tool service over `store`, on the endpoint of the private home `home`.
std::unique_ptr<dravo::app::assistant::AssistantState> tool_service(std::shared_ptr<dravo::meeting::MeetingStore> store,
                                                                    const fs::path& home) {
  return std::make_unique<dravo::app::assistant::AssistantState>(dravo::app::assistant::AssistantState::Parts{
      .host = std::make_shared<BenchHost>(std::move(store)),
      .endpoint_dir = [home] { return std::optional<fs::path>(home / ".local" / "share" / "dravo"); },
      .on_change = {},
  });
}

void BM_ListMeetingsThroughRelay(benchmark::State& state) {
  using namespace dravo::meeting;
  const fs::path root = temp_dir("dravo-list-relay-bench");
  std::shared_ptr<MeetingStore> store(LmdbMeetingStore::open(root / "meetings").value());
  for (uint64_t i = 0; i < 1000; ++i) {
    MeetingRecord r;
    r.started_at_unix_ms = 1'700'000'000'000ull + i * 60'000;
    r.id = dravo::Ulid::from_parts(r.started_at_unix_ms, 7, i).value().to_string();
    r.ended_at_unix_ms = r.started_at_unix_ms + 1'800'000;
    r.state = MeetingState::complete();
    r.duration_ms = 1'800'000;
    r.notes = NotesState::Written;
    r.title = "Weekly planning " + std::to_string(i);
    r.filing.project = i % 3 == 0 ? "Roadmap" : "Hiring";
    (void)store->insert_meeting(r);
  }
  const fs::path home = root / "home";
  auto service = tool_service(store, home);
  if (!service->apply()) return state.SkipWithError("the tool service did not open");
  Child relay({"--mcp"}, home);
  relay.send(kInitialize);
  (void)relay.line();
  std::vector<double> ms;
  int id = 1;
  for (auto _ : state) {
    const auto start = Clock::now();
    relay.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) +
               R"(,"method":"tools/call","params":{"name":"dravo_list_meetings","arguments":{"limit":50}}})"
               "\n");
    const std::string answer = relay.line();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (answer.find("\"isError\":false") == std::string::npos) return state.SkipWithError("the list call failed");
  }
  (void)relay.finish();
  (void)service->apply(dravo::config::MeetingAssistantAccess::Off);
  fs::remove_all(root);
  state.counters["p50_ms"] = percentile(ms, 0.5);
}
BENCHMARK(BM_ListMeetingsThroughRelay)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_PipelinedPingsThroughRelay(benchmark::State& state) {
  using namespace dravo::meeting;
  const fs::path root = temp_dir("dravo-pings-relay-bench");
  std::shared_ptr<MeetingStore> store(LmdbMeetingStore::open(root / "meetings").value());
  const fs::path home = root / "home";
  auto service = tool_service(store, home);
  if (!service->apply()) return state.SkipWithError("the tool service did not open");
  constexpr int kPings = 5000;
  std::vector<double> seconds;
  for (auto _ : state) {
    Child relay({"--mcp"}, home);
    relay.send(kInitialize);
    (void)relay.line();
    std::string lines;
    for (int id = 1; id <= kPings; ++id)
      lines += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"method":"ping"})"
               "\n";
    const auto start = Clock::now();
    std::thread writer([&] { relay.send(lines); });
    int answered = 0;
    while (answered < kPings && relay.line().find("\"result\":{}") != std::string::npos) ++answered;
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    writer.join();
    (void)relay.finish();
    if (answered != kPings) return state.SkipWithError("a ping went unanswered");
  }
  (void)service->apply(dravo::config::MeetingAssistantAccess::Off);
  fs::remove_all(root);
  state.counters["seconds"] = percentile(seconds, 0.5);
}
BENCHMARK(BM_PipelinedPingsThroughRelay)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
