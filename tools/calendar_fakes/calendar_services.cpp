/*
 * Runs a loopback HTTP server that plays the Google and Microsoft Graph sign-in, token and
 * calendar endpoints from data held in memory. Setters load accounts, calendars and events; a
 * client then goes from the sign-in redirect to a code, from the code or a refresh token to an
 * access token, and with that token to paged calendar reads. Each request is recorded before it is
 * checked, so refused ones can be inspected as well. Handlers and setters share one state object
 * and take its mutex, which lets settings change while the server runs. Requests must match the
 * expected field names and order exactly, otherwise they get an error reply.
 */
#include "tools/calendar_fakes/calendar_services.h"

#include <algorithm>
#include <map>
#include <cctype>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <openssl/sha.h>

#include "core/base/hex.h"
#include "core/base/json.h"
#include "core/base/url.h"
#include "tools/calendar_fakes/loopback_server.h"

namespace dravo::fakes {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Compared as a whole string with the Prefer header in graph_api, so a different order or spacing
// of the two preferences is refused with 400.
constexpr std::string_view kPrefer = R"(outlook.timezone="UTC", outlook.body-content-type="text")";

// Decodes form and query text: "a%2Fb+c" becomes "a/b c". A "%" without two hex digits after it is
// copied as it stands instead of failing.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out.push_back(' ');
    else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // Two hex digits make one byte: "%2F" gives 2 * 16 + 15 = 47, which is "/". The extra step
      // of 2 skips the digits just used.
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else out.push_back(s[i]);
  }
  return out;
}

// Splits on "&" and the first "=" before unescaping, so an escaped separator stays inside its
// value. Order and duplicates are kept, since names_in_order depends on both. "a=1&&b" gives ("a",
// "1") and ("b", ""): empty pieces are dropped and a name without "=" gets an empty value.
Pairs split_pairs(std::string_view q) {
  Pairs out;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view piece = q.substr(0, amp);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      out.emplace_back(unescape(piece.substr(0, eq)),
                       eq == std::string_view::npos ? "" : unescape(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

// The names in `got` are exactly `names`, in order, then optionally `extra` last.
bool names_in_order(const Pairs& got, const std::vector<std::string_view>& names, std::string_view extra) {
  size_t n = got.size();
  // The trailing optional name is only discounted when there is exactly one pair too many, so it
  // is refused anywhere but at the end.
  if (n == names.size() + 1 && got.back().first == extra) --n;
  if (n != names.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (got[i].first != names[i]) return false;
  return true;
}

// The first match wins. An absent name and an empty value both come back as "", so callers that
// need a value test for empty.
std::string value_of(const Pairs& p, std::string_view name) {
  for (const auto& [k, v] : p)
    if (k == name) return v;
  return "";
}

// Days since 1970-01-01 in the Gregorian calendar. Years are counted from March, which puts the
// leap day last and keeps month lengths regular. For 1970-01-01 the year becomes 1969, era 4, year
// of era 369, day of year 306 and day of era 135080; 4 * 146097 + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first to make the era
  // round down.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reads exactly `n` digits at `at`. Too short a text returns false without touching `out`; a
// non-digit returns false with `out` partly filled, so use it only after true.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "YYYY-MM-DD", or "YYYY-MM-DDTHH:MM:SS" with an optional fraction and an optional "Z" or
// "±HH:MM" (none: UTC, as Graph writes times under its UTC preference).
std::optional<int64_t> read_ms(std::string_view s) {
  int y, mo, d, h = 0, mi = 0, se = 0;
  // The length test comes before the direct indexing of s[4] and s[7], so a short text ends here
  // without a read past its end.
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' || !digits(s, 8, 2, d))
    return std::nullopt;
  int64_t ms = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86'400'000;
  // A bare date means midnight UTC, which is how all-day events get their bounds.
  if (s.size() == 10) return ms;
  if (s.size() < 19 || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, se))
    return std::nullopt;
  ms += (h * 3600 + mi * 60 + se) * int64_t{1000};
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    // The first fraction digit is worth 100 ms, the next 10, then 1: ".25" adds 200 + 50. After
    // the third digit the scale is 0, so finer digits are consumed but add nothing.
    int64_t scale = 100;
    for (++i; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
      ms += (s[i] - '0') * scale;
      scale /= 10;
    }
  }
  std::string_view zone = s.substr(i);
  if (zone.empty() || zone == "Z") return ms;
  int zh, zm;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, zh) || zone[3] != ':' ||
      !digits(zone, 4, 2, zm))
    return std::nullopt;
  int64_t offset = (zh * 60 + zm) * int64_t{60'000};
  // A zone ahead of UTC is subtracted to reach UTC: 10:00:00+02:00 is 08:00 UTC, and
  // 10:00:00-02:00 is 12:00 UTC.
  return zone[0] == '+' ? ms - offset : ms + offset;
}

// The times are milliseconds since 1970 in UTC, worked out once by add_event for filtering and
// sorting. The JSON item itself is what the APIs send back.
struct Event {
  std::string calendar_id;
  int64_t start = 0, end = 0;
  json::Value item;
};

// Takes "dateTime" ahead of "date" and reads the first of them that is a string. If that string is
// unreadable the result is empty; the other key is not tried.
std::optional<int64_t> item_time(const json::Value& item, const char* which) {
  const json::Value* t = item.find(which);
  if (!t) return std::nullopt;
  for (const char* k : {"dateTime", "date"})
    if (const auto* v = t->find(k); v && v->as_string()) return read_ms(*v->as_string());
  return std::nullopt;
}

// Unpadded base64url (RFC 4648 section 5), as PKCE writes its challenge.
std::string base64url(const unsigned char* data, size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < size; ++i) {
    // Older bits may fall off the top of the 32-bit buffer without harm: at most 12 are pending at
    // once, and the mask takes six of them at a time.
    bits = (bits << 8) | data[i];
    held += 8;
    while (held >= 6) {
      held -= 6;
      out.push_back(kAlphabet[(bits >> held) & 63]);
    }
  }
  // Left-over bits are filled with zeros on the right. A 32-byte digest has 256 bits: 42 full
  // characters use 252, and the last 4 bits make the 43rd.
  if (held > 0) out.push_back(kAlphabet[(bits << (6 - held)) & 63]);
  return out;
}

