// The placed llama-server with the generated tiny model: started as the start
// sequence starts it, asked as its clients ask it, released leaving nothing.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/base/json.h"
#include "core/base/time.h"
#include "core/llm/local_runtime/backend.h"
#include "core/llm/local_runtime/guard.h"
#include "core/llm/local_runtime/launch.h"
#include "core/llm/local_runtime/sidecar.h"
#include "core/llm/local_runtime/test_support.h"
#include "runtime-asset/runtime_asset.h"

namespace dravo::llm {
namespace {
namespace fs = std::filesystem;

// These constants take paths fixed at build time, so the tests run the placed server directly and
// make no search for it.
const fs::path kServer = DRAVO_LLAMA_SERVER;
const fs::path kModel = DRAVO_TINY_GGUF;

// Reads where the descriptors of process `pid` point through the symbolic links in /proc. A
// descriptor closed between the listing and the read gives an empty string, because the error goes
// to `ec` instead of being thrown.
std::vector<std::string> fd_targets(pid_t pid) {
  std::vector<std::string> out;
  const std::string dir = fmt::format("/proc/{}/fd", pid);
  for (const auto& e : fs::directory_iterator(dir)) {
    std::error_code ec;
    out.push_back(fs::read_symlink(e.path(), ec).string());
  }
  return out;
}

// The result is false when no HTTP answer came at all, so callers assert it before they read the
// status. An empty `key` leaves the Authorization header out, which the refusal check below relies
// on.
httplib::Result chat(uint16_t port, const std::string& key, const std::string& body) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(120, 0);
  httplib::Headers headers;
  if (!key.empty()) headers.emplace("Authorization", "Bearer " + key);
  return client.Post("/v1/chat/completions", headers, body, "application/json");
}

// An answer that cannot be used becomes a marker such as "<no choices>", so a failed comparison
// shows which part was absent.
std::string answer_of(const std::string& body) {
  auto v = json::parse(body);
  if (!v) return "<not json>";
  const auto* choices = v->find("choices");
  if (!choices || !choices->as_array() || choices->as_array()->empty()) return "<no choices>";
  const auto* content = (*choices->as_array())[0].find("message")->find("content");
  return content && content->as_string() ? *content->as_string() : "<no content>";
}

// Follows one server through its whole life. The order matters: claim, spawn, record, pumps, port,
// requests, release.
TEST(RealLlamaServer, StartsAnswersAndIsReleasedLeavingNothing) {
  ASSERT_TRUE(fs::is_regular_file(kServer)) << "run scripts/setup: llama-server is not built";
  ASSERT_TRUE(fs::is_regular_file(kModel)) << "the tiny model was not generated";
  ASSERT_TRUE(runtime_asset::verify_bundled_runtime(kServer));

  const BackendProbe probe = probe_backend(kServer);
  EXPECT_EQ(probe.backend, ComputeBackend::Cpu);

  testing::TempDir state;
  LocalModelSpec spec;
  spec.id = "tiny";
  // The plan uses the probed backend, so the server is started for what its own device listing
  // reported.
  LaunchPlan plan = LaunchPlan::for_spec(spec, kServer, kModel, probe.backend, 0);
  plan.threads = testing::kTestServerThreads;
  const EphemeralSecret key("sk-local-test");

  // The claim has to be open before the spawn, since the child writes its pid through the claim's
  // descriptor.
  auto claim = open_claim(state.path, kServer);
  ASSERT_TRUE(claim);
  auto spawned = spawn_process(plan.command(key), claim->fd());
  ASSERT_TRUE(spawned) << spawned.error().message;
  const pid_t pid = spawned->child.pid();
  // The port is not known yet, so the first record goes in without one. The same pid is recorded
  // again with its port once the server has announced it.
  upsert_record(state.path, {uint32_t(pid), std::nullopt, kServer.string(), uint64_t(unix_millis_now())});
  // The child wrote its pid before the program replaced it; the server never holds the claim.
  EXPECT_EQ(testing::read_file(claim->path()), kServer.string() + "\n" + std::to_string(pid) + "\n");
  // The path is copied now because `claim` is empty after the reset, and the file's absence is
  // checked after that.
  const fs::path claim_path = claim->path();
  for (const auto& target : fd_targets(pid)) EXPECT_NE(target, claim_path.string());
  claim.reset();
  EXPECT_FALSE(fs::exists(claim_path));

  // The pumps must run before the wait for the port, since the port is read out of the server's
  // log lines.
  ServerOutput output = start_log_pumps(std::move(spawned->stdout_fd), std::move(spawned->stderr_fd));
  auto latch = std::make_shared<StopLatch>();
  // From here the Sidecar owns the child, and its destructor kills and reaps it. Later checks use
  // the local `pid`, as `spawned->child` has been moved from.
  auto sidecar = std::make_unique<Sidecar>(state.path, std::move(spawned->child), latch);
  // This wait ends empty when both streams close without a port, and the recent log lines then
  // become the failure message.
  const auto port = output.ports.recv_blocking();
  ASSERT_TRUE(port) << fmt::format("{}", fmt::join(output.recent->snapshot(), "\n"));
  sidecar->port = *port;
  upsert_record(state.path, {uint32_t(pid), *port, kServer.string(), uint64_t(unix_millis_now())});

  const auto health = health_status(*port);
  ASSERT_TRUE(health) << health.error().message;
  EXPECT_EQ(*health, 200);
  {
    // The pumps are still reading while the server runs, so the load lines are read under their
    // mutex.
    std::lock_guard lock(output.load->mu);
    const auto& buffers = output.load->lines.buffers;
    ASSERT_FALSE(buffers.empty());
    EXPECT_EQ(buffers[0].name, "CPU_Mapped");
    EXPECT_GT(buffers[0].size_mib, 0.0);
  }

  const std::string plain = R"({"model":"tiny","temperature":0,"messages":[{"role":"system","content":"Clean up."},)"
                            R"({"role":"user","content":"um so the meeting is at noon"}]})";
  auto ok = chat(*port, key.text(), plain);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(answer_of(ok->body), "ok");
  // The same body without the key must give 401, which shows that the key passed through
  // `plan.command` is enforced by the server.
  auto refused = chat(*port, "", plain);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);

