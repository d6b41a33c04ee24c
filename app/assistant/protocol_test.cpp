/*
 * Drives converse() from the client's end of a socket pair: the fixture starts one conversation
 * for each test on its own runtime, and the test writes JSON-RPC lines and blocks on the answers.
 * FakeHost's hold(), wait_entered() and release() stop tool calls at a known point, so the tests
 * of cancelling, the in-flight bound and the end of input rest on order rather than on timing. Two
 * larger tests leave the fixture aside, open a real endpoint with serve(), and account for the id
 * of each of thousands of pipelined requests.
 */
#include "app/assistant/protocol.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "app/assistant/assistant_test_support.h"
#include "app/assistant/state.h"
#include "core/base/process_test_support.h"
#include "core/base/log_capture.h"
#include "core/base/runtime_test_support.h"
#include "relay/relay_test_support.h"

namespace dravo::app::assistant {
namespace {

using testing::FakeHost;

// A bare member without braces, so a test can place it in a params object: "{" + kMeta + "}" is a
// complete one. It carries the two fields whose absence is answered -32602.
const std::string kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

// The id is fixed at 0, so tests number their other requests from 1. Doubled braces are fmt's
// escape for one brace, and the closing line feed is what ends the message.
std::string init(std::string_view version, std::string_view client = "claude-code") {
  return fmt::format(
      R"({{"jsonrpc":"2.0","id":0,"method":"initialize","params":{{"protocolVersion":"{}","capabilities":{{}},"clientInfo":{{"name":"{}","version":"1"}}}}}})"
      "\n",
      version, client);
}
// `params` is pasted in unescaped, so it must already be valid JSON.
std::string req(int id, std::string_view method, std::string_view params = "{}") {
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"{}","params":{}}})"
                     "\n",
                     id, method, params);
}

class ProtocolTest : public ::testing::Test {
 protected:
  // The server's end of the pair passes to the conversation, while the test keeps client_ and
  // closes it in TearDown(). server_fd is captured by value because SetUp() returns while the task
  // still runs.
  void SetUp() override {
    host_->add_meetings(2);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    client_ = sv[0];
    lines_ = relay::testing::BlockingLines(client_);
    const int server_fd = sv[1];
    conversation_ = rt_.spawn([this, server_fd]() -> rt::Task<bool> {
      auto stream = rt::AsyncFd::adopt(server_fd);
      auto talk = converse(std::move(*stream), server_, stop_.token(),
                           {.started = [this](const std::optional<std::string>& name) { started_name_ = name; }});
      co_return co_await std::move(talk);
    });
  }
  void TearDown() override {
    // Cancel comes before join: client_ is still open here, so a conversation waiting for its next
    // line would otherwise have no reason to end. After the join the task no longer uses the
    // fixture's members.
    stop_.cancel();
    (void)conversation_.join();
    ::close(client_);
  }
  // The whole line has to go in one write. A short count fails the test, but ASSERT in a helper
  // returns from the helper alone.
  void send(const std::string& line) { ASSERT_EQ(::write(client_, line.data(), line.size()), ssize_t(line.size())); }
  // Blocks until a line arrives. Text that does not parse is reported as a failure, with the line
  // itself, and a default Value is returned.
  json::Value answer() {
    const std::string line = lines_.next();
    auto v = json::parse(line);
    EXPECT_TRUE(v) << line;
    return v ? *v : json::Value();
  }
  // Joins code and message into one string, such as "-32601 ping", so a single comparison checks
  // both.
  static std::string error_of(const json::Value& a) {
    const json::Value* e = a.find("error");
    return e ? fmt::format("{} {}", *e->find("code")->as_i64(), *e->find("message")->as_string()) : "no error";
  }

  // Declared ahead of host_, which works in a directory below it: members are destroyed in reverse
  // order, so the directory outlasts the fixture's hold on the host.
  testing::TempDir dir_;
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>(dir_.path() / "meetings");
  std::shared_ptr<ClientRegistry> registry_ = std::make_shared<ClientRegistry>(nullptr);
  std::shared_ptr<ToolServer> server_ =
      std::make_shared<ToolServer>(host_, std::make_shared<WipeGate>(), registry_, registry_->connected());
  rt::Runtime rt_{rt::RuntimeOptions{.name = "mcp-rt", .worker_threads = 2}};
  rt::CancelSource stop_;
  rt::JoinHandle<bool> conversation_;
  // Written by the started hook on a runtime thread. It stays empty when the conversation is never
  // established or the client gives no name.
  std::optional<std::string> started_name_;
  int client_ = -1;
  relay::testing::BlockingLines lines_{-1};
};