// Turns a PKCE verifier into its challenge. The result has 43 characters, the length authorize
// demands of a code_challenge.
std::string s256(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

std::string query_value(std::string_view v) { return url::percent_encode(v, "-._~"); }

// A code the sign-in page handed out, redeemable once.
struct Grant {
  // Copied from the sign-in request so that the token request can be held to the same client,
  // redirect and PKCE pair.
  std::string challenge, redirect_uri, client_id;
};

// State of one service. A non-empty consent_error makes the sign-in page redirect with that error
// instead of a code; an empty refresh_token means no refresh is accepted.
struct Account {
  std::string client_id, client_secret;
  std::string refresh_token;
  std::string consent_error, consent_description;
  std::map<std::string, Grant> codes;
  std::vector<ServiceCalendar> calendars;
  std::vector<Event> events;
};

}  // namespace

struct CalendarServices::Impl {
  LoopbackServer http;

  // Guards the fields below. Handlers hold it for their whole run, so the helpers they call
  // (record, authorised, window, page) must not lock it again: a std::mutex is not recursive.
  mutable std::mutex mu;
  std::vector<SeenRequest> seen;
  Account google, graph;
  std::string google_scope =
      "https://www.googleapis.com/auth/calendar.events.readonly "
      "https://www.googleapis.com/auth/calendar.calendarlist.readonly";
  bool rotation = false;
  bool token_html = false;
  std::string owner = "me@example.com";
  // Number of Graph API requests still to be answered with 429; each such answer lowers it by one.
  size_t throttled = 0;
  std::string retry_after;
  size_t page_size = 250;
  // Access tokens of both services that are still accepted. A token leaves the set only when
  // expire_access_tokens clears it.
  std::set<std::string> live_tokens;
  // One counter for codes and access tokens of both services, which keeps them unique: a sign-in
  // giving "g-code-1" is followed by "g-access-2" if nothing else is issued between.
  uint64_t issued = 0;

  // Takes no lock, because graph_api calls it with `mu` already held.
  std::string base() const { return http.base(); }
  // Returns a reference into the guarded state, so the caller keeps `mu` for as long as it uses
  // it.
  Account& account(Service s) { return s == Service::Google ? google : graph; }

