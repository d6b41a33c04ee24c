// The OTLP/gRPC transport against a real gRPC server on loopback (tools/otlp_fake/grpc,
// on the gRPC project's own Node.js library): what arrives is read back with the
// independent wire reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.h"
#include "core/pipeline_runner/reports/trace_fixtures.h"
#include "core/telemetry/otlp/otlp_sink.h"
#include "tools/otlp_fake/proto_decode_test_support.h"

namespace dravo::telemetry::otlp {
namespace {

using namespace std::chrono_literals;
using testing::decode;
using testing::one;

// One export as the collector reported it, with the body turned back from hex into the raw
// protobuf bytes.
struct Call {
  std::string signal;
  std::string body;
  std::vector<std::pair<std::string, std::string>> metadata;
};

// The collector as a child process: its output lines are read on a thread of ours;
// closing its input stops it.
class GrpcCollector {
 public:
  // Starts the collector with its standard input and output on two pipes. O_CLOEXEC keeps the
  // original pipe ends out of the exec'd process; otherwise it would hold the write end of its own
  // input and never see it close. The dup2 copies on 0 and 1 survive the exec.
  explicit GrpcCollector(std::vector<std::string> extra = {}) {
    int in[2], out[2];
    // Without pipes there is no child and no reader, so port() returns 0 once its wait runs out.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      std::vector<std::string> argv = {"node", std::string(DRAVO_SOURCE_DIR) + "/tools/otlp_fake/grpc/collector.mjs"};
      argv.insert(argv.end(), extra.begin(), extra.end());
      // The pointers refer into the strings of argv, so they are taken only after the last
      // insertion, which could move those strings. execvp needs the closing null.
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp("node", args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
  }
  ~GrpcCollector() {
    // Closing the input comes first because it is the stop signal; the child then has about 2 s
    // (100 polls of 20 ms) to exit before SIGKILL. waitpid gives 0 only while the child still
    // runs, so one already reaped in the loop is not killed.
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    // Joined last: the reader leaves its loop when the child's output closes, which its exit
    // brings about.
    if (reader_.joinable()) reader_.join();
  }

  // The listening port, once the collector said it.
  int port() {
    std::unique_lock lock(mu_);
    // ended_ cuts the wait short when the child dies early, for example with exit code 127 because
    // node is not installed; the port is then still 0.
    changed_.wait_for(lock, 30s, [&] { return port_ != 0 || ended_; });
    return port_;
  }
  // The calls so far, once at least `n` arrived (or the collector ended). A call's line
  // is written before it is answered, but read here on our own thread.
  std::vector<Call> calls(size_t n) {
    std::unique_lock lock(mu_);
    // After a timeout or an early end this returns fewer than `n` calls, so callers check the
    // size.
    changed_.wait_for(lock, 30s, [&] { return calls_.size() >= n || ended_; });
    return calls_;
  }

 private:
  // A read can stop in the middle of a line, so the tail stays in `pending` until its newline
  // arrives: `{"port":41` followed by `23}` and a newline is taken as one line. An unterminated
  // tail at the end of the output is dropped.
  void read_lines(int fd) {
    std::string pending;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      pending.append(buf, size_t(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
        take(pending.substr(0, nl));
    }
    ::close(fd);
    // Set after the last complete line was taken, so a waiter woken by ended_ sees every call that
    // was read.
    std::lock_guard lock(mu_);
    ended_ = true;
    changed_.notify_all();
  }
  // Takes a line carrying a port, a call or both; one that is not JSON is skipped. Parsing happens
  // before the lock, which covers only the shared fields.
  void take(const std::string& line) {
    auto v = json::parse(line);
    if (!v) return;
    std::lock_guard lock(mu_);
    if (auto p = v->find("port")) port_ = int(p->as_u64().value_or(0));
    if (auto s = v->find("signal")) {
      Call c;
      c.signal = *s->as_string();
      const std::string& hex = *v->find("body")->as_string();
      // Two digits make one byte: "0a12" becomes 10 and 18.
      for (size_t i = 0; i + 1 < hex.size(); i += 2) c.body.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
      for (const auto& m : *v->find("metadata")->as_object()) c.metadata.emplace_back(m.key, *m.value.as_string());
      calls_.push_back(std::move(c));
    }
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int input_ = -1;
  std::thread reader_;
  // Guards port_, ended_ and calls_, written by the reader thread and read by the test's thread.
  std::mutex mu_;
  std::condition_variable changed_;
  int port_ = 0;
  bool ended_ = false;
  std::vector<Call> calls_;
};

Result<std::unique_ptr<OtlpTraceSink>, TelemetryInitError> sink_for(const std::string& endpoint) {
  return OtlpTraceSink::create(endpoint, "1.0.0+abc1234", "00000000000000000001");
}

TEST(OtlpGrpc, ADictationReachesTheCollectorAsTraceAndMetricsExports) {
  GrpcCollector collector;
  ASSERT_NE(collector.port(), 0);
  {
    auto sink = sink_for("http://127.0.0.1:" + std::to_string(collector.port()));
    ASSERT_TRUE(sink) << sink.error().to_string();
    auto trace = pipeline_runner::testing::skeleton_trace();
    trace.trace_id = "grpc-1";
    (*sink)->record(trace);
    auto flushed = (*sink)->flush();
    EXPECT_TRUE(flushed) << flushed.error();
    (*sink)->discard();
  }
  // flush() can return before the reader thread has taken the lines, hence the wait for both
  // calls.
  auto calls = collector.calls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].signal, "traces");
  EXPECT_EQ(calls[1].signal, "metrics");
  for (const auto& c : calls)
    for (const auto& [k, v] : c.metadata) EXPECT_NE(k, "authorization") << "a gRPC endpoint gets no token";
  // The field numbers follow the OTLP schema: resource_spans is 1 in the request, scope_spans 2 in
  // that, spans 2 in the scope; within a span, the name is 5 and the attributes are 9.
  auto scope_spans = decode(one(decode(one(decode(calls[0].body), 1).bytes), 2).bytes);
  auto span = decode(one(scope_spans, 2).bytes);
  EXPECT_EQ(one(span, 5).bytes, "dictation_complete");
  bool named = false;
  for (const auto& [k, v] : testing::key_values(testing::all(span, 9)))
    named = named || (k == "dravo.trace_id" && v == "grpc-1");
  EXPECT_TRUE(named);
  EXPECT_FALSE(testing::all(decode(calls[1].body), 1).empty());  // resource metrics
}

// The collector's failure shows up in flush(), as record() returns nothing to check, whereas an
// unsupported scheme already fails when the sink is created.
TEST(OtlpGrpc, AFailedCallAndAnUnsupportedSchemeAreErrors) {
  GrpcCollector collector({"--fail", "14"});
  ASSERT_NE(collector.port(), 0);
  {
    auto sink = sink_for("http://127.0.0.1:" + std::to_string(collector.port()));
    ASSERT_TRUE(sink);
    (*sink)->record(pipeline_runner::testing::skeleton_trace());
    auto flushed = (*sink)->flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error(), "the collector answered grpc-status 14: collector unavailable");
    (*sink)->discard();
  }
  auto refused = sink_for("ftp://127.0.0.1:4317");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "could not build the OTLP span exporter: the OTLP/gRPC endpoint must be http://, https:// or host:port, "
            "got scheme \"ftp\"");
}

}  // namespace
}  // namespace dravo::telemetry::otlp
