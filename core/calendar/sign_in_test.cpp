/*
 * Plays the browser over real loopback sockets against a running sign-in, with a scripted fake
 * standing in for the provider's token endpoint. The fixture's sign_in starts an attempt, reads
 * the state out of the authorization address as a browser would pass it on, and runs a test's
 * browser function on its own thread while finish waits on the runtime. Tests then check the pages
 * returned, the token request the fake recorded, the failure reported, the release of the port and
 * what reached the log.
 */
#include "core/calendar/sign_in.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <future>
#include <thread>

#include "core/base/log_capture.h"
#include "core/base/runtime.h"
#include "core/base/url.h"
#include "core/calendar/form.h"
#include "tools/calendar_fakes/scripted_fake.h"

namespace dravo::calendar::oauth {
namespace {

using fakes::Reply;

// Returns a blocking socket that the caller must close, or -1 when the connection is refused.
int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` and reads until the listener closes; "" when it closed unanswered.
std::string talk(uint16_t port, const std::string& request) {
  int fd = connect_to(port);
  if (fd < 0) return "<no connection>";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  // Zero means the peer closed and a negative value an error such as a reset, which can follow
  // when the listener closes with request bytes still unread. Both end the loop, so a rejected
  // request gives an empty string either way.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// No listener holds the port (connections closed by the listener may still linger).
bool port_free(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Lets the bind succeed past connections in TIME_WAIT, while a socket still listening on the
  // port makes it fail. That difference is what the function measures.
  const int reuse = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class SignInTest : public ::testing::Test {
 protected:
  // Both provider addresses point at the fake, so the exchange never leaves this machine.
  OAuthProvider google() {
    return *google::oauth_provider({"gid", "gsecret", fake_.base() + "/auth", fake_.token_url()});
  }
  OAuthProvider microsoft() {
    return *microsoft::oauth_provider({"mid", "", fake_.base() + "/auth", fake_.token_url()});
  }

  // Starts a sign-in, runs `browser` against its port and state, and finishes it.
  Result<TokenPair, SignInFailure> sign_in(const OAuthProvider& p,
                                           const std::function<void(uint16_t, const std::string& state)>& browser,
                                           ListenLimits limits = {}) {
    auto started = SignIn::start(p, client_, limits);
    EXPECT_TRUE(started);
    // Read now, because the attempt is moved into finish below and tests need both values after it
    // is gone.
    port_ = started->first.port();
    redirect_ = started->first.redirect();
    auto address = url::parse(started->second);
    std::string state;
    for (auto& [k, v] : form::decode(address->query.value_or(""))) {
      if (k == "state") state = v;
      // Kept so a test can compare it with the verifier that is sent later.
      if (k == "code_challenge") challenge_ = v;
    }
    // The listener has been bound since start, so a browser that connects before finish begins to
    // accept simply waits in the queue.
    auto done = rt_.spawn(SignIn::finish(std::move(started->first)));
    std::thread b([&] { browser(port_, state); });
    auto result = done.join().value();
    // The thread uses locals of this function by reference and must end before they do.
    b.join();
    return result;
  }

  rt::Runtime rt_{rt::RuntimeOptions{"calendar-sign-in-test", 2}};
  std::shared_ptr<const http::Client> client_ = *http::client();
  fakes::ScriptedFake fake_;
  uint16_t port_ = 0;
  std::string redirect_, challenge_;
};

const std::string kTokens =
    R"({"access_token":"at","token_type":"Bearer","expires_in":3599,"refresh_token":"rt",)"
    R"("scope":"https://www.googleapis.com/auth/calendar.events.readonly https://www.googleapis.com/auth/calendar.calendarlist.readonly"})";

TEST_F(SignInTest, TheListenerAnswersWhatIsNotDecisiveAndWaitsOn) {
  // One scripted reply is enough, since just the last request below leads to an exchange.
  fake_.push({200, {}, kTokens});
  std::vector<std::string> answers;
  auto got = sign_in(google(), [&](uint16_t port, const std::string& state) {
    answers.push_back(talk(port, get("/favicon.ico")));
    // The state does not match, so the code is refused with a page and the wait goes on.
    answers.push_back(talk(port, get("/?code=c&state=wrong")));
    // The state is right here and in the next three requests, or absent; they are turned away for
    // their form before the state is looked at.
    answers.push_back(talk(port, "POST /?code=c&state=" + state + " HTTP/1.1\r\n\r\n"));
    // The method is compared case-sensitively, so lower case is no GET.
    answers.push_back(talk(port, "get /?code=c&state=" + state + " HTTP/1.1\r\n\r\n"));
    // The header alone exceeds the 8,192-byte limit, so the head is given up before its end is
    // found.
    answers.push_back(talk(port, "GET /?code=c HTTP/1.1\r\nX: " + std::string(8'200, 'x') + "\r\n\r\n"));
    // The byte 0xff cannot occur in UTF-8, and the check covers headers as well as the target.
    answers.push_back(talk(port, "GET /?code=c&state=" + state + " HTTP/1.1\r\nX: \xff\r\n\r\n"));
    // "state" twice: the last one decides.
    answers.push_back(talk(port, get("/?state=" + state + "&code=the+code&state=nope")));
    // The mirror of the request before it: now the valid state comes last and is accepted. The
    // plus sign decodes to a space, which the token request must show.
    answers.push_back(talk(port, get("/?state=nope&code=the+code&state=" + state)));
  });
  ASSERT_TRUE(got) << to_string(got.error());
  EXPECT_EQ(got->refresh_token, "rt");
  EXPECT_EQ(got->access_token, "at");
  ASSERT_EQ(answers.size(), 8u);
  EXPECT_TRUE(answers[0].starts_with("HTTP/1.1 404 Not Found\r\n")) << answers[0];
  EXPECT_NE(answers[0].find("<p>Not found.</p>"), std::string::npos);
  EXPECT_TRUE(answers[1].starts_with("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\n"));
  // These four are closed without a byte in reply, unlike the wrong state and the unknown path,
  // which get a page.
  for (int i : {2, 3, 4, 5}) EXPECT_EQ(answers[i], "") << i;
  EXPECT_TRUE(answers[6].starts_with("HTTP/1.1 400 Bad Request"));
  EXPECT_TRUE(answers[7].starts_with("HTTP/1.1 200 OK")) << answers[7];
  EXPECT_NE(answers[7].find("Signed in. You can close this tab and go back to Dravo."), std::string::npos);
  // The code grant: the decoded code, the verifier of the challenge, the redirect as sent.
  auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 1u);
  auto fields = form::decode(seen[0].body);
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
  EXPECT_EQ(fields[1].second, "the code");
  EXPECT_EQ(fields[2].first, "code_verifier");
  // 43 characters is the unpadded base64url length of 32 random bytes.
  EXPECT_EQ(fields[2].second.size(), 43u);
  unsigned char digest[32];
  SHA256(reinterpret_cast<const unsigned char*>(fields[2].second.data()), fields[2].second.size(), digest);
  // Repeats the provider's own check: hashing the verifier from the token request must give the
  // challenge that was in the address.
  EXPECT_EQ(base64url(digest, sizeof digest), challenge_);
  EXPECT_EQ(fields[4], (std::pair<std::string, std::string>{"client_secret", "gsecret"}));
  EXPECT_EQ(fields[5], (std::pair<std::string, std::string>{"redirect_uri", redirect_}));
  EXPECT_TRUE(port_free(port_));
}

TEST_F(SignInTest, ASilentConnectionIsClosedAndNoRedirectEndsTimedOutWithThePortFree) {
  std::string silent;
  auto got = sign_in(google(),
                     [&](uint16_t port, const std::string&) {
                       int fd = connect_to(port);
                       char c;
                       // Nothing is ever sent, so recv returns 0 only when the listener closes
                       // first. That happens after the 100 ms connection limit, well inside the
                       // 800 ms allowed for the whole wait, which then runs out with no redirect.
                       silent = ::recv(fd, &c, 1, 0) == 0 ? "closed" : "answered";
                       ::close(fd);
                     },
                     {std::chrono::milliseconds(800), std::chrono::milliseconds(100)});
  EXPECT_EQ(silent, "closed");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), SignInFailure::TimedOut);
  EXPECT_TRUE(port_free(port_));
  // Without a code there is nothing to exchange, so the token endpoint is not contacted.
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(SignInTest, RedirectErrorsAndTokenAnswers) {
  struct Case {
    const char* what;
    bool google;
    std::string redirect;  // after "/?state={state}&"
    // Empty for rows that are decided by the redirect alone, before any exchange.
    std::optional<Reply> token;
    // Empty when the sign-in is expected to succeed.
    std::optional<SignInFailure> failure;
  } cases[] = {
      {"declined", true, "error=access_denied", std::nullopt, SignInFailure::Declined},
      {"declined by policy", false, "error=access_denied&error_description=AADSTS90094%3A+admin", std::nullopt,
       SignInFailure::NeedsAdmin},
      {"other error", true, "error=server_error", std::nullopt, SignInFailure::Failed},
      {"error beats code", true, "code=c&error=access_denied", std::nullopt, SignInFailure::Declined},
      {"scope short", true, "code=c",
       Reply{
           200,
           {},
           R"({"access_token":"a","token_type":"Bearer","refresh_token":"r","scope":"https://www.googleapis.com/auth/calendar.events.readonly"})"},
       SignInFailure::MissingAccess},
      {"no refresh token", true, "code=c", Reply{200, {}, R"({"access_token":"a","token_type":"Bearer"})"},
       SignInFailure::Failed},
      {"admin at the token endpoint", false, "code=c",
       Reply{400, {}, R"({"error":"invalid_grant","error_description":"AADSTS65001: consent"})"},
       SignInFailure::NeedsAdmin},
      {"html", false, "code=c", Reply{200, {}, "<html>", "text/html"}, SignInFailure::Failed},
      {"no scope is not checked", false, "code=c",
       Reply{200, {}, R"({"access_token":"a","token_type":"Bearer","refresh_token":"r"})"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Queued before the sign-in starts, so the reply is ready when the exchange asks for it.
    if (c.token) fake_.push(*c.token);
    auto got = sign_in(c.google ? google() : microsoft(), [&](uint16_t port, const std::string& state) {
      (void)talk(port, get("/?state=" + state + "&" + c.redirect));
    });
    if (c.failure) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), *c.failure) << c.what;
    } else {
      EXPECT_TRUE(got) << c.what;
    }
  }
}

TEST_F(SignInTest, RedirectAddressesAndNothingSecretInTheLog) {
  // Must exist before the first attempt, so that lines logged from here on are captured.
  log::ScopedCapture capture;
  fake_.push({200, {}, kTokens});
  std::string address_seen;
  auto started = SignIn::start(google(), client_);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->first.redirect(), "http://127.0.0.1:" + std::to_string(started->first.port()));
  auto ms = SignIn::start(microsoft(), client_);
  EXPECT_EQ(ms->first.redirect(), "http://localhost:" + std::to_string(ms->first.port()));
  auto got = sign_in(google(), [&](uint16_t port, const std::string& state) {
    // Holds the state, which must not turn up in the log.
    address_seen = state;
    (void)talk(port, get("/?code=secret-code&state=" + state));
  });
  ASSERT_TRUE(got);
  EXPECT_TRUE(capture->contains_message("calendar signed in"));
  // The refresh token is searched for with its quotes, because the bare letters also occur in
  // ordinary words such as "port" and would match by accident.
  for (const std::string& secret : {std::string("secret-code"), address_seen, std::string("\"rt\""),
                                    std::string("code_challenge"), std::to_string(port_)})
    EXPECT_FALSE(capture->any_line_contains(secret)) << secret;
}

}  // namespace
}  // namespace dravo::calendar::oauth