  static void json_reply(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json; charset=UTF-8");
  }
  static std::string error_body(std::string_view error, std::string_view description = {}) {
    json::Writer w;
    w.begin_object().key("error").value(error);
    if (!description.empty()) w.key("error_description").value(description);
    w.end_object();
    return w.text();
  }
  // Graph errors carry a text code and Google errors a number; an empty `status` selects the
  // number.
  static std::string api_error(int code, std::string_view status, std::string_view message) {
    json::Writer w;
    w.begin_object().key("error").begin_object().key("code");
    if (status.empty()) w.value(code);
    else w.value(status);
    w.key("message").value(message).end_object().end_object();
    return w.text();
  }

  // Needs `mu` held. Handlers call it before any check so that refused and throttled requests are
  // listed too.
  void record(const httplib::Request& req) { seen.push_back(seen_request(req)); }

  // Serves both grants: a refresh token or a sign-in code is exchanged for a new access token. The
  // checks run from form shape to grant type, client and finally the grant itself, and the first
  // failure decides the error.
  void token(Service s, const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    record(req);
    // Imitates a network login page that answers in place of the service: status 200 but HTML,
    // whatever the request holds.
    if (token_html) {
      res.status = 200;
      res.set_content("<html><body>Sign in to the network</body></html>", "text/html");
      return;
    }
    const std::string type = req.get_header_value("Content-Type");
    // A prefix test, so a charset parameter after the media type is accepted.
    if (type.rfind("application/x-www-form-urlencoded", 0) != 0)
      return json_reply(res, 400, error_body("invalid_request", "form body expected"));
    Pairs form = split_pairs(req.body);
    const bool code_grant =
        !form.empty() && form.front().first == "grant_type" && form.front().second == "authorization_code";
    // The expected fields are built in sending order. A Google code exchange ends up as
    // grant_type, code, code_verifier, client_id, client_secret, redirect_uri; Graph has the same
    // list without client_secret.
    std::vector<std::string_view> names = {"grant_type", "refresh_token", "client_id"};
    if (code_grant) names = {"grant_type", "code", "code_verifier", "client_id"};
    if (s == Service::Google) names.push_back("client_secret");
    if (code_grant) names.push_back("redirect_uri");
    if (!names_in_order(form, names, ""))
      return json_reply(res, 400, error_body("invalid_request", "unexpected form fields"));
    Account& a = account(s);
    const std::string grant = value_of(form, "grant_type");
    if (grant != "refresh_token" && !code_grant) return json_reply(res, 400, error_body("unsupported_grant_type"));
    if (value_of(form, "client_id") != a.client_id ||
        (s == Service::Google && value_of(form, "client_secret") != a.client_secret))
      return json_reply(res, 401, error_body("invalid_client", "The OAuth client was not found."));
    if (code_grant) {
      // One use per code, from the client and redirect it was issued to, with the
      // verifier whose S256 is the challenge the sign-in page was given.
      auto it = a.codes.find(value_of(form, "code"));
      if (it == a.codes.end()) return json_reply(res, 400, error_body("invalid_grant", "Malformed auth code."));
      // The grant is copied because erasing the entry invalidates the iterator. Erasing before the
      // checks means that a failed attempt uses up the code as well.
      const Grant g = it->second;
      a.codes.erase(it);
      if (g.client_id != a.client_id || g.redirect_uri != value_of(form, "redirect_uri"))
        return json_reply(res, 400, error_body("invalid_grant", "Bad Request"));
      if (s256(value_of(form, "code_verifier")) != g.challenge)
        return json_reply(res, 400, error_body("invalid_grant", "Invalid code verifier."));
    } else if (a.refresh_token.empty() || value_of(form, "refresh_token") != a.refresh_token) {
      // The test for an empty stored token matters: without it, a form with an empty refresh_token
      // would match an account that has none.
      return json_reply(res, 400, error_body("invalid_grant", "Token has been expired or revoked."));
    }
    std::string access = (s == Service::Google ? "g-access-" : "m-access-") + std::to_string(++issued);
    live_tokens.insert(access);
    json::Writer w;
    w.begin_object().key("access_token").value(access).key("token_type").value("Bearer");
    w.key("expires_in").value(uint64_t{3599});
    if (s == Service::Google) w.key("scope").value(google_scope);
    if (code_grant || (s == Service::Graph && rotation)) {
      // Replaces the stored token, so the previous refresh token is refused from now on. It shares
      // the number of the access token issued with it.
      a.refresh_token = (s == Service::Google ? "g-refresh-" : "m-refresh-") + std::to_string(issued);
      w.key("refresh_token").value(a.refresh_token);
    }
    w.end_object();
    json_reply(res, 200, w.text());
  }

