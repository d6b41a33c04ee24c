// The OAuth 2.0 side of the web calendars: each provider's description, token
// refresh with its failures judged into `SourceError`, and the administrator-block test.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/calendar/event.h"
#include "core/calendar/http.h"

namespace dravo::calendar::oauth {

struct OAuthProvider {
  std::string auth_url;
  std::string token_url;
  std::vector<std::string_view> scopes;
  std::vector<std::string_view> required_scopes;
  std::string client_id;
  std::vector<std::pair<std::string_view, std::string_view>> auth_params;
  std::string_view redirect_host;
  std::optional<std::string> client_secret;
  CalendarProvider provider = CalendarProvider::Google;
};

// Client credentials and endpoints as configured; trimmed before use.
struct OAuthSettings {
  std::string client_id;
  std::string client_secret;
  std::string auth_url;   // empty: the provider's published endpoint
  std::string token_url;  // empty: the provider's published endpoint
};

struct Tokens {
  std::string access_token;
  std::optional<std::string> refresh_token;  // present only when the provider rotated it
};

// The calendar HTTP client paired with one provider, for one refresh.
class OAuthClient {
 public:
  OAuthClient(std::shared_ptr<const http::Client> client, const OAuthProvider& provider)
      : client_(std::move(client)), provider_(provider) {}
  rt::Task<SourceResult<Tokens>> refresh(std::string refresh_token) const;

 private:
  std::shared_ptr<const http::Client> client_;
  const OAuthProvider& provider_;
};

// The token request form of a refresh, fields in the order the endpoints expect.
http::Request refresh_request(const OAuthProvider& provider, std::string_view refresh_token);

bool is_admin_block(std::string_view error, std::optional<std::string_view> description);

// A token endpoint's answer (RFC 6749 5.1 and 5.2): the tokens; NeedsAdmin for an
// administrator block, MissingAccess when a required scope was not granted, Auth for
// another error answer, Malformed for anything unreadable.
SourceResult<Tokens> judge(const OAuthProvider& provider, const http::Response& r);

}  // namespace dravo::calendar::oauth

namespace dravo::calendar::google {
// None when the client id or secret is blank. The no-argument form reads
// DRAVO_GOOGLE_CLIENT_ID, DRAVO_GOOGLE_CLIENT_SECRET, DRAVO_GOOGLE_AUTH_URL and
// DRAVO_GOOGLE_TOKEN_URL.
std::optional<oauth::OAuthProvider> oauth_provider(const oauth::OAuthSettings& settings);
std::optional<oauth::OAuthProvider> oauth_provider();
}  // namespace dravo::calendar::google

namespace dravo::calendar::microsoft {
// None when the client id is blank. The no-argument form reads DRAVO_MICROSOFT_CLIENT_ID,
// DRAVO_MICROSOFT_AUTH_URL and DRAVO_MICROSOFT_TOKEN_URL.
std::optional<oauth::OAuthProvider> oauth_provider(const oauth::OAuthSettings& settings);
std::optional<oauth::OAuthProvider> oauth_provider();
}  // namespace dravo::calendar::microsoft

namespace dravo::calendar::oauth {
// "http://" redirect_host ":" port, with no path.
std::string redirect_uri(const OAuthProvider& provider, uint16_t port);
// The authorisation address: response_type, client_id, state, the S256 challenge,
// redirect_uri, scope, then the provider's own parameters.
std::string authorization_url(const OAuthProvider& provider, std::string_view redirect, std::string_view state,
                              std::string_view code_challenge);
// The code exchange form, fields in the order the endpoints expect.
http::Request code_exchange_request(const OAuthProvider& provider, std::string_view code, std::string_view verifier,
                                    std::string_view redirect);
}  // namespace dravo::calendar::oauth
