/*
 * Runs the HTTP client against a local fake server and checks what comes back, both from the call
 * and from the requests the fake recorded. A test may push a behaviour, which has to happen before
 * the send it is meant for, then calls the fixture's blocking send and inspects the Result.
 * Connection counts depend on state kept between exchanges, so the order of sends within a test
 * matters. The loopback host check at the end is a plain table test and needs neither runtime nor
 * server.
 */
#include "core/http/http.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/base/runtime.h"
#include "tools/llm_fakes/llm_fake.h"

namespace dravo::http {
namespace {

using fakes::Behaviour;

// GoogleTest builds a new fixture for each test, so recorded requests, pushed behaviours and
// connection counts start afresh.
class HttpTest : public ::testing::Test {
 protected:
  // Turns the asynchronous send into a blocking call. Each call creates a new Client, so anything
  // two calls share, such as a connection, lives outside the Client object.
  Result<Response, HttpError> send(Request r) {
    auto client = Client::create();
    return rt_
        .block_on([c = *client, r = std::move(r)]() -> rt::Task<Result<Response, HttpError>> {
          // The lambda is not mutable, so the captured r is const and send receives a copy of it.
          auto sent = c->send(r);
          co_return co_await std::move(sent);
        })
        .value();
  }
  Request post(std::string path = "/v1/chat/completions") {
    Request r;
    r.method = "POST";
    r.url = fake_.base() + path;
    r.body = R"({"model":"m"})";
    r.headers = {{"content-type", "application/json"}};
    return r;
  }
  // Members are destroyed in reverse order: the fake goes first, the runtime after it.
  rt::Runtime rt_{rt::RuntimeOptions{"http-test", 2}};
  fakes::LlmFake fake_;
};

TEST_F(HttpTest, PostsAndReadsTheAnswer) {
  auto got = send(post());
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->content_type(), "application/json");
  EXPECT_NE(got->body.find("Cleaned by the fake."), std::string::npos);
  auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"model":"m"})");
  // libcurl can add an Expect header to a POST by itself and then wait for the server's go-ahead
  // before sending the body; none may reach the server.
  EXPECT_EQ(seen[0].headers.count("expect"), 0u);
}

TEST_F(HttpTest, NeverFollowsARedirect) {
  fake_.push(Behaviour::Redirect);
  auto got = send(post());
  ASSERT_TRUE(got);
  // The 302 arrives as a successful Result, not as an HttpError.
  EXPECT_EQ(got->status, 302);
  for (const auto& r : fake_.requests()) EXPECT_NE(r.path, "/elsewhere");
}

TEST_F(HttpTest, TransportFailuresAreClassified) {
  fake_.push(Behaviour::CutShort);
  auto cut = send(post());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, HttpError::Kind::Transport);

  fake_.push(Behaviour::Trickle);
  Request slow = post();
  slow.timeout = std::chrono::milliseconds(200);
  auto timed = send(slow);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().kind, HttpError::Kind::Timeout);

  // Nothing is expected to listen on port 1, so the failure comes while connecting, before any
  // request is sent.
  Request nowhere;
  nowhere.url = "http://127.0.0.1:1/";
  auto refused = send(nowhere);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Connect);
}

TEST_F(HttpTest, BodyLimitRefusesAnnouncedAndStreamedBodies) {
  fake_.route_get("/big", 200, std::string(5000, 'x'));
  Request announced;
  announced.url = fake_.base() + "/big";
  // The 5000-byte body exceeds this limit of 1000.
  announced.max_body = 1000;
  auto a = send(announced);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, HttpError::Kind::BodyTooLarge);

  fake_.push(Behaviour::Trickle);  // chunked: no length announced
  Request streamed = post();
  // With no length to check up front, the limit can only trip while received bytes are counted,
  // here past the third.
  streamed.max_body = 3;
  auto s = send(streamed);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, HttpError::Kind::BodyTooLarge);
}