  // The sign-in page, answered at once as the user would: a redirect to the loopback
  // address with a new code (or the chosen error) and the state. A request the service
  // would refuse gets its error page and no redirect.
  void authorize(Service s, const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    record(req);
    // Works on the raw target, since split_pairs does the unescaping itself.
    const size_t qmark = req.target.find('?');
    Pairs q = split_pairs(qmark == std::string::npos ? "" : std::string_view(req.target).substr(qmark + 1));
    Account& a = account(s);
    const std::string redirect = value_of(q, "redirect_uri");
    const std::string loopback = s == Service::Google ? "http://127.0.0.1:" : "http://localhost:";
    const bool ok = value_of(q, "response_type") == "code" && value_of(q, "client_id") == a.client_id &&
                    !a.client_id.empty() && value_of(q, "code_challenge_method") == "S256" &&
                    value_of(q, "code_challenge").size() == 43 && !value_of(q, "state").empty() &&
                    redirect.rfind(loopback, 0) == 0 && redirect.find('/', loopback.size()) == std::string::npos;
    if (!ok) {
      res.status = 400;
      res.set_content("<html><body>Error 400: invalid_request</body></html>", "text/html");
      return;
    }
    std::string to = redirect + "?";
    if (!a.consent_error.empty()) {
      to += "error=" + query_value(a.consent_error);
      if (!a.consent_description.empty()) to += "&error_description=" + query_value(a.consent_description);
    } else {
      const std::string code = (s == Service::Google ? "g-code-" : "m-code-") + std::to_string(++issued);
      // Remembers what the token request must match later; the code is worthless without the
      // verifier behind this challenge.
      a.codes[code] = {value_of(q, "code_challenge"), redirect, a.client_id};
      to += "code=" + query_value(code);
    }
    // The state goes back on success and on error alike, so the client can tie either answer to
    // its request.
    to += "&state=" + query_value(value_of(q, "state"));
    res.status = 302;
    res.set_header("Location", to);
    res.set_content("", "text/html");
  }

