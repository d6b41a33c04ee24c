/*
 * Describes the Google and Microsoft OAuth endpoints, builds the requests for sign-in, code
 * exchange and refresh, and turns token answers into Tokens or a SourceError. An OAuthProvider
 * comes from explicit settings or the environment, and the other functions read what they need
 * from it. Sign-in starts with authorization_url, and its code goes into code_exchange_request
 * together with the same redirect. A refresh runs through OAuthClient::refresh, which sends
 * refresh_request and passes the answer to judge.
 */
#include "core/calendar/oauth.h"

#include <algorithm>
#include <cstdlib>

#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/url.h"
#include "core/calendar/form.h"
#include "core/calendar/wire.h"

namespace dravo::calendar::oauth {

namespace {

constexpr std::string_view kLog = "dravo_core::calendar::oauth";

// The switch has no default, so a compiler can warn about a new enumerator; the last return covers
// a value outside the enum.
std::string_view provider_word(CalendarProvider p) {
  switch (p) {
    case CalendarProvider::Google: return "google";
    case CalendarProvider::Microsoft: return "microsoft";
    case CalendarProvider::Apple: return "apple";
  }
  return "apple";
}

// Control bytes other than tab and bytes outside ASCII are refused. The rest is a prefix test
// without regard to case, so "Application/JSON; charset=utf-8" passes with its parameter.
bool json_content_type(std::string_view v) {
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  std::string lower(v);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.starts_with("application/json");
}

}  // namespace

// Any status other than 200 is read as an OAuth error object. Offline is not among the results
// here; throttling and server failures have to be recognised before an answer reaches this
// function.
SourceResult<Tokens> judge(const OAuthProvider& provider, const http::Response& r) {
  if (r.status != 200) {
    if (r.body.empty()) return Err(SourceError::malformed());
    auto v = json::parse(r.body);
    // A body that does not parse gives the reader a null value, and the answer then ends as
    // Malformed because no error member is found.
    wire::Reader e(v ? &*v : nullptr);
    auto error = e.text("error");
    auto description = e.text("error_description");
    if (!error || !e.ok()) return Err(SourceError::malformed());
    if (is_admin_block(*error, description)) return Err(SourceError::needs_admin());
    return Err(SourceError::auth());
  }
  // A missing Content-Type is accepted; only one that is present and not JSON is refused.
  if (const auto* ct = r.header("content-type"); ct && !json_content_type(*ct)) return Err(SourceError::malformed());
  if (r.body.empty()) return Err(SourceError::malformed());
  auto v = json::parse(r.body);
  wire::Reader t(v ? &*v : nullptr);
  auto access = t.text("access_token");
  auto type = t.text("token_type");
  auto refresh = t.text("refresh_token");
  auto scope = t.text("scope");
  // Tokens does not carry the lifetime, so expires_in is only checked: it may be absent, but a
  // value that is not an unsigned integer spoils the whole answer.
  if (const auto* e = t.member("expires_in"); e && !e->as_u64()) t.fail();
  if (!t.ok() || !access || !type) return Err(SourceError::malformed());
  // An answer without scope counts as granting what was asked, which RFC 6749 allows. A provider
  // without required scopes skips the check.
  if (scope && !provider.required_scopes.empty()) {
    std::vector<std::string_view> granted;
    std::string_view s = *scope;
    // Splits on single spaces and drops empty words, so "a  b" gives "a" and "b". The views point
    // into scope, which must stay unchanged until the comparison is done.
    while (!s.empty()) {
      size_t sp = s.find(' ');
      auto word = s.substr(0, sp);
      if (!word.empty()) granted.push_back(word);
      if (sp == std::string_view::npos) break;
      s.remove_prefix(sp + 1);
    }
    // Reached when scope is present but empty or only spaces: the provider states that nothing was
    // granted.
    if (granted.empty()) return Err(SourceError::missing_access());
    for (auto need : provider.required_scopes)
      if (std::find(granted.begin(), granted.end(), need) == granted.end()) return Err(SourceError::missing_access());
  }
  return Tokens{std::move(*access), std::move(refresh)};
}

// The error member must equal a code, while the description need only contain one, since the code
// there is followed by text, as in "AADSTS65001: consent". Both comparisons respect case.
bool is_admin_block(std::string_view error, std::optional<std::string_view> description) {
  static constexpr std::string_view kCodes[] = {"AADSTS65001", "AADSTS90094", "AADSTS90095", "admin_policy_enforced"};
  for (auto c : kCodes)
    if (error == c) return true;
  if (description)
    for (auto c : kCodes)
      if (description->find(c) != std::string_view::npos) return true;
  return false;
}

namespace {
// The pairs are encoded in the order given, so the callers below decide the field order.
http::Request token_request(const OAuthProvider& provider, const form::Pairs& fields) {
  http::Request r;
  r.method = "POST";
  r.url = provider.token_url;
  r.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  r.body = form::encode(fields);
  return r;
}
}  // namespace

http::Request refresh_request(const OAuthProvider& provider, std::string_view refresh_token) {
  form::Pairs fields = {{"grant_type", "refresh_token"},
                        {"refresh_token", std::string(refresh_token)},
                        {"client_id", provider.client_id}};
  // The secret travels in the form body, not in an Authorization header. A provider without one,
  // such as Microsoft here, sends no client_secret field at all.
  if (provider.client_secret) fields.emplace_back("client_secret", *provider.client_secret);
  return token_request(provider, fields);
}

http::Request code_exchange_request(const OAuthProvider& provider, std::string_view code, std::string_view verifier,
                                    std::string_view redirect) {
  form::Pairs fields = {{"grant_type", "authorization_code"},
                        {"code", std::string(code)},
                        {"code_verifier", std::string(verifier)},
                        {"client_id", provider.client_id}};
  if (provider.client_secret) fields.emplace_back("client_secret", *provider.client_secret);
  // Must be the same text that was given to authorization_url, because the token endpoint compares
  // the two. It is added last so that it follows the optional secret.
  fields.emplace_back("redirect_uri", std::string(redirect));
  return token_request(provider, fields);
}

std::string redirect_uri(const OAuthProvider& provider, uint16_t port) {
  return "http://" + std::string(provider.redirect_host) + ":" + std::to_string(port);
}

// The scopes are joined with spaces, which the form encoding turns into "+". The caller supplies a
// challenge already derived from the verifier that it later passes to code_exchange_request.
std::string authorization_url(const OAuthProvider& provider, std::string_view redirect, std::string_view state,
                              std::string_view code_challenge) {
  std::string scope;
  for (auto s : provider.scopes) {
    if (!scope.empty()) scope.push_back(' ');
    scope += s;
  }
  form::Pairs q = {{"response_type", "code"},
                   {"client_id", provider.client_id},
                   {"state", std::string(state)},
                   {"code_challenge", std::string(code_challenge)},
                   {"code_challenge_method", "S256"},
                   {"redirect_uri", std::string(redirect)},
                   {"scope", scope}};
  for (auto [k, v] : provider.auth_params) q.emplace_back(std::string(k), std::string(v));
  // An endpoint that already has a query is extended with "&", since a second "?" would become
  // part of a value.
  return provider.auth_url + (provider.auth_url.find('?') == std::string::npos ? "?" : "&") + form::encode(q);
}

// The token is taken by value so that it lives in the coroutine across the suspension. The client
// and the provider it refers to must both outlive the task.
rt::Task<SourceResult<Tokens>> OAuthClient::refresh(std::string refresh_token) const {
  const OAuthProvider& p = provider_;
  // Both addresses must parse, although a refresh uses only token_url. This exit comes before any
  // request and before the log lines below.
  if (!url::parse(p.auth_url) || !url::parse(p.token_url)) co_return Err(SourceError::malformed());
  http::TokenTransport transport(client_);
  auto sent = co_await transport.send(refresh_request(p, refresh_token));
  // Transport errors pass through unchanged; only an answer that arrived is judged.
  SourceResult<Tokens> result = sent ? judge(p, *sent) : SourceResult<Tokens>(Err(sent.error()));
  if (result) {
    // Logs whether a new refresh token came, not the token itself.
    log::info(kLog, "calendar token refreshed",
              {{"provider", provider_word(p.provider)}, {"rotated", result->refresh_token.has_value()}});
  } else {
    log::warn(kLog, "calendar token refresh failed",
              {{"provider", provider_word(p.provider)}, {"error", result.error().to_string()}});
  }
  co_return result;
}

}  // namespace dravo::calendar::oauth

