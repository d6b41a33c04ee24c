// Loopback stand-ins that behave as the calendar services do, for tests that drive the
// calendar sources end to end: the Google Calendar API v3 (calendar list and events with
// `pageToken` paging and the `fields` selector), Microsoft Graph v1.0 (the owner, the
// calendar list and the calendar view, with absolute `@odata.nextLink` pages on this
// origin and throttling with Retry-After), both OAuth 2.0 authorisation endpoints (the
// sign-in page a browser is sent to, answered with a redirect to the loopback address
// carrying a code and the state, or the error the test chose) and both token endpoints
// (the PKCE code grant with its verifier checked against the challenge, the refresh;
// form fields checked in order, client credentials, RFC 6749 errors, Graph's rotated
// refresh tokens, an HTML answer on demand).
//
// Like the services, it refuses with 400 what a client must not send (a missing Bearer
// scheme, a Prefer header other than UTC times and text bodies, query pairs out of
// order), answers 401 to an unknown or expired access token and 404 to an unknown
// calendar, and lists events overlapping the window in start order. Every request is
// recorded. Safe for concurrent use; the server runs on its own threads on 127.0.0.1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/calendar_fakes/scripted_fake.h"

namespace dravo::fakes {

enum class Service : uint8_t { Google, Graph };

struct ServiceCalendar {
  std::string id;
  std::string name;
  bool primary = false;
};

class CalendarServices {
 public:
  CalendarServices();  // listens on a free port of 127.0.0.1
  ~CalendarServices();
  CalendarServices(const CalendarServices&) = delete;
  CalendarServices& operator=(const CalendarServices&) = delete;

  std::string base() const;  // "http://127.0.0.1:{port}"
  std::string google_base() const { return base() + "/calendar/v3"; }
  std::string graph_base() const { return base() + "/v1.0"; }
  std::string token_url(Service s) const;  // "/google/token", "/microsoft/token"
  // "/o/oauth2/v2/auth", "/common/oauth2/v2.0/authorize", as the services spell them.
  std::string auth_url(Service s) const;

  // The registered client; Graph's is a public client with no secret.
  void set_client(Service s, std::string client_id, std::string client_secret = "");
  // The one refresh token the endpoint honours now.
  void set_refresh_token(Service s, std::string token);
  // What the user answers on the sign-in page: an empty error grants (the redirect carries
  // a code), otherwise the redirect carries this error and description.
  void set_consent(Service s, std::string error, std::string description = "");
  // The scopes a Google refresh or code grant reports granting (space separated).
  void set_google_scope(std::string scope);
  // Graph issues a new refresh token with each refresh and retires the one used.
  void set_rotation(bool on);
  void set_graph_owner(std::string address);
  // The token endpoints answer 200 with an HTML page (a captive portal's form).
  void set_token_html(bool on);
  // The next `count` Graph requests are answered 429 with this Retry-After value.
  void throttle_graph(size_t count, std::string retry_after);
  // Access tokens issued so far stop being accepted.
  void expire_access_tokens();
  // Items per page (the smaller of this and the request's page size).
  void set_page_size(size_t n);

  void add_calendar(Service s, ServiceCalendar c);
  // `item` is the event as the API lists it (a JSON object); its times select the window.
  void add_event(Service s, std::string calendar_id, std::string item);

  std::vector<SeenRequest> requests() const;
  // Requests whose path starts with `prefix`.
  size_t count(std::string_view prefix) const;
  // The refresh token honoured now (after rotations and code grants).
  std::string refresh_token(Service s) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravo::fakes