// Shows that initialize never selects the draft 2026-07-28, and that an unknown version gets
// 2025-11-25 whether it is later (2030-01-01) or earlier (1999-01-01) than the supported ones.
TEST_F(ProtocolTest, TheVersionIsEchoedWhenSupportedElseTheNewestBeforeTheDraft) {
  const struct {
    const char* asked;
    const char* answered;
  } cases[] = {{"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
               {"2025-11-25", "2025-11-25"}, {"2026-07-28", "2025-11-25"}, {"2030-01-01", "2025-11-25"},
               {"1999-01-01", "2025-11-25"}};
  for (const auto& c : cases) {  // a repeated initialize is answered the same way
    send(init(c.asked));
    const json::Value a = answer();
    EXPECT_EQ(*a.find("result")->find("protocolVersion")->as_string(), c.answered) << c.asked;
  }
  EXPECT_EQ(started_name_, "claude-code");
}

// The same tools/list without _meta is sent twice: refused before initialize, served after it. The
// refusal leaves the conversation open, so the handshake can still follow.
TEST_F(ProtocolTest, BeforeInitializeOnlyPingAndFullMetadataAreServed) {
  send(req(1, "ping"));
  EXPECT_EQ(json::to_string(*answer().find("result")), "{}");
  send(req(2, "tools/list"));
  EXPECT_EQ(error_of(answer()),
            "-32602 request _meta is missing or has malformed required fields: "
            "io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities");
  send(init("2025-06-18"));
  EXPECT_EQ(*answer().find("result")->find("protocolVersion")->as_string(), "2025-06-18");
  send(req(3, "tools/list"));
  const json::Value tools = *answer().find("result")->find("tools");
  EXPECT_EQ(tools, ToolServer::tools());
}

TEST_F(ProtocolTest, MethodsAnswerAsTheProtocolSays) {
  send(init("2025-11-25"));
  (void)answer();
  const std::string draft_ping = "{" + kMeta + "}";
  const std::string bad_version =
      R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2031-01-01","io.modelcontextprotocol/clientCapabilities":{}}})";
  // Metadata in the request changes the outcome even after initialize: a plain ping gives {},
  // while the same ping with the draft's _meta is -32601. The other way round, server/discover
  // needs that _meta and is refused without it.
  const struct {
    std::string method, params, want;
  } cases[] = {
      {"ping", "{}", "result {}"},
      {"ping", draft_ping, "-32601 ping"},
      {"resources/read", R"({"uri":"x"})", "-32601 resources/read"},
      {"prompts/get", "{}", "-32601 prompts/get"},
      {"resources/list", "{}", R"(result {"resources":[]})"},
      {"resources/templates/list", "{}", R"(result {"resourceTemplates":[]})"},
      {"prompts/list", "{}", R"(result {"prompts":[]})"},
      {"server/discover", "{}",
       "-32602 request _meta is missing or has malformed required fields: io.modelcontextprotocol/protocolVersion, "
       "io.modelcontextprotocol/clientCapabilities"},
      {"tools/list", bad_version, "-32022 Unsupported protocol version"},
      {"tools/call", R"({"name":"dravo_delete_meeting"})", "-32602 tool not found"},
  };
  int id = 10;
  for (const auto& c : cases) {
    send(req(++id, c.method, c.params));
    const json::Value a = answer();
    // A "result " prefix lets successes and errors share the `want` column without being mistaken
    // for each other.
    const std::string got = a.find("result") ? "result " + json::to_string(*a.find("result")) : error_of(a);
    EXPECT_EQ(got, c.want) << c.method << " " << c.params;
    EXPECT_EQ(*a.find("id"), json::Value(id));
  }
  send(req(++id, "server/discover", draft_ping));
  const json::Value discovered = answer();
  // Five fits the four versions that initialize echoes plus the draft 2026-07-28.
  EXPECT_EQ(discovered.find("result")->find("supportedVersions")->size(), 5u);
  send(req(++id, "tools/list", bad_version));
  EXPECT_EQ(answer().find("error")->find("data")->find("supported")->size(), 5u);
}

// A limit of 2.5 is reported inside `result` with isError set, where the model can read it. An
// unknown tool name, by contrast, is a JSON-RPC error (-32602).
TEST_F(ProtocolTest, BadArgumentsAreAToolResultMarkedAsAnError) {
  send(init("2025-11-25"));
  (void)answer();
  send(req(5, "tools/call", R"({"name":"dravo_list_meetings","arguments":{"limit":2.5}})"));
  const json::Value result = *answer().find("result");
  EXPECT_EQ(result.find("isError")->as_bool(), true);
  EXPECT_TRUE(result.find("content")->as_array()->at(0).find("text")->as_string()->starts_with(
      "failed to deserialize parameters: "));
}

TEST_F(ProtocolTest, ACancelledCallIsNeverAnsweredAndOthersGoOn) {
  send(init("2025-11-25"));
  (void)answer();
  host_->hold();
  send(req(7, "tools/call", R"({"name":"dravo_list_meetings"})"));
  // Call 7 must be inside the host before the cancellation is sent. Otherwise the test might
  // cancel a request that had not yet begun its work.
  host_->wait_entered(1);
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})"
       "\n");
  send(req(8, "ping"));
  EXPECT_EQ(*answer().find("id"), json::Value(8));  // a slow call holds up nothing
  // Released only after the cancellation has been sent and the ping answered. Were call 7 still
  // able to answer, its line could turn up ahead of 9 and fail the next id check.
  host_->release();
  send(req(9, "tools/call", R"({"name":"dravo_list_meetings","arguments":{"limit":1}})"));
  EXPECT_EQ(*answer().find("id"), json::Value(9));  // and 7 never came
}