  // Bearer check shared by both APIs: 400 without the scheme, 401 for a token not live.
  bool authorised(Service s, const httplib::Request& req, httplib::Response& res) {
    // Reads live_tokens, so `mu` must be held. On false the reply is already written and the
    // handler just returns.
    const std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) != 0) {
      json_reply(res, 400, api_error(400, s == Service::Graph ? "BadRequest" : "", "Bearer token expected"));
      return false;
    }
    if (!live_tokens.count(auth.substr(7))) {
      json_reply(res, 401,
                 api_error(401, s == Service::Graph ? "InvalidAuthenticationToken" : "",
                           "Request had invalid authentication credentials."));
      return false;
    }
    return true;
  }

  // Events of one calendar that overlap the half-open range [from, to). With 100 to 200, an event
  // of 50 to 100 or 200 to 250 is left out and one of 199 to 300 is kept. The pointers lead into
  // a.events and hold only while `mu` is held and the events are unchanged.
  std::vector<const Event*> window(const Account& a, const std::string& calendar, int64_t from, int64_t to) {
    std::vector<const Event*> out;
    for (const auto& e : a.events)
      if (e.calendar_id == calendar && e.start < to && e.end > from) out.push_back(&e);
    // The stable sort keeps events with equal starts in the order they were added, so that pages
    // cut from repeated calls line up.
    std::stable_sort(out.begin(), out.end(), [](const Event* x, const Event* y) { return x->start < y->start; });
    return out;
  }

  // One page of `items` starting at `offset` of at most `limit`; the next offset or none.
  template <typename F>
  std::optional<size_t> page(size_t total, size_t offset, size_t limit, F write_item) {
    // An offset past the end gives an empty last page, because the remainder is clamped to 0. With
    // 5 items and a page size of 2, the offsets 0, 2 and 4 write 2, 2 and 1 items and return 2, 4
    // and none.
    size_t n = std::min({limit, page_size, total - std::min(offset, total)});
    for (size_t i = offset; i < offset + n; ++i) write_item(i);
    if (offset + n < total) return offset + n;
    return std::nullopt;
  }

  void google_api(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    record(req);
    if (!authorised(Service::Google, req, res)) return;
    const std::string target = req.target;
    const size_t qmark = target.find('?');
    Pairs q = split_pairs(qmark == std::string::npos ? "" : std::string_view(target).substr(qmark + 1));
    const std::string fields = value_of(q, "fields");
    size_t offset = 0;
    if (auto token = value_of(q, "pageToken"); !token.empty()) {
      if (token.rfind("p", 0) != 0) return json_reply(res, 400, api_error(400, "", "Invalid page token value."));
      // Page tokens are "p" followed by the offset of the next item, as written at the end of this
      // handler: "p2" resumes at the third item.
      offset = std::stoul(token.substr(1));
    }
    // The answer is begun before the path is known. An error return further down drops this local
    // writer, so no partial body is sent.
    json::Writer w;
    w.begin_object().key("items").begin_array();
    std::optional<size_t> next;
    if (req.path == "/calendar/v3/users/me/calendarList") {
      if (!names_in_order(q, {"fields"}, "pageToken")) return json_reply(res, 400, api_error(400, "", "Bad query"));
      next = page(google.calendars.size(), offset, 250, [&](size_t i) {
        const auto& c = google.calendars[i];
        w.begin_object().key("id").value(c.id).key("summary").value(c.name);
        if (c.primary) w.key("primary").value(true);
        w.end_object();
      });
    } else {
      const std::string prefix = "/calendar/v3/calendars/", suffix = "/events";
      const std::string& p = req.path;
      if (p.rfind(prefix, 0) != 0 || p.size() <= prefix.size() + suffix.size() ||
          p.compare(p.size() - suffix.size(), suffix.size(), suffix) != 0)
        return json_reply(res, 404, api_error(404, "", "Not Found"));
      // The id is what lies between prefix and suffix; the length test above guarantees at least
      // one character.
      const std::string id = unescape(p.substr(prefix.size(), p.size() - prefix.size() - suffix.size()));
      if (!names_in_order(q, {"timeMin", "timeMax", "singleEvents", "orderBy", "maxResults", "fields"}, "pageToken"))
        return json_reply(res, 400, api_error(400, "", "Bad query"));
      auto from = read_ms(value_of(q, "timeMin")), to = read_ms(value_of(q, "timeMax"));
      if (!from || !to || value_of(q, "singleEvents") != "true" || value_of(q, "orderBy") != "startTime")
        return json_reply(res, 400, api_error(400, "", "Bad Request"));
      bool known = std::any_of(google.calendars.begin(), google.calendars.end(),
                               [&](const ServiceCalendar& c) { return c.id == id; });
      // An unknown calendar is a 404, distinct from a known one with no events in range, which
      // gives an empty list.
      if (!known) return json_reply(res, 404, api_error(404, "", "Not Found"));
      auto list = window(google, id, *from, *to);
      next =
          page(list.size(), offset, std::stoul(value_of(q, "maxResults")), [&](size_t i) { w.value(list[i]->item); });
    }
    w.end_array();
    // The selector decides what the answer holds: a token left out of `fields` is not sent.
    if (next && fields.find("nextPageToken") != std::string::npos)
      w.key("nextPageToken").value("p" + std::to_string(*next));
    w.end_object();
    json_reply(res, 200, w.text());
  }

  void graph_api(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    record(req);
    // Comes before the token check, so a throttled request gets 429 even with a missing or expired
    // token.
    if (throttled > 0) {
      --throttled;
      res.set_header("Retry-After", retry_after);
      return json_reply(res, 429, api_error(429, "TooManyRequests", "Too many requests"));
    }
    if (!authorised(Service::Graph, req, res)) return;
    if (req.get_header_value("Prefer") != kPrefer)
      return json_reply(res, 400, api_error(400, "BadRequest", "Unsupported Prefer header"));
    const std::string target = req.target;
    const size_t qmark = target.find('?');
    const std::string query = qmark == std::string::npos ? "" : target.substr(qmark + 1);
    Pairs q = split_pairs(query);
    size_t offset = 0;
    if (auto skip = value_of(q, "$skiptoken"); !skip.empty()) offset = std::stoul(skip);
    // Drops the old skip token so that the next link carries just one. Without a token, find
    // returns npos, the largest size_t, and min keeps the whole query.
    std::string kept_query = query.substr(0, std::min(query.size(), query.find("&$skiptoken=")));
    json::Writer w;
    const std::string& p = req.path;
    if (p == "/v1.0/me/calendar") {
      if (!names_in_order(q, {"$select"}, "") || value_of(q, "$select") != "owner")
        return json_reply(res, 400, api_error(400, "BadRequest", "Bad query"));
      // The owner is a single object, so this path answers before the "value" array of the list
      // replies is opened.
      w.begin_object().key("owner").begin_object().key("name").value("Me").key("address").value(owner);
      w.end_object().end_object();
      return json_reply(res, 200, w.text());
    }
    w.begin_object().key("value").begin_array();
    std::optional<size_t> next;
    if (p == "/v1.0/me/calendars") {
      if (!names_in_order(q, {"$select"}, "$skiptoken"))
        return json_reply(res, 400, api_error(400, "BadRequest", "Bad query"));
      next = page(graph.calendars.size(), offset, 250, [&](size_t i) {
        const auto& c = graph.calendars[i];
        w.begin_object().key("id").value(c.id).key("name").value(c.name).key("isDefaultCalendar").value(c.primary);
        w.end_object();
      });
    } else {
      const std::string prefix = "/v1.0/me/calendars/", suffix = "/calendarView";
      if (p.rfind(prefix, 0) != 0 || p.size() <= prefix.size() + suffix.size() ||
          p.compare(p.size() - suffix.size(), suffix.size(), suffix) != 0)
        return json_reply(res, 404, api_error(404, "ResourceNotFound", "Resource not found"));
      const std::string id = unescape(p.substr(prefix.size(), p.size() - prefix.size() - suffix.size()));
      if (!names_in_order(q, {"startDateTime", "endDateTime", "$select", "$top"}, "$skiptoken"))
        return json_reply(res, 400, api_error(400, "BadRequest", "Bad query"));
      auto from = read_ms(value_of(q, "startDateTime")), to = read_ms(value_of(q, "endDateTime"));
      if (!from || !to) return json_reply(res, 400, api_error(400, "BadRequest", "Bad date"));
      bool known = std::any_of(graph.calendars.begin(), graph.calendars.end(),
                               [&](const ServiceCalendar& c) { return c.id == id; });
      if (!known)
        return json_reply(res, 404, api_error(404, "ErrorItemNotFound", "The specified object was not found"));
      auto list = window(graph, id, *from, *to);
      // The page holds at most the smaller of $top and the configured page size, so the client may
      // have to follow links even when its $top would cover everything.
      next = page(list.size(), offset, std::stoul(value_of(q, "$top")), [&](size_t i) { w.value(list[i]->item); });
    }
    w.end_array();
    // Graph clients get a full URL to follow rather than a token: the same path and query plus the
    // offset of the next item.
    if (next) w.key("@odata.nextLink").value(base() + p + "?" + kept_query + "&$skiptoken=" + std::to_string(*next));
    w.end_object();
    json_reply(res, 200, w.text());
  }
};

