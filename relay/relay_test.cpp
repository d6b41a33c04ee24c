/*
 * Checks the relay from both ends: what the assistant reads back, and what a scripted application
 * receives. The RelayLines tests call the line helpers directly; the RelayTest ones start run_with
 * on a thread of its own through RelayRun, feed it with send() and read its output with blocking
 * next_line() calls. Whether a FakeApp is alive on the fixture's folder decides if the relay is
 * connected or away, so the moment a test creates or destroys it is part of the scenario. Expected
 * lines are generally compared as whole strings, so key order, spacing and the final line feed
 * count.
 */
#include "relay/relay.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "core/base/runtime_test_support.h"
#include "relay/cache.h"
#include "relay/relay_test_support.h"

namespace dravo::relay {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeApp;
using testing::RelayRun;

const std::string kInit =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
    "\n";
const std::string kInitialized = "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n";
// The result differs from the relay's built-in initialize answer, so a test can tell which side
// answered.
const std::string kAppInitAnswer = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"from\":\"app\"}}\n";

// Doubled braces are fmt's escape for one literal brace: request(5, "ping") gives
// {"jsonrpc":"2.0","id":5,"method":"ping"} and a line feed.
std::string request(int id, std::string_view method) {
  return fmt::format("{{\"jsonrpc\":\"2.0\",\"id\":{},\"method\":\"{}\"}}\n", id, method);
}
std::string answer(int id, std::string_view text) {
  return fmt::format("{{\"jsonrpc\":\"2.0\",\"id\":{},\"result\":{{\"text\":\"{}\"}}}}\n", id, text);
}

// The fake application's answers: initialize, and each tools/call by id, except the
// ids it keeps silent about.
FakeApp::Script answering(std::vector<int> silent = {}) {
  // The list is captured by value because FakeApp keeps calling the script long after this
  // function has returned.
  return [silent](const std::string& line) -> std::vector<std::string> {
    const Message m = Message::parse(line);
    // Notifications and blank lines get no answer, though FakeApp still records them for
    // wait_for_lines().
    if (m.kind != Message::Kind::Request) return {};
    if (m.method == "initialize") return {kAppInitAnswer};
    // Requests sent to this script need an unsigned integer id, since the conversion is
    // dereferenced unchecked.
    const int id = static_cast<int>(*m.id.as_u64());
    for (int s : silent)
      if (s == id) return {};
    return {answer(id, "from app")};
  };
}

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array. The short path also
    // matters: the endpoint's socket lies below it, and a Unix socket path has to fit in sun_path
    // (108 bytes on Linux).
    char tmpl[] = "/tmp/dravo-relay-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Only the name is set here; the folder is not created, so a relay started without a FakeApp
    // finds no endpoint at all.
    dir_ = root_ / ".local" / "share" / "dravo";
  }
  void TearDown() override { fs::remove_all(root_); }
  // Retrying every 5 ms lets a relay find a newly started app quickly, while the 60 s hold keeps a
  // waiting request from expiring before the test starts that app. Tests of the expiry itself pass
  // a short hold.
  RelayOptions quick(std::chrono::milliseconds hold = 60s) {
    return RelayOptions{.retry = 5ms, .hold = hold, .replay = 5s, .drain = 2s};
  }
  fs::path root_, dir_;
};