TEST_F(ProtocolTest, ALineOverFourMebibytesIsRefusedAndTheConversationReadsOn) {
  log::ScopedCapture logs;
  send(init("2025-11-25"));
  (void)answer();
  // The padding alone is 5,242,880 bytes against a limit of 4,194,304. Request 2 follows in the
  // same write, so its answer shows that skipping stops at the line feed and loses nothing after
  // it.
  const std::string huge = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" + std::string(5 << 20, 'x') +
                           "\"}}\n" + req(2, "tools/call", R"({"name":"dravo_list_meetings"})");
  // A blocking write this large may have to wait for the reader, so it runs on its own thread
  // while the test reads answers. `huge` must stay alive until the join.
  std::thread writer([&] { (void)!::write(client_, huge.data(), huge.size()); });
  const json::Value refused = answer();
  EXPECT_EQ(error_of(refused), "-32600 Invalid request");
  // The skipped line is not parsed for its id, so the answer carries null instead of 1.
  EXPECT_TRUE(refused.find("id")->is_null());
  const json::Value listed = answer();
  EXPECT_EQ(*listed.find("id"), json::Value(2));
  EXPECT_FALSE(*listed.find("result")->find("isError")->as_bool());
  writer.join();
  EXPECT_TRUE(logs->contains_message("refused an assistant request line over 4 MiB"));
}

TEST_F(ProtocolTest, SixteenRequestsInHandHoldBackTheNext) {
  send(init("2025-11-25"));
  (void)answer();
  host_->hold();
  for (int id = 1; id <= 16; ++id)
    send(req(id, "tools/call", R"({"name":"dravo_list_meetings","arguments":{"limit":1}})"));
  // All sixteen calls must hold their places before the ping is sent. With only fifteen started,
  // the ping could rightly be handled at once.
  host_->wait_entered(16);
  // Read, but not started while the sixteen are in hand; without the bound it would be
  // answered first.
  send(req(99, "ping"));
  host_->release();
  // The ping can start only after one of the sixteen has given up its place, so the first answer
  // belongs to a tool call. After that the order is open.
  EXPECT_NE(*answer().find("id"), json::Value(99));
  size_t answered = 1;
  bool pinged = false;
  // Seventeen answers are due, sixteen calls and one ping, and the check above has already read
  // the first.
  while (answered < 17) {
    // The |= operator evaluates its right side each time, so a line is read on every pass. A
    // short-circuiting || would stop reading once the ping was seen.
    pinged |= *answer().find("id") == json::Value(99);
    ++answered;
  }
  EXPECT_TRUE(pinged);
}

