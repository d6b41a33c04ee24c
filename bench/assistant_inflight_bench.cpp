// One assistant connection that sends 300 `dravo_get_transcript` calls for a meeting of
// 2.4 million characters and reads no answer: the conversation holds at most 16
// requests (handled or waiting for the writer); the rest wait as the lines they came
// in. Target: resident
// memory grows by at most 256 MiB (counter growth_mib; 1.8 GiB before the bound).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/assistant/protocol.h"
#include "bench/assistant_bench_host.h"
#include "core/base/runtime.h"
#include "core/base/ulid.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting_records/transcript_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The second field of statm is the resident size in pages: 25,600 pages of 4,096 bytes give 100
// MiB. If the file can't be read, both fields stay zero and so does the result.
double rss_mib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

using dravo::bench::BenchHost;

// Joins a writer thread and the conversation by a socket pair and never reads the writer's end, so
// answers can't drain, while this thread samples the process's memory.
void BM_UnreadTranscriptCalls(benchmark::State& state) {
  using namespace dravo::meeting;
  char tmpl[] = "/tmp/dravo-inflight-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  std::shared_ptr<MeetingStore> store(LmdbMeetingStore::open(root / "meetings").value());
  MeetingRecord r;
  r.started_at_unix_ms = 1'700'000'000'000ull;
  r.id = dravo::Ulid::from_parts(r.started_at_unix_ms, 7, 1).value().to_string();
  r.ended_at_unix_ms = r.started_at_unix_ms + 3'600'000;
  r.duration_ms = 3'600'000;
  r.state = MeetingState::complete();
  (void)store->insert_meeting(r);
  std::vector<Utterance> batch;
  // 2,400 utterances of 1,000 characters make up the 2.4 million.
  for (uint64_t p = 0; p < 2400; ++p) {
    const uint64_t at = p * 20'000;
    batch.push_back(testing::utterance(r.id, p + 1, SpoolTrack::Microphone, {at * 16, (at + 1000) * 16},
                                       std::string(1000, static_cast<char>('a' + p % 26)), {}, r.started_at_unix_ms));
  }
  (void)store->write_utterance_batch(batch);
  auto registry = std::make_shared<dravo::app::assistant::ClientRegistry>(nullptr);
  auto server = std::make_shared<dravo::app::assistant::ToolServer>(std::make_shared<BenchHost>(store),
                                                                    std::make_shared<dravo::app::assistant::WipeGate>(),
                                                                    registry, registry->connected());
  // The conversation runs on these workers, which leaves the benchmark's thread free to sleep and
  // sample.
  dravo::rt::Runtime rt{dravo::rt::RuntimeOptions{.name = "inflight-rt", .worker_threads = 4}};
  for (auto _ : state) {
    // sv[0] is the assistant's end, used by the writer; sv[1] goes to the conversation.
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return state.SkipWithError("no socket");
    dravo::rt::CancelSource stop;
    const int server_fd = sv[1];
    auto talk = rt.spawn([&, server_fd]() -> dravo::rt::Task<bool> {
      auto stream = dravo::rt::AsyncFd::adopt(server_fd);
      auto t = dravo::app::assistant::converse(std::move(*stream), server, stop.token(), {});
      co_return co_await std::move(t);
    });
    // Taken once the store is filled and before any request is sent, so building the meeting
    // doesn't count as growth.
    const double before = rss_mib();
    // Needs its own thread: write blocks when the socket's buffer is full, and the sampling below
    // must go on meanwhile.
    std::thread writer([fd = sv[0], id = r.id] {
      std::string lines =
          R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
          "\n";
      // Ids 1 to 300 follow the 0 of initialize, so none repeats. At 99,000 characters a call, all
      // the answers together could reach 29.7 million characters, against about 1.6 million for
      // sixteen.
      for (int i = 1; i <= 300; ++i)
        lines += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                 R"(,"method":"tools/call","params":{"name":"dravo_get_transcript","arguments":{"meeting_id":")" + id +
                 R"(","max_chars":99000}}})"
                 "\n";
      size_t at = 0;
      // A write may take only part of what is offered, so the loop goes on from the first byte not
      // yet sent.
      while (at < lines.size()) {
        const ssize_t n = ::write(fd, lines.data() + at, lines.size() - at);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
      }
    });
    // Unread, the answers pile up until sixteen are in hand.
    double peak = before;
    // Sixty samples 100 ms apart watch for about six seconds. The highest is kept, so memory given
    // back before the end still counts.
    for (int i = 0; i < 60; ++i) {
      std::this_thread::sleep_for(100ms);
      peak = std::max(peak, rss_mib());
    }
    // Cancelling and shutting down come before the joins, since the writer may still be blocked on
    // a full socket and waiting for it first could hang.
    stop.cancel();
    ::shutdown(sv[0], SHUT_RDWR);
    writer.join();
    (void)talk.join();
    ::close(sv[0]);
    // Never negative, as the peak starts out at the earlier reading.
    state.counters["growth_mib"] = peak - before;
  }
  fs::remove_all(root);
}
// One iteration only: memory the process kept from a first round would raise the next round's
// starting value and hide growth.
BENCHMARK(BM_UnreadTranscriptCalls)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
