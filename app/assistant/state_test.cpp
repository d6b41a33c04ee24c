/*
 * Drives the assistant service over a real Unix socket in a temporary folder, with a fake host for
 * the settings and the store. A test sets the host's access, calls `apply`, then looks at the
 * socket file, the registry's facts and the JSON answer. The accept loop and the connections run
 * on the fixture's own runtime threads, so what happens there is waited for, by polling or a
 * blocking read, before it is checked. Change events can arrive on those threads too, so the last
 * one is kept under a mutex.
 */
#include "app/assistant/state.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "app/assistant/assistant_test_support.h"
#include "core/base/log_capture.h"
#include "core/base/process_test_support.h"
#include "relay/endpoint.h"
#include "relay/relay_test_support.h"

namespace dravo::app::assistant {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;

// A relay's connection, as raw blocking calls.
int connect_to(const fs::path& sock) {
  // The caller owns the returned descriptor and closes it. When the connect is refused the socket
  // is closed here and -1 comes back.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, sock.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// `make` hands the state a callback that writes into this fixture, so the state must not outlive
// it; the tests keep it in a local variable.
class StateTest : public ::testing::Test {
 protected:
  void SetUp() override { host_->add_meetings(1); }
  std::unique_ptr<AssistantState> make(std::optional<fs::path> dir) {
    // `dir` is captured by value because the state calls this function after `make` has returned.
    // With nullopt it reports that there is no endpoint folder.
    return std::make_unique<AssistantState>(AssistantState::Parts{.host = host_,
                                                                  .endpoint_dir = [dir] { return dir; },
                                                                  .on_change =
                                                                      [this](const ConnectionFacts& f) {
                                                                        std::lock_guard lock(mu_);
                                                                        last_ = f.to_json();
                                                                      },
                                                                  .runtime = rt_.handle()});
  }
  std::string last_event() {
    std::lock_guard lock(mu_);
    return last_;
  }
  // Messages are separated by line ends, so `line` must bring its own "\n"; without it the service
  // would go on waiting for the rest. A short write fails the test.
  void talk(int fd, const std::string& line) { ASSERT_EQ(::write(fd, line.data(), line.size()), ssize_t(line.size())); }

  testing::TempDir dir_;
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>(dir_.path() / "meetings");
  fs::path endpoint_ = dir_.path() / "home" / ".local" / "share" / "dravo";
  fs::path sock_ = endpoint_ / "assistant.sock";
  rt::Runtime rt_{rt::RuntimeOptions{.name = "state-rt", .worker_threads = 2}};
  std::mutex mu_;
  std::string last_;
};

TEST_F(StateTest, AccessOpensAndClosesTheServiceAndItsConnections) {
  // Capturing starts before the first apply, so the count of "opened" messages further down covers
  // the whole test.
  log::ScopedCapture logs;
  auto state = make(endpoint_);
  host_->access = false;
  ASSERT_TRUE(state->apply());
  EXPECT_FALSE(fs::exists(sock_));
  // The service was never opened at this point, and the answer must still be a complete one: an
  // off listener and an empty list.
  EXPECT_EQ(state->connections_json(), R"({"listener":{"state":"off"},"rows":[]})");

  host_->access = true;
  ASSERT_TRUE(state->apply());
  EXPECT_TRUE(fs::is_socket(sock_));
  EXPECT_TRUE(logs->contains_message("assistant connection opened"));
  ASSERT_TRUE(state->apply(config::MeetingAssistantAccess::ReadWrite));  // the running service stays
  EXPECT_EQ(logs->events_with("assistant connection opened").size(), 1u);

  // `a` will name itself and read; `b` stays silent to the end, which shows that a connection
  // without a single message is counted and closed as well.
  const int a = connect_to(sock_), b = connect_to(sock_);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  talk(
      a,
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"claude-code","version":"1"}}})"
      "\n");
  relay::testing::BlockingLines lines(a);
  EXPECT_NE(lines.next().find("\"protocolVersion\":\"2025-06-18\""), std::string::npos);
  talk(a, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"dravo_list_meetings"}})"
          "\n");
  EXPECT_NE(lines.next().find("\"isError\":false"), std::string::npos);
  // `b` is connected once its connect returns, but the service takes it in on its own thread.
  ASSERT_TRUE(
      test_support::wait_until(std::chrono::seconds(10), [&] { return state->registry()->facts().rows.size() == 2u; }));
  const auto facts = state->registry()->facts();
  ASSERT_EQ(facts.rows.size(), 2u);
  // `a` connected first yet stands at index 1: the newer connection `b` is listed before it.
  EXPECT_EQ(facts.rows[1].name, "Claude Code");
  // No waiting is needed: `ToolServer::call` marks the read before it returns the result, and that
  // answer has already arrived on `a`.
  EXPECT_TRUE(facts.rows[1].last_read);

  ASSERT_TRUE(state->apply(config::MeetingAssistantAccess::Off));
  EXPECT_TRUE(logs->contains_message("assistant connection closed"));
  relay::testing::BlockingLines other(b);
  // An empty line from `next` means the end of the stream, so each of these blocks until the
  // service has closed its side.
  EXPECT_EQ(lines.next(), "");  // both connections end
  EXPECT_EQ(other.next(), "");
  ::close(a);
  ::close(b);
  // The loop drops its listener (and its file) right after the cancellation, and the
  // connections give their numbers back.
  while (fs::exists(fs::symlink_status(sock_)) || !state->registry()->facts().rows.empty()) std::this_thread::yield();
  EXPECT_EQ(last_event(), R"({"listener":{"state":"off"},"rows":[]})");
}