namespace dravo::calendar {

namespace {

std::string trimmed(std::string_view s) { return std::string(trim_white(s)); }

// Building a std::string from a null pointer is undefined, so an unset variable becomes an empty
// string, which is then handled like a blank setting.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

namespace google {

std::optional<oauth::OAuthProvider> oauth_provider(const oauth::OAuthSettings& s) {
  auto id = trimmed(s.client_id);
  auto secret = trimmed(s.client_secret);
  if (id.empty() || secret.empty()) return std::nullopt;
  // OAuthProvider keeps string views for scopes, parameters and host, so the text behind them must
  // last as long as the program, as these literals do.
  static constexpr std::string_view kScopes[] = {"https://www.googleapis.com/auth/calendar.events.readonly",
                                                 "https://www.googleapis.com/auth/calendar.calendarlist.readonly"};
  oauth::OAuthProvider p;
  p.auth_url = s.auth_url.empty() ? "https://accounts.google.com/o/oauth2/v2/auth" : s.auth_url;
  p.token_url = s.token_url.empty() ? "https://oauth2.googleapis.com/token" : s.token_url;
  p.scopes = {kScopes[0], kScopes[1]};
  // Both scopes become mandatory, so an answer whose scope lists only one of them ends in
  // MissingAccess.
  p.required_scopes = p.scopes;
  p.client_id = std::move(id);
  // Offline access asks Google for a refresh token, and the consent prompt gets one issued again
  // for an account that has already agreed.
  p.auth_params = {{"access_type", "offline"}, {"prompt", "consent"}};
  p.redirect_host = "127.0.0.1";
  p.client_secret = std::move(secret);
  p.provider = CalendarProvider::Google;
  return p;
}

std::optional<oauth::OAuthProvider> oauth_provider() {
  return oauth_provider({env_or_empty("DRAVO_GOOGLE_CLIENT_ID"), env_or_empty("DRAVO_GOOGLE_CLIENT_SECRET"),
                         env_or_empty("DRAVO_GOOGLE_AUTH_URL"), env_or_empty("DRAVO_GOOGLE_TOKEN_URL")});
}

}  // namespace google

namespace microsoft {

std::optional<oauth::OAuthProvider> oauth_provider(const oauth::OAuthSettings& s) {
  auto id = trimmed(s.client_id);
  if (id.empty()) return std::nullopt;
  oauth::OAuthProvider p;
  p.auth_url = s.auth_url.empty() ? "https://login.microsoftonline.com/common/oauth2/v2.0/authorize" : s.auth_url;
  p.token_url = s.token_url.empty() ? "https://login.microsoftonline.com/common/oauth2/v2.0/token" : s.token_url;
  // offline_access is what makes Microsoft issue a refresh token. required_scopes stays empty, so
  // judge does not compare the granted names with these.
  p.scopes = {"offline_access", "https://graph.microsoft.com/Calendars.Read"};
  p.client_id = std::move(id);
  p.auth_params = {{"prompt", "select_account"}};
  p.redirect_host = "localhost";
  p.provider = CalendarProvider::Microsoft;
  return p;
}

std::optional<oauth::OAuthProvider> oauth_provider() {
  // The empty second value fills the client_secret position, keeping the two addresses in their
  // own fields.
  return oauth_provider({env_or_empty("DRAVO_MICROSOFT_CLIENT_ID"), "", env_or_empty("DRAVO_MICROSOFT_AUTH_URL"),
                         env_or_empty("DRAVO_MICROSOFT_TOKEN_URL")});
}

}  // namespace microsoft

}  // namespace dravo::calendar