TEST_F(HttpTest, RefusesHeaderValuesThatWouldSplitTheHeader) {
  Request r = post();
  // CR LF would end the authorization line and make the rest a header of its own. The request must
  // fail before anything is sent, and the error text must not quote the value.
  r.headers.push_back({"authorization", "Bearer a\r\nx-evil: 1"});
  auto got = send(r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, HttpError::Kind::InvalidRequest);
  EXPECT_EQ(got.error().message.find("x-evil"), std::string::npos);
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(HttpTest, ADroppedAwaitRemovesItsTransfer) {
  fake_.push(Behaviour::Trickle);
  auto client = Client::create();
  auto raced = rt_.block_on([c = *client, r = post()]() -> rt::Task<bool> {
    auto sent = c->send(r);
    // The request has no time limit of its own, so the 100 ms timer ends the wait and drops the
    // task in mid-transfer. An empty result means the timer won.
    auto result = co_await rt::timeout(std::chrono::milliseconds(100), std::move(sent));
    co_return result.has_value();
  });
  ASSERT_TRUE(raced.has_value());
  EXPECT_FALSE(*raced);
  // The engine still serves the next transfer.
  auto next = send(post());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST_F(HttpTest, TwoCallsShareOneConnection) {
  ASSERT_TRUE(send(post()));
  ASSERT_TRUE(send(post()));
  EXPECT_EQ(fake_.requests().size(), 2u);
  // The two sends used separate Client objects, so one connection shows that reuse does not depend
  // on keeping a Client.
  EXPECT_EQ(fake_.connections(), 1u);
}

TEST_F(HttpTest, LoopbackNeverGoesThroughAProxy) {
  fakes::LlmFake proxy;
  const std::string address = proxy.base();
  for (const char* var : {"http_proxy", "https_proxy", "ALL_PROXY", "HTTP_PROXY"}) setenv(var, address.c_str(), 1);
  auto got = send(post());
  // Unset before the first assertion, because a failing ASSERT returns at once and would leave the
  // variables to later tests in this process.
  for (const char* var : {"http_proxy", "https_proxy", "ALL_PROXY", "HTTP_PROXY"}) unsetenv(var);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->status, 200);
  EXPECT_TRUE(proxy.requests().empty());
  EXPECT_EQ(fake_.requests().size(), 1u);
}

// A numeric loopback address is driven on the awaiting task's thread, a host name on
// the engine's thread: both give the same answers and failures, and each keeps its
// connection from one exchange to the next.
TEST_F(HttpTest, BothDriversAnswerAlike) {
  const std::string port = std::to_string(fake_.port());
  for (const std::string& base : {"http://127.0.0.1:" + port, "http://localhost:" + port}) {
    // The second pass again expects a connection count of 1, so the fake has to start each pass
    // from zero.
    fake_.clear();
    Request ok = post();
    ok.url = base + "/v1/chat/completions";
    auto got = send(ok);
    ASSERT_TRUE(got) << base << ": " << got.error().to_string();
    EXPECT_EQ(got->status, 200) << base;
    EXPECT_NE(got->body.find("Cleaned by the fake."), std::string::npos) << base;
    ASSERT_TRUE(send(ok)) << base;
    // Counted before the capped and timed-out exchanges below: an HTTP/1 connection abandoned in
    // mid-body cannot be reused.
    EXPECT_EQ(fake_.connections(), 1u) << base;

    fake_.push(Behaviour::Redirect);
    auto moved = send(ok);
    ASSERT_TRUE(moved) << base;
    EXPECT_EQ(moved->status, 302) << base;

    fake_.push(Behaviour::Huge);
    Request capped = ok;
    capped.max_body = 1000;
    auto big = send(capped);
    ASSERT_FALSE(big) << base;
    EXPECT_EQ(big.error().kind, HttpError::Kind::BodyTooLarge) << base;

    fake_.push(Behaviour::Trickle);
    Request slow = ok;
    slow.timeout = std::chrono::milliseconds(200);
    auto timed = send(slow);
    ASSERT_FALSE(timed) << base;
    EXPECT_EQ(timed.error().kind, HttpError::Kind::Timeout) << base;
  }
}

// A streamed body reaches the sink chunk by chunk with the head; the sink can stop it,
// and the body limit still counts it.
TEST_F(HttpTest, AStreamedBodyGoesToItsSink) {
  // 200010 bytes in all; the distinct digits at the front reveal a lost or misplaced start, which
  // a run of equal characters would hide.
  const std::string body = "0123456789" + std::string(200000, 'x');
  fake_.route_get("/archive", 200, body);
  struct Seen {
    std::string got;
    size_t calls = 0;
    uint16_t status = 0;
    std::string length;
  };
  // Shared ownership is needed because the sink is copied along with its Request; every copy
  // writes to the same record.
  auto seen = std::make_shared<Seen>();
  Request r;
  r.url = fake_.base() + "/archive";
  r.on_body = [seen](const Response& head, std::string_view chunk) {
    seen->got.append(chunk);
    ++seen->calls;
    seen->status = head.status;
    if (const std::string* len = head.header("content-length")) seen->length = *len;
    return true;
  };
  auto got = send(r);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->status, 200);
  EXPECT_TRUE(got->body.empty());
  EXPECT_EQ(seen->got, body);
  // How the body is split into chunks is not fixed, so only a lower bound is checked.
  EXPECT_GE(seen->calls, 1u);
  EXPECT_EQ(seen->status, 200);
  EXPECT_EQ(seen->length, std::to_string(body.size()));

  Request refused = r;
  refused.on_body = [](const Response&, std::string_view) { return false; };
  auto stopped = send(refused);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "the response body was refused by its reader");

  Request capped = r;
  capped.max_body = 1000;
  // This sink accepts every chunk, so only the 1000-byte limit can end the transfer.
  capped.on_body = [](const Response&, std::string_view) { return true; };
  auto big = send(capped);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, HttpError::Kind::BodyTooLarge);
}

TEST(Loopback, Hosts) {
  struct Case {
    const char* url;
    bool loopback;
  };
  // The name matches in any letter case, but not with a trailing dot. 0x7f.1 is a two-part IPv4
  // form: 0x7f is 127 and the last part fills the remaining 24 bits, giving 127.0.0.1.
  const Case cases[] = {
      {"http://LOCALHOST:1234", true},      {"http://127.8.9.10", true}, {"http://[::1]:8080", true},
      {"http://[::ffff:127.0.0.1]/", true}, {"http://0x7f.1/", true},    {"http://0.0.0.0", false},
      {"http://localhost.", false},         {"http://[::2]", false},     {"not a url", false},
      {"http://10.1.2.3:8080", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_loopback_url(c.url), c.loopback) << c.url;
}

}  // namespace
}  // namespace dravo::http