CalendarServices::CalendarServices() : impl_(std::make_unique<Impl>()) {
  // The handlers capture this raw pointer; the Impl lives on the heap and stays there until the
  // destructor has stopped the server.
  auto* i = impl_.get();
  auto& server = i->http.server;
  server.Get("/o/oauth2/v2/auth", [i](const auto& req, auto& res) { i->authorize(Service::Google, req, res); });
  server.Get("/common/oauth2/v2.0/authorize",
             [i](const auto& req, auto& res) { i->authorize(Service::Graph, req, res); });
  server.Post("/google/token", [i](const auto& req, auto& res) { i->token(Service::Google, req, res); });
  server.Post("/microsoft/token", [i](const auto& req, auto& res) { i->token(Service::Graph, req, res); });
  server.Get(R"(/calendar/v3/.*)", [i](const auto& req, auto& res) { i->google_api(req, res); });
  server.Get(R"(/v1\.0/.*)", [i](const auto& req, auto& res) { i->graph_api(req, res); });
  // Started last, so that every route is in place before the first request can arrive.
  i->http.start();
}

// Stops the server while the Impl still exists, since the handlers reach into it.
CalendarServices::~CalendarServices() { impl_->http.stop(); }

std::string CalendarServices::base() const { return impl_->base(); }