  const std::string schema_bound =
      R"({"model":"tiny","temperature":0,"messages":[{"role":"user","content":"Write the notes."}],)"
      R"("response_format":{"type":"json_schema","json_schema":{"name":"notes","schema":{"type":"object",)"
      R"("properties":{"summary":{"type":"string"},"topics":{"type":"array","items":{"type":"string"}},)"
      R"("action_items":{"type":"array","items":{"type":"object","properties":{"text":{"type":"string"}},)"
      R"("required":["text"]}}},"required":["summary","topics","action_items"]}}}})";
  // The schema requires all three properties, so the reply has to be a JSON object holding them.
  // It is compared as parsed JSON, so spacing in the text makes no difference.
  auto structured = chat(*port, key.text(), schema_bound);
  ASSERT_TRUE(structured);
  EXPECT_EQ(structured->status, 200);
  const std::string text = answer_of(structured->body);
  auto notes = json::parse(text);
  ASSERT_TRUE(notes) << text;
  EXPECT_EQ(*notes, *json::parse(R"({"summary":"ok","topics":[],"action_items":[]})"));

  // The checks below follow the destructor's effects: the child reaped, its record removed, the
  // latch released. A child that was killed but not waited for would remain as a zombie, and
  // signal 0 would still succeed on it.
  sidecar.reset();
  EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped: the pid names nothing now
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(testing::read_file(registry_path(state.path)), "{\n  \"entries\": []\n}");
  EXPECT_TRUE(latch->stop);
}

// The server starts here, so the spawn succeeds, and the failure shows only as output that ends
// without a port.
TEST(RealLlamaServer, AGarbageModelExitsBeforeAnnouncingAPort) {
  testing::TempDir dir;
  testing::write_file(dir.path / "garbage.gguf", "GGUF but not really");
  LocalModelSpec spec;
  spec.id = "garbage";
  const LaunchPlan plan = LaunchPlan::for_spec(spec, kServer, dir.path / "garbage.gguf", ComputeBackend::Cpu, 0);
  auto spawned = spawn_process(plan.command(EphemeralSecret("k")));
  ASSERT_TRUE(spawned) << spawned.error().message;
  ServerOutput output = start_log_pumps(std::move(spawned->stdout_fd), std::move(spawned->stderr_fd));
  // Returns empty once the child's exit has closed both pipes and the two pumps have dropped their
  // senders.
  EXPECT_FALSE(output.ports.recv_blocking());
  // No Sidecar owns this child, so the test collects it itself.
  const auto status = spawned->child.wait();
  ASSERT_TRUE(status);
  // A non-zero exit code and death by a signal both pass; only a normal exit with code 0 fails.
  EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// A program that does not exist is an error of `spawn_process` itself, so there is no child to
// wait for and no pipe to read.
TEST(RealLlamaServer, AProgramThatCannotStartFailsTheSpawnItself) {
  ProcessCommand cmd;
  cmd.program = "/nonexistent/llama-server";
  const auto spawned = spawn_process(cmd);
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error().message,
            "could not start /nonexistent/llama-server: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace dravo::llm
