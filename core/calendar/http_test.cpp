/*
 * Runs the wait parser on a table of header values, then drives the client and the token transport
 * over real loopback sockets. The fixture plays scripted answers from a fake server, while
 * `SilentPeer` stands in for a server that accepts connections and says nothing. Each network test
 * starts its own runtime, since the sends are coroutines and the test body has to block on them.
 */
#include "core/calendar/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/runtime.h"
#include "tools/calendar_fakes/scripted_fake.h"

namespace dravo::calendar::http {
namespace {

TEST(RetryAfter, Values) {
  struct Case {
    std::vector<Header> headers;
    // Empty when the headers must give no wait, which differs from a wait of 0.
    std::optional<uint64_t> seconds;
  } cases[] = {
      {{{"Retry-After", "120"}}, 120},
      {{{"retry-after", " 120 "}}, 120},
      {{{"Retry-After", "\t+7"}}, 7},
      {{{"Retry-After", "0"}}, 0},
      {{{"Retry-After", "-1"}}, std::nullopt},
      {{{"Retry-After", "+"}}, std::nullopt},
      {{{"Retry-After", "-"}}, std::nullopt},
      {{{"Retry-After", ""}}, std::nullopt},
      {{{"Retry-After", "10s"}}, std::nullopt},
      {{{"Retry-After", "1.5"}}, std::nullopt},
      {{{"Retry-After", "++5"}}, std::nullopt},
      {{{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, std::nullopt},
      {{{"Retry-After", "18446744073709551615"}}, UINT64_MAX},
      {{{"Retry-After", "18446744073709551616"}}, std::nullopt},
      {{{"Retry-After", "1\x7F"}}, std::nullopt},
      {{{"Retry-After", "1\xC3\xA9"}}, std::nullopt},
      {{{"Retry-After", "7"}, {"Retry-After", "9"}}, 7},
      {{{"Retry-After", "x"}, {"Retry-After", "9"}}, std::nullopt},
      {{{"Content-Type", "text/plain"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = retry_after(c.headers);
    // Stops the test on a mismatch, so `*c.seconds` below is read only when it holds a value. The
    // message uses `headers[0]`, so a case needs at least one header.
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.headers[0].value;
    if (got) {
      EXPECT_EQ(got->count(), *c.seconds) << c.headers[0].value;
    }
  }
}

TEST(CalendarClient, ProductionTimeoutIsFifteenSeconds) {
  EXPECT_EQ(ClientOptions{}.timeout, std::chrono::milliseconds(15'000));
  auto c = client();
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->options().timeout, std::chrono::milliseconds(15'000));
}

// Gives each test a fresh runtime, client and fake; `send` posts one form body through a new
// transport and blocks for the result.
class TokenTransportTest : public ::testing::Test {
 protected:
  SourceResult<Response> send(std::string url) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    r.body = "grant_type=refresh_token";
    TokenTransport t(client_);
    // The lambda owns copies of the transport and request. `block_on` wraps the task's result in a
    // layer of its own, which `value()` takes off, leaving the `SourceResult` to check.
    return rt_.block_on([t, r]() -> rt::Task<SourceResult<Response>> { co_return co_await t.send(r); }).value();
  }
  rt::Runtime rt_{rt::RuntimeOptions{"calendar-http-test", 2}};
  // Two seconds instead of the default fifteen, so a stuck exchange fails sooner.
  std::shared_ptr<const Client> client_ = *client(ClientOptions{std::chrono::milliseconds(2000)});
  fakes::ScriptedFake fake_;
};

TEST_F(TokenTransportTest, ThrottlingAndServerFailuresAreOffline) {
  // The three answers are used up in the order pushed: a readable wait of 120 is passed on, a
  // missing header gives no wait, and "soon" counts as missing.
  fake_.push({429, {{"Retry-After", "120"}}, "{}"});
  fake_.push({503, {}, R"({"error":"temporarily_unavailable"})"});
  fake_.push({500, {{"Retry-After", "soon"}}, ""});
  EXPECT_EQ(send(fake_.token_url()).error(), SourceError::offline(WaitSeconds(120)));
  EXPECT_EQ(send(fake_.token_url()).error(), SourceError::offline());
  EXPECT_EQ(send(fake_.token_url()).error(), SourceError::offline());
}

TEST_F(TokenTransportTest, OtherStatusesComeBackAsAnswers) {
  fake_.push({302, {{"Location", fake_.base() + "/elsewhere"}}, ""});
  fake_.push({400, {}, R"({"error":"invalid_grant"})"});
  fake_.push({401, {}, R"({"error":"invalid_client"})"});
  for (int status : {302, 400, 401}) {
    auto got = send(fake_.token_url());
    ASSERT_TRUE(got) << status;
    EXPECT_EQ(got->status, status);
  }
  auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 3u);  // the redirect was not followed
  EXPECT_EQ(seen[0].body, "grant_type=refresh_token");
  EXPECT_EQ(seen[0].headers["content-type"], "application/x-www-form-urlencoded");
}

TEST_F(TokenTransportTest, UnparsableAddressesAndDeadPortsAreOffline) {
  EXPECT_EQ(send("not a url").error(), SourceError::offline());
  // The address is refused before the client is called, so the fake has seen nothing.
  EXPECT_TRUE(fake_.requests().empty());
  std::string dead;
  {
    // Destroyed at the end of the block, so the address kept in `dead` outlives the server behind
    // it.
    fakes::ScriptedFake gone;
    dead = gone.token_url();
  }
  EXPECT_EQ(send(dead).error(), SourceError::offline());
}

// A peer on 127.0.0.1 whose connections the kernel completes but nobody ever reads or
// answers: what a hung server looks like from the client.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which lets the kernel pick a free one; `getsockname` then writes the
    // chosen port back into `a`.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The order matters: the socket is bound before it listens, and the port is read once it is
    // bound. Without `listen` the kernel would refuse connections instead of completing them, and
    // the test would see a different failure than a timeout.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("silent peer: no socket");
    port_ = ntohs(a.sin_port);
  }
  ~SilentPeer() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/token"; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST(CalendarClient, APeerThatNeverAnswersIsOfflineOnceTheRequestLimitPasses) {
  rt::Runtime runtime{rt::RuntimeOptions{"calendar-silent-test", 2}};
  SilentPeer peer;
  auto c = *client(ClientOptions{std::chrono::milliseconds(150)});
  Request r;
  r.url = peer.url();
  // The plain client comes first, to show that the failure really is the 150 ms limit; the
  // transport below hides the kind behind `Offline`.
  auto raw =
      runtime
          .block_on([c, r]() -> rt::Task<Result<Response, dravo::http::HttpError>> { co_return co_await c->send(r); })
          .value();
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().kind, dravo::http::HttpError::Kind::Timeout);

  // The first lambda took a copy, so `r` still holds the peer's address and can be sent again.
  r.method = "POST";
  r.body = "grant_type=refresh_token";
  TokenTransport t(c);
  auto got = runtime.block_on([t, r]() -> rt::Task<SourceResult<Response>> { co_return co_await t.send(r); }).value();
  EXPECT_EQ(got.error(), SourceError::offline());
}

}  // namespace
}  // namespace dravo::calendar::http