std::string CalendarServices::token_url(Service s) const {
  return base() + (s == Service::Google ? "/google/token" : "/microsoft/token");
}

std::string CalendarServices::auth_url(Service s) const {
  return base() + (s == Service::Google ? "/o/oauth2/v2/auth" : "/common/oauth2/v2.0/authorize");
}

// An empty `error` brings back the normal sign-in that hands out codes.
void CalendarServices::set_consent(Service s, std::string error, std::string description) {
  std::lock_guard lock(impl_->mu);
  impl_->account(s).consent_error = std::move(error);
  impl_->account(s).consent_description = std::move(description);
}

void CalendarServices::set_client(Service s, std::string client_id, std::string client_secret) {
  std::lock_guard lock(impl_->mu);
  impl_->account(s).client_id = std::move(client_id);
  impl_->account(s).client_secret = std::move(client_secret);
}

void CalendarServices::set_refresh_token(Service s, std::string token) {
  std::lock_guard lock(impl_->mu);
  impl_->account(s).refresh_token = std::move(token);
}

void CalendarServices::set_google_scope(std::string scope) {
  std::lock_guard lock(impl_->mu);
  impl_->google_scope = std::move(scope);
}

void CalendarServices::set_rotation(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->rotation = on;
}

void CalendarServices::set_graph_owner(std::string address) {
  std::lock_guard lock(impl_->mu);
  impl_->owner = std::move(address);
}

void CalendarServices::set_token_html(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->token_html = on;
}

void CalendarServices::throttle_graph(size_t count, std::string retry_after) {
  std::lock_guard lock(impl_->mu);
  impl_->throttled = count;
  impl_->retry_after = std::move(retry_after);
}

// Leaves refresh tokens alone: the next API call gets 401 until the client fetches a new access
// token.
void CalendarServices::expire_access_tokens() {
  std::lock_guard lock(impl_->mu);
  impl_->live_tokens.clear();
}

void CalendarServices::set_page_size(size_t n) {
  std::lock_guard lock(impl_->mu);
  // Zero is raised to 1, because an empty page would return its own offset as the next one and
  // paging would never end.
  impl_->page_size = n == 0 ? 1 : n;
}

void CalendarServices::add_calendar(Service s, ServiceCalendar c) {
  std::lock_guard lock(impl_->mu);
  impl_->account(s).calendars.push_back(std::move(c));
}

// Throws std::invalid_argument for text that is not JSON or lacks a readable start or end. Parsing
// and checks happen before the lock, so a bad item leaves the stored events unchanged.
void CalendarServices::add_event(Service s, std::string calendar_id, std::string item) {
  auto v = json::parse(item);
  if (!v) throw std::invalid_argument("calendar services: an event item is not JSON");
  auto start = item_time(*v, "start"), end = item_time(*v, "end");
  if (!start || !end) throw std::invalid_argument("calendar services: an event item has no readable times");
  std::lock_guard lock(impl_->mu);
  // The times were already read out as plain numbers, so the parsed item can be moved in here.
  // Whether the calendar exists is not checked; events of an unknown id are never listed, as the
  // APIs answer 404 for it.
  impl_->account(s).events.push_back({std::move(calendar_id), *start, *end, std::move(*v)});
}

std::vector<SeenRequest> CalendarServices::requests() const {
  std::lock_guard lock(impl_->mu);
  // Returns a copy made under the lock, so the caller can walk it while new requests come in.
  return impl_->seen;
}

// Counts recorded requests whose path starts with `prefix`, refused ones included: "/v1.0/" counts
// the Graph API calls, and an empty prefix counts everything.
size_t CalendarServices::count(std::string_view prefix) const {
  std::lock_guard lock(impl_->mu);
  return static_cast<size_t>(std::count_if(impl_->seen.begin(), impl_->seen.end(),
                                           [&](const SeenRequest& r) { return r.path.rfind(prefix, 0) == 0; }));
}

// Returns the token currently accepted, which changes after a code exchange or, for Graph with
// rotation on, after each successful refresh.
std::string CalendarServices::refresh_token(Service s) const {
  std::lock_guard lock(impl_->mu);
  return impl_->account(s).refresh_token;
}

}  // namespace dravo::fakes
