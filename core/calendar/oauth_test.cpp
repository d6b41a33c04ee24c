/*
 * Checks the provider descriptions, the exact bytes of the sign-in and token forms, and how token
 * answers are classified. The first tests call the pure functions directly and need no server. The
 * RefreshTest cases send real requests through OAuthClient to a scripted fake, so they cover the
 * transport and judge together, and they capture the log to see what is written and what is kept
 * out.
 */
#include "core/calendar/oauth.h"

#include <gtest/gtest.h>

#include "core/base/log_capture.h"
#include "core/base/runtime.h"
#include "tools/calendar_fakes/scripted_fake.h"

namespace dravo::calendar::oauth {
namespace {

using fakes::Reply;

TEST(IsAdminBlock, Codes) {
  EXPECT_TRUE(is_admin_block("AADSTS65001", std::nullopt));
  EXPECT_TRUE(is_admin_block("AADSTS90095", std::nullopt));
  EXPECT_TRUE(is_admin_block("admin_policy_enforced", std::nullopt));
  // In the description the code may stand inside longer text; in the error member it must be the
  // whole value.
  EXPECT_TRUE(is_admin_block("invalid_grant", "AADSTS90094: The grant requires admin permission."));
  EXPECT_FALSE(is_admin_block("aadsts65001", std::nullopt));
  EXPECT_FALSE(is_admin_block("invalid_grant", "aadsts65001"));
  EXPECT_FALSE(is_admin_block("invalid_grant", std::nullopt));
}

TEST(Providers, BlankCredentialsGiveNone) {
  EXPECT_FALSE(google::oauth_provider({" ", "secret", "", ""}));
  // A blank secret is enough to refuse Google, while Microsoft below is accepted with none.
  EXPECT_FALSE(google::oauth_provider({"id", " \t", "", ""}));
  EXPECT_FALSE(microsoft::oauth_provider({"  ", "", "", ""}));
  auto g = google::oauth_provider({" id ", " secret ", "", ""});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->client_id, "id");
  EXPECT_EQ(g->client_secret, "secret");
  EXPECT_EQ(g->token_url, "https://oauth2.googleapis.com/token");
  auto m = microsoft::oauth_provider({"mid", "", "", ""});
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->client_secret);
  // An empty list here is what switches off the scope check for Microsoft in judge.
  EXPECT_TRUE(m->required_scopes.empty());
  EXPECT_EQ(m->redirect_host, "localhost");
}

TEST(AuthorizationRequest, AddressAndExchangeForm) {
  auto g = *google::oauth_provider({"gid", "gs", "", ""});
  auto redirect = redirect_uri(g, 5555);
  EXPECT_EQ(redirect, "http://127.0.0.1:5555");
  // The order of the parameters is part of the expectation. The space between the two scopes shows
  // as "+", and the provider's own parameters come last.
  EXPECT_EQ(authorization_url(g, redirect, "st", "ch"),
            "https://accounts.google.com/o/oauth2/v2/auth?response_type=code&client_id=gid&state=st"
            "&code_challenge=ch&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555"
            "&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar.events.readonly+https%3A%2F%2F"
            "www.googleapis.com%2Fauth%2Fcalendar.calendarlist.readonly&access_type=offline&prompt=consent");
  auto m = *microsoft::oauth_provider({"mid", "", "", ""});
  // The port is written even when it is 80, the default for http.
  EXPECT_EQ(redirect_uri(m, 80), "http://localhost:80");
  EXPECT_TRUE(authorization_url(m, "r", "s", "c").ends_with("&prompt=select_account"));
  // The plus sign in the code must be sent as %2B, because a bare "+" in a form would be read back
  // as a space. The secret stands between client_id and redirect_uri.
  EXPECT_EQ(code_exchange_request(g, "c+1", "v", redirect).body,
            "grant_type=authorization_code&code=c%2B1&code_verifier=v&client_id=gid&client_secret=gs"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555");
  // Without a secret the field disappears entirely and is not sent empty.
  EXPECT_EQ(code_exchange_request(m, "c", "v", "r").body,
            "grant_type=authorization_code&code=c&code_verifier=v&client_id=mid&redirect_uri=r");
}

class RefreshTest : public ::testing::Test {
 protected:
  // OAuthClient keeps a reference to p. Passing a temporary such as google() works because it
  // lives until the full call expression ends, and block_on has finished the task by then. The
  // client c is captured by reference for the same reason.
  SourceResult<Tokens> refresh(const OAuthProvider& p, std::string token = "rt-1") {
    OAuthClient c(client_, p);
    return rt_.block_on([&c, token]() -> rt::Task<SourceResult<Tokens>> { co_return co_await c.refresh(token); })
        .value();
  }
  // Only the token address points at the fake. The authorisation address keeps its default, which
  // still has to parse for a refresh to start.
  OAuthProvider google() { return *google::oauth_provider({"gid", "gsecret", "", fake_.token_url()}); }
  OAuthProvider microsoft() { return *microsoft::oauth_provider({"mid", "", "", fake_.token_url()}); }

  rt::Runtime rt_{rt::RuntimeOptions{"calendar-oauth-test", 2}};
  std::shared_ptr<const http::Client> client_ = *http::client();
  fakes::ScriptedFake fake_;
};

TEST_F(RefreshTest, SendsTheFormInOrderAndReadsTheTokens) {
  // Must exist before the first refresh, so that both log events are captured.
  log::ScopedCapture logs;
  // The content type has capitals and a parameter, and the two scopes come in the reverse of the
  // order requested; neither may matter.
  fake_.push({200,
              {},
              R"({"access_token":"at","token_type":"Bearer","expires_in":3599,
               "refresh_token":"rt-2","scope":"https://www.googleapis.com/auth/calendar.calendarlist.readonly https://www.googleapis.com/auth/calendar.events.readonly"})",
              "Application/JSON; charset=utf-8"});
  auto got = refresh(google(), "r t&1");
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->access_token, "at");
  EXPECT_EQ(got->refresh_token, "rt-2");
  auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/token");
  // "r t&1" becomes r+t%261: the space turns into "+", and the ampersand is escaped so that it
  // does not start a new field.
  EXPECT_EQ(seen[0].body, "grant_type=refresh_token&refresh_token=r+t%261&client_id=gid&client_secret=gsecret");
  EXPECT_EQ(seen[0].headers["accept"], "application/json");
  EXPECT_EQ(seen[0].headers["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].headers.count("authorization"), 0u);

  // Microsoft: a public client sends no secret; a token without rotation logs rotated=false.
  fake_.push({200, {}, R"({"access_token":"m","token_type":"Bearer","scope":"Calendars.Read"})"});
  auto ms = refresh(microsoft());
  ASSERT_TRUE(ms);
  EXPECT_FALSE(ms->refresh_token);
  EXPECT_EQ(fake_.requests()[1].body, "grant_type=refresh_token&refresh_token=rt-1&client_id=mid");
  auto done = logs->events_with("calendar token refreshed");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].target, "dravo_core::calendar::oauth");
  EXPECT_EQ(done[0].field("rotated"), "true");
  EXPECT_EQ(done[1].field("rotated"), "false");
  // rt-1 was sent by the Microsoft refresh and gsecret by the Google one, so both had a chance to
  // reach the log.
  EXPECT_FALSE(logs->any_line_contains("rt-1"));
  EXPECT_FALSE(logs->any_line_contains("gsecret"));
}