TEST_F(StateTest, WithoutAHomeFolderTheServiceFailsVisibly) {
  auto state = make(std::nullopt);
  auto opened = state->apply();
  ASSERT_FALSE(opened);
  // The caller gets the same sentence that the JSON below shows under "error".
  EXPECT_EQ(opened.error(), relay::endpoint::kCannotOpen);
  EXPECT_EQ(
      state->connections_json(),
      R"({"listener":{"state":"failed","error":"Dravo can't open its assistant connection. Turn Access off and on again."},"rows":[]})");
  // Closing needs no endpoint folder, so it succeeds here and replaces the failed state with "off"
  // instead of leaving the old error.
  host_->access = false;
  ASSERT_TRUE(state->apply());
  EXPECT_EQ(state->connections_json(), R"({"listener":{"state":"off"},"rows":[]})");
}

TEST_F(StateTest, TheWipeWaitsForAWorkingCallAndNothingOpensAfterIt) {
  auto state = make(endpoint_);
  ASSERT_TRUE(state->apply());
  const int a = connect_to(sock_);
  talk(
      a,
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"x","version":"1"}}})"
      "\n");
  relay::testing::BlockingLines lines(a);
  (void)lines.next();
  // From here a tool call stops inside the host, with the gate held shared, until `release`.
  host_->hold();
  talk(a, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"dravo_list_meetings"}})"
          "\n");
  // The wipe may start only once the call is inside. Started earlier, it could close the gate
  // first, and the call would be refused instead of being waited for.
  host_->wait_entered(1);
  std::atomic<bool> wiped{false};
  std::thread wipe([&] {
    state->stop_for_wipe();
    wiped = true;
  });
  while (!state->gate()->closed.load()) std::this_thread::yield();
  // `closed` is set before the wipe asks for the exclusive lock, so seeing it true shows that the
  // wipe has begun while the held call keeps it from returning.
  EXPECT_FALSE(wiped.load());  // the call still holds the gate
  host_->release();
  wipe.join();
  ::close(a);
  // The host's access is still on, yet this apply opens nothing. It reports success, since staying
  // closed after the wipe is not a failure to open.
  ASSERT_TRUE(state->apply());
  EXPECT_TRUE(std::holds_alternative<ListenerOff>(state->registry()->facts().listener));
  while (fs::exists(fs::symlink_status(sock_))) std::this_thread::yield();
}

TEST_F(StateTest, RepairsReportWhetherTheyChanged) {
  auto state = make(endpoint_);
  const std::vector<RepairFact> one{{AssistantClientId::ClaudeDesktop, ConnectAction::Repair}};
  EXPECT_TRUE(state->set_repairs(one));
  EXPECT_FALSE(state->set_repairs(one));
  // The client is the same and just the action differs, which must count as a change too.
  EXPECT_TRUE(state->set_repairs({{AssistantClientId::ClaudeDesktop, ConnectAction::Reconnect}}));
  EXPECT_EQ(state->repairs().at(0).action, ConnectAction::Reconnect);
}

}  // namespace
}  // namespace dravo::app::assistant