TEST_F(ProtocolTest, TheEndOfRequestsStillLetsAWorkingCallAnswer) {
  send(init("2025-11-25"));
  (void)answer();
  host_->hold();
  send(req(4, "tools/call", R"({"name":"dravo_list_meetings","arguments":{"limit":1}})"));
  // The call is in hand before the client shuts down its sending side. The client can still
  // receive, so the answer has a way back.
  host_->wait_entered(1);
  ::shutdown(client_, SHUT_WR);
  host_->release();
  EXPECT_EQ(*answer().find("id"), json::Value(4));
  // An empty string marks the end of the stream: after the last answer the server closes its end,
  // and the conversation returns true because the handshake had succeeded.
  EXPECT_EQ(lines_.next(), "");
  EXPECT_TRUE(conversation_.join().value());
}

// The handshake fails on a notification in first place, so converse() returns false and the
// started hook does not run.
TEST_F(ProtocolTest, ANotificationFirstMeansNoConversation) {
  send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
       "\n");
  EXPECT_FALSE(conversation_.join().value());
  EXPECT_FALSE(started_name_);
}

// Pipelined requests through the real relay and the real tool service, over the
// endpoint socket: an assistant that writes thousands of requests in one write, and
// reads nothing until that write has gone through, gets every answer.
TEST(RelayPipeline, EveryPipelinedRequestIsAnsweredOnceWhileTheAnswersWaitUnread) {
  using namespace std::chrono_literals;
  testing::TempDir dir;
  auto host = std::make_shared<testing::FakeHost>(dir.path() / "meetings");
  host->add_meetings(3);
  const std::filesystem::path endpoint = dir.path() / "endpoint";
  rt::Runtime rt{rt::RuntimeOptions{.name = "pipeline-rt", .worker_threads = 2}};
  rt::CancelSource service;
  // serve() is called from inside a task because it spawns its accept loop on the runtime it runs
  // on.
  auto served = rt.block_on([&]() -> rt::Task<Status<std::string>> {
    co_return serve(endpoint, host, std::make_shared<WipeGate>(), std::make_shared<ClientRegistry>(nullptr),
                    service.token());
  });
  ASSERT_TRUE(served && *served);

  const struct {
    const char* method;
    const char* params;
    int count;
  } cases[] = {
      {"ping", "{}", 5000},
      // Each answer is a page of Markdown: far more than the sockets hold unread.
      {"tools/call", R"({"name":"dravo_list_meetings","arguments":{"limit":3}})", 2000},
  };
  for (const auto& c : cases) {
    relay::testing::RelayRun relay(relay::RelayOptions{.retry = 5ms}, endpoint);
    std::string lines =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
        "\n";
    // Ids run from 1 to count and initialize has 0, so the ping case expects 5,001 answers.
    for (int id = 1; id <= c.count; ++id)
      lines += fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"{}","params":{}}})"
                           "\n",
                           id, c.method, c.params);
    std::atomic<bool> written{false};
    std::thread writer([&] {
      relay.send(lines);
      written = true;
    });
    // Nothing is read until the whole write went through.
    EXPECT_TRUE(dravo::test_support::wait_until(120s, [&] { return written.load(); })) << c.method;
    std::set<int> answered;
    for (int n = 0; n <= c.count; ++n) {
      auto v = json::parse(relay.next_line());
      ASSERT_TRUE(v) << c.method << " answer " << n;
      const json::Value* id = v->find("id");
      ASSERT_TRUE(id && id->as_u64()) << json::to_string(*v);
      ASSERT_EQ(v->find("error"), nullptr) << json::to_string(*v);
      // The initialize answer (id 0) has no isError field, so it is left out of this check.
      if (*id->as_u64() != 0 && std::string_view(c.method) == "tools/call") {
        EXPECT_EQ(v->find("result")->find("isError")->as_bool(), false);
      }
      // insert() reports false for an id already in the set, which catches a repeated answer even
      // when the total is right.
      EXPECT_TRUE(answered.insert(static_cast<int>(*id->as_u64())).second) << "answered twice: " << *id->as_u64();
    }
    EXPECT_EQ(answered.size(), static_cast<size_t>(c.count) + 1) << c.method;
    writer.join();
    relay.end_input();
    EXPECT_EQ(relay.exit_code(), 0);
  }
  service.cancel();
}