TEST_F(RefreshTest, FailuresAreClassified) {
  log::ScopedCapture logs;
  // The closing brace is left off so that each case can append members before ending the object.
  const std::string tok = R"({"access_token":"at","token_type":"Bearer")";
  // The google flag picks the provider, which matters for the scope cases. The 503 body holds an
  // error member that judge would turn into Auth; Offline is expected, so the status has to be
  // handled before judge sees it. The redirect is not followed, and its empty body makes it
  // Malformed.
  struct Case {
    const char* what;
    Reply reply;
    bool google;
    SourceError error;
  } cases[] = {
      {"invalid_grant", {400, {}, R"({"error":"invalid_grant"})"}, true, SourceError::auth()},
      {"invalid_client", {401, {}, R"({"error":"invalid_client"})"}, true, SourceError::auth()},
      {"admin block",
       {400, {}, R"({"error":"invalid_grant","error_description":"AADSTS65001: consent"})"},
       false,
       SourceError::needs_admin()},
      {"html error", {400, {}, "<html>no</html>", "text/html"}, true, SourceError::malformed()},
      {"empty error", {400, {}, ""}, true, SourceError::malformed()},
      {"error without error", {400, {}, R"({"message":"x"})"}, true, SourceError::malformed()},
      {"200 html", {200, {}, tok + "}", "text/html"}, true, SourceError::malformed()},
      {"200 empty", {200, {}, ""}, true, SourceError::malformed()},
      {"no token type", {200, {}, R"({"access_token":"at"})"}, true, SourceError::malformed()},
      {"duplicate member", {200, {}, tok + R"(,"access_token":"b"})"}, true, SourceError::malformed()},
      {"one google scope",
       {200, {}, tok + R"(,"scope":"https://www.googleapis.com/auth/calendar.events.readonly"})"},
       true,
       SourceError::missing_access()},
      {"empty scope", {200, {}, tok + R"(,"scope":""})"}, true, SourceError::missing_access()},
      {"throttled", {429, {{"Retry-After", "30"}}, "{}"}, true, SourceError::offline(WaitSeconds(30))},
      {"server down", {503, {}, R"({"error":"x"})"}, true, SourceError::offline()},
      {"redirect", {302, {{"Location", "/elsewhere"}}, ""}, true, SourceError::malformed()},
  };
  for (const auto& c : cases) {
    fake_.push(c.reply);
    auto got = refresh(c.google ? google() : microsoft());
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what << ": " << got.error().to_string();
  }
  auto failed = logs->events_with("calendar token refresh failed");
  // One failure line is expected for each case, whether the error came from the transport or from
  // judge.
  ASSERT_EQ(failed.size(), std::size(cases));
  // The capture keeps the quotes around text fields, unlike the bare true and false of "rotated".
  EXPECT_EQ(failed[0].field("provider"), "\"google\"");
  // Without a "scope" member the grant is taken as asked; Microsoft never checks scopes.
  fake_.push({200, {}, tok + "}"});
  auto plain = refresh(google());
  EXPECT_TRUE(plain) << plain.error().to_string();
  // "openid" covers no calendar scope, yet the answer is accepted because Microsoft has no
  // required scopes.
  fake_.push({200, {}, tok + R"(,"scope":"openid"})"});
  EXPECT_TRUE(refresh(microsoft()));
}

TEST_F(RefreshTest, UnparsableEndpointIsMalformedWithoutARequest) {
  auto p = google();
  // The authorisation address is still valid, so it is the token address alone that stops the
  // refresh before anything is sent.
  p.token_url = "not a url";
  EXPECT_EQ(refresh(p).error(), SourceError::malformed());
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace dravo::calendar::oauth