TEST(RelayLines, MessagesAreClassifiedByMethodAndId) {
  using K = Message::Kind;
  // A null id or method counts as absent: {"id":null,"method":"x"} is a Notification, and a null
  // method beside an id leaves a Response. A repeated id or method, a method that is not a string,
  // or text after the object makes the line Other. Surrounding white space is accepted, even a
  // form feed, which JSON itself does not allow.
  const struct {
    const char* line;
    K kind;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", K::Request},
      {" \t\f\r{\"id\":\"a\",\"method\":\"x\"}\r\n", K::Request},
      {R"({"id":null,"method":"x"})", K::Notification},
      {R"({"method":"notifications/initialized"})", K::Notification},
      {R"({"id":3,"result":{}})", K::Response},
      {R"({"id":3,"method":null,"error":{}})", K::Response},
      {"\n", K::Other},
      {"", K::Other},
      {"[1]", K::Other},
      {"{\"id\":1,", K::Other},
      {R"({"id":1,"method":"a","method":"b"})", K::Other},
      {R"({"id":1,"id":2,"method":"a"})", K::Other},
      {R"({"id":1,"method":5})", K::Other},
      {R"({"id":1,"method":"a"} {})", K::Other},
      {R"({"jsonrpc":"2.0"})", K::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(Message::parse(c.line).kind, c.kind) << c.line;
  // Ids compare as written: 1 and 1.0 differ.
  EXPECT_FALSE(Message::parse(R"({"id":1,"result":0})").id == Message::parse(R"({"id":1.0,"result":0})").id);
  // Equality ignores which kind of message the id came from, which is what pairing a response with
  // its request needs.
  EXPECT_TRUE(Message::parse(R"({"id":"x","result":0})").id == Message::parse(R"({"id":"x","method":"m"})").id);
}

TEST(RelayLines, TheOwnAnswersAreCompactWithSortedKeys) {
  EXPECT_EQ(closed(json::Value(7)),
            "{\"error\":{\"code\":-32000,\"message\":\"Dravo is not running, or assistant access is off. Open Dravo, "
            "then try again.\"},\"id\":7,\"jsonrpc\":\"2.0\"}\n");
  EXPECT_EQ(own_answer(json::Value("a"), json::Value::object()), "{\"id\":\"a\",\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(RelayLines, TheHandshakeKeepsTheLatestOpening) {
  Handshake h;
  const std::string second = R"({"id":2,"method":"initialize","params":{}})"
                             "\n";
  // The second initialize replaces the first, tools/list leaves no trace, and the notification is
  // kept beside the initialize, not in place of it.
  for (const std::string& line : {kInit, second, request(3, "tools/list"), kInitialized})
    h.note(Message::parse(line), line);
  ASSERT_TRUE(h.initialize);
  EXPECT_EQ(h.initialize->second, second);
  EXPECT_EQ(h.initialize->first, json::Value(2));
  EXPECT_EQ(h.initialized, kInitialized);
}

TEST_F(RelayTest, WhileAwayTheRelayAnswersFromItsOwnDocument) {
  RelayRun relay(quick(), dir_);
  relay.send(kInit);
  const std::string init = relay.next_line();
  EXPECT_EQ(init, own_answer(json::Value(1), cache::initialize_result(std::string("2025-06-18"))));
  // No line comes back for this; the next one read is already the answer to request 2.
  relay.send(kInitialized);  // dropped while away
  relay.send(request(2, "tools/list"));
  EXPECT_EQ(relay.next_line(), own_answer(json::Value(2), *cache::list_result("tools/list")));
  relay.send("\n");  // a blank line is dropped
  relay.send(request(3, "ping"));
  EXPECT_EQ(relay.next_line(), "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  relay.send(request(7, "server/discover"));
  EXPECT_EQ(relay.next_line(), closed(json::Value(7)));
  relay.send(request(4, "prompts/list"));
  EXPECT_EQ(relay.next_line(), "{\"id\":4,\"jsonrpc\":\"2.0\",\"result\":{\"prompts\":[]}}\n");
  relay.end_input();
  // RelayRun closes its end of the output once run_with has returned, so the empty string means
  // the relay ended without writing anything more.
  EXPECT_EQ(relay.next_line(), "");
  // exit_code() takes the value out of a future, so it can be called only once per run.
  EXPECT_EQ(relay.exit_code(), 0);
}

TEST_F(RelayTest, HeldCallsGetTheErrorAfterTheHoldAndLaterOnesAtOnce) {
  RelayRun relay(quick(40ms), dir_);
  relay.send(request(5, "tools/call"));
  relay.send(request(6, "tools/call"));
  EXPECT_EQ(relay.next_line(), closed(json::Value(5)));
  EXPECT_EQ(relay.next_line(), closed(json::Value(6)));
  // Both errors have been read by now, so the hold has already run out when this request is sent.
  relay.send(request(8, "tools/call"));
  EXPECT_EQ(relay.next_line(), closed(json::Value(8)));
  relay.end_input();
  EXPECT_EQ(relay.exit_code(), 0);
}

TEST_F(RelayTest, AnAppStartingDuringTheHoldGetsTheHandshakeThenTheHeldCall) {
  RelayRun relay(quick(), dir_);
  relay.send(kInit);
  EXPECT_NE(relay.next_line().find("\"protocolVersion\":\"2025-06-18\""), std::string::npos);
  relay.send(kInitialized);
  // A request split over two writes arrives whole.
  const std::string call = request(5, "tools/call");
  // The first ten bytes are {"jsonrpc" with no line feed, so the relay has to keep the fragment
  // until the rest arrives.
  relay.send(call.substr(0, 10));
  relay.send(call.substr(10));
  FakeApp app(dir_, answering());
  ASSERT_TRUE(app.ok());
  // The app's answer to the replayed initialize never reaches the assistant.
  EXPECT_EQ(relay.next_line(), answer(5, "from app"));
  // The order is the point: both handshake lines must reach the new connection before the held
  // call does.
  EXPECT_EQ(app.wait_for_lines(3), (std::vector<std::string>{kInit, kInitialized, call}));
  // Connected, everything is forwarded: a blank line too, and the app's own lines.
  relay.send("\n");
  relay.send(request(9, "resources/read"));
  EXPECT_EQ(relay.next_line(), answer(9, "from app"));
  EXPECT_EQ(app.wait_for_lines(5)[3], "\n");
  relay.end_input();
  EXPECT_EQ(relay.exit_code(), 0);
}

TEST_F(RelayTest, AnAppThatQuitsMidCallGivesTheErrorThenTheRelayReconnects) {
  // Held by pointer so that the app can be destroyed in the middle of the test; it stays silent on
  // id 9 to leave that call open.
  auto app = std::make_unique<FakeApp>(dir_, answering({9}));
  ASSERT_TRUE(app->ok());
  RelayRun relay(quick(), dir_);
  relay.send(kInit);
  EXPECT_EQ(relay.next_line(), kAppInitAnswer);  // forwarded from the app, not answered by the relay
  relay.send(kInitialized);
  relay.send(request(9, "tools/call"));
  // Without this wait the app could quit before call 9 reached it, and the relay would then hold
  // the call instead of closing it with the error.
  app->wait_for_lines(3);
  app.reset();  // quits with call 9 in flight
  EXPECT_EQ(relay.next_line(), closed(json::Value(9)));
  relay.send(request(10, "tools/call"));  // held until the app is back
  FakeApp back(dir_, answering());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(relay.next_line(), answer(10, "from app"));
  // A new FakeApp starts with an empty record, so these are exactly the lines of the second
  // connection. Call 9 is not among them: it was closed with an error and is not sent again.
  EXPECT_EQ(back.wait_for_lines(3), (std::vector<std::string>{kInit, kInitialized, request(10, "tools/call")}));
  relay.end_input();
  EXPECT_EQ(relay.exit_code(), 0);
}

TEST_F(RelayTest, OneAnswerTakesOutEveryEqualIdAndTheLostAppClosesTheRestInOrder) {
  // Only request 11 is answered: with an answer to 9 first.
  auto app = std::make_unique<FakeApp>(dir_, [](const std::string& line) -> std::vector<std::string> {
    const Message m = Message::parse(line);
    if (m.kind == Message::Kind::Request && m.id == json::Value(11)) return {answer(9, "once"), answer(11, "from app")};
    return {};
  });
  ASSERT_TRUE(app->ok());
  RelayRun relay(quick(), dir_);
  // In flight are 9, 12, 9, 10, 11. The single answer to 9 removes both 9s and the answer to 11
  // removes that one, leaving 12 and 10, which are closed in the order sent, not by number.
  for (int id : {9, 12, 9, 10, 11}) relay.send(request(id, "tools/call"));
  EXPECT_EQ(relay.next_line(), answer(9, "once"));
  EXPECT_EQ(relay.next_line(), answer(11, "from app"));
  app.reset();
  EXPECT_EQ(relay.next_line(), closed(json::Value(12)));
  EXPECT_EQ(relay.next_line(), closed(json::Value(10)));
  relay.end_input();
  // The end of the output here proves that the second 9 got no error of its own.
  EXPECT_EQ(relay.next_line(), "");
  EXPECT_EQ(relay.exit_code(), 0);
}

// An assistant that writes its opening and a burst of requests in one write: every
// line is already buffered when the relay reads it, and the relay's threads have small
// stacks, so reading that nested a frame per buffered line would overflow.
TEST_F(RelayTest, AHundredThousandPipelinedRequestsInOneWriteAreAnsweredInOrder) {
  constexpr int kBurst = 100'000;
  test_support::SmallThreadStacks small(test_support::kSmallStack);
  FakeApp app(dir_, answering());
  ASSERT_TRUE(app.ok());
  RelayRun relay(quick(), dir_);
  std::string burst = kInit;
  // Ids run from 2 to 100001, because kInit already uses 1; the burst comes to about 4.5 MB.
  for (int id = 2; id <= kBurst + 1; ++id) burst += request(id, "ping");
  // The write blocks once the socket buffers are full, so it needs its own thread while this one
  // reads the answers; on a single thread both sides could wait for each other forever. The burst
  // is captured by reference and must live until the join.
  std::thread writer([&] { relay.send(burst); });
  EXPECT_EQ(relay.next_line(), kAppInitAnswer);
  int answered = 0;
  for (int id = 2; id <= kBurst + 1; ++id, ++answered) {
    const std::string line = relay.next_line();
    if (line != answer(id, "from app")) {
      ADD_FAILURE() << "answer " << answered << " of " << kBurst << ": " << line;
      // Stops at the first wrong line, since after a lost or swapped answer the following ones
      // would fail as well.
      break;
    }
  }
  EXPECT_EQ(answered, kBurst);
  writer.join();
  relay.end_input();
  EXPECT_EQ(relay.exit_code(), 0);
}

TEST_F(RelayTest, TheEndOfInputShutsTheRequestsAndTheLastAnswersStillArrive) {
  // The app answers only once the requests ended, as a server finishing its calls does.
  FakeApp app(dir_, answering({11}), {answer(11, "finished late")});
  ASSERT_TRUE(app.ok());
  RelayRun relay(quick(), dir_);
  relay.send(request(11, "tools/call"));
  // Makes sure the call has reached the app before the input ends, so that its answer is really
  // outstanding.
  app.wait_for_lines(1);
  relay.end_input();
  // Returns once the app has read the end of its requests, which shows that the relay passes the
  // end of input on while still reading from the connection. The farewell line must then arrive
  // within the 2 s drain.
  app.wait_for_end_of_requests();
  EXPECT_EQ(relay.next_line(), answer(11, "finished late"));
  EXPECT_EQ(relay.next_line(), "");
  EXPECT_EQ(relay.exit_code(), 0);
}

TEST_F(RelayTest, WithoutAHomeFolderTheRelayEndsWithTheAwaySentence) {
  // With no folder there is nothing to reconnect to, so the relay reports on standard error and
  // exits with 1 instead of waiting as it does while the app is away.
  RelayRun relay(quick(), std::nullopt);
  EXPECT_EQ(relay.next_error_line(), std::string(kAwaySentence) + "\n");
  EXPECT_EQ(relay.exit_code(), 1);
}

TEST_F(RelayTest, AListenerOfAnotherUserEndsTheRelay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // mkdtemp creates the root with mode 0700, so it is opened for user 65534 to pass through, and
  // the endpoint folder is handed to that user so it can create the socket there.
  fs::create_directories(dir_);
  ::chmod(root_.c_str(), 0755);
  ::chown(dir_.c_str(), 65534, 65534);
  testing::OtherUserListener theirs(dir_ / endpoint::kSocketName);
  // The listener's constructor waits for its child to report over a pipe, so this is already
  // settled before the relay starts.
  ASSERT_TRUE(theirs.listening());
  RelayRun relay(quick(), dir_);
  // A listener owned by someone else is final: the relay ends with an error instead of retrying as
  // if the app were away.
  EXPECT_EQ(relay.next_error_line(), std::string(endpoint::kOtherUser) + "\n");
  EXPECT_EQ(relay.exit_code(), 1);
}

}  // namespace
}  // namespace dravo::relay