// A burst of pipelined requests in one write, straight to the endpoint socket and
// through the relay: the served conversation and the relay read lines that are already
// buffered, on threads with small stacks, and answer every one once.
TEST(AssistantBurst, AHundredThousandPipelinedRequestsAreAnsweredOnceEach) {
  using namespace std::chrono_literals;
  constexpr int kBurst = 100'000;
  // In place before the runtime is built, so the worker threads start with small stacks. Recursion
  // that deepens with each buffered line would overflow them, where a normal stack might hide it.
  test_support::SmallThreadStacks small(test_support::kSmallStack);
  testing::TempDir dir;
  const std::filesystem::path endpoint = dir.path() / "endpoint";
  rt::Runtime rt{rt::RuntimeOptions{.name = "burst-rt", .worker_threads = 2}};
  rt::CancelSource service;
  auto served = rt.block_on([&]() -> rt::Task<Status<std::string>> {
    co_return serve(endpoint, std::make_shared<testing::FakeHost>(dir.path() / "meetings"),
                    std::make_shared<WipeGate>(), std::make_shared<ClientRegistry>(nullptr), service.token());
  });
  ASSERT_TRUE(served && *served);
  std::string burst = init("2025-11-25");
  for (int id = 1; id <= kBurst; ++id) burst += req(id, "ping");

  for (const bool through_relay : {false, true}) {
    const char* const path = through_relay ? "through the relay" : "straight to the socket";
    // Exactly one transport is set up in each pass: `relay` stays empty for the direct one, and
    // `sock` stays -1 for the relayed one, whose lines come from relay->next_line().
    std::optional<relay::testing::RelayRun> relay;
    int sock = -1;
    if (through_relay) {
      relay.emplace(relay::RelayOptions{.retry = 5ms}, endpoint);
    } else {
      sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      const std::string at = (endpoint / relay::endpoint::kSocketName).string();
      // At most size - 1 bytes are copied into a zeroed struct, so the path always ends in a null
      // byte.
      std::strncpy(a.sun_path, at.c_str(), sizeof a.sun_path - 1);
      ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
    }
    relay::testing::BlockingLines lines(sock);
    auto next_line = [&] { return relay ? relay->next_line() : lines.next(); };
    // Sending runs beside the reading, since the burst is larger than a socket can be expected to
    // buffer. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    std::thread writer([&] {
      if (relay) relay->send(burst);
      else (void)!::send(sock, burst.data(), burst.size(), MSG_NOSIGNAL);
    });
    std::vector<bool> answered(kBurst + 1, false);
    int count = 0;
    for (; count <= kBurst; ++count) {
      auto v = json::parse(next_line());
      const json::Value* id = v ? v->find("id") : nullptr;
      // The order of the tests matters: the id must exist, be unsigned and be at most kBurst
      // before it may index `answered`.
      if (!id || !id->as_u64() || *id->as_u64() > kBurst || answered[*id->as_u64()] || v->find("error")) {
        ADD_FAILURE() << path << ": answer " << count << " is " << (v ? json::to_string(*v) : "missing");
        break;
      }
      answered[*id->as_u64()] = true;
    }
    // A count of 100,001 with no repeated id, all within 0 to 100,000, means each request was
    // answered exactly once.
    EXPECT_EQ(count, kBurst + 1) << path;
    writer.join();
    if (relay) {
      relay->end_input();
      EXPECT_EQ(relay->exit_code(), 0);
    } else {
      ::close(sock);
    }
  }
  service.cancel();
}

}  // namespace
}  // namespace dravo::app::assistant
