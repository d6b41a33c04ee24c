// Both web sources built from a refresh token alone, through the real HTTP client,
// against loopback services that behave as Google Calendar, Microsoft Graph and their
// token endpoints do; then the prompt rule and the invitation text over what they read.
#include <gtest/gtest.h>

#include "core/base/runtime.h"
#include "core/calendar/context.h"
#include "core/calendar/google.h"
#include "core/calendar/microsoft.h"
#include "core/calendar/rules.h"
#include "core/calendar/sign_in.h"
#include "tools/calendar_fakes/calendar_services.h"

namespace dravo::calendar {
namespace {

using fakes::Service;

constexpr uint64_t kFrom = 1'741'078'800'000;  // 2025-03-04T09:00:00Z
constexpr uint64_t kTo = kFrom + 129'600'000;  // 36 hours later
constexpr uint64_t kTenOClock = 1'741'082'400'000;

const char* kGoogleStandup = R"({"id":"g-standup","summary":"Standup","start":{"dateTime":"2025-03-04T10:00:00Z"},
  "end":{"dateTime":"2025-03-04T10:15:00Z"},"attendees":[{"email":"me@example.com","self":true,
  "responseStatus":"accepted"},{"email":"bob@example.com","displayName":"Bob","responseStatus":"accepted"}]})";
// Written with a +01:00 offset, so 10:00 there is 09:00 UTC, exactly kFrom. Reading it without the
// offset would move it to 10:00 UTC and break the start_ms check.
const char* kGoogleReview = R"({"id":"g-review","summary":"Review","start":{"dateTime":"2025-03-04T10:00:00+01:00"},
  "end":{"dateTime":"2025-03-04T11:00:00+01:00"},"attendees":[{"email":"cy@example.com"}]})";
const char* kGoogleTomorrow = R"({"id":"g-tomorrow","start":{"dateTime":"2025-03-05T20:00:00Z"},
  "end":{"dateTime":"2025-03-05T20:30:00Z"}})";
// Each touches the window at one edge without overlapping it: g-before ends at kFrom and g-after
// starts at kTo. Neither may appear in a listing, so an edge compared with the wrong strictness
// shows up at once.
const char* kGoogleOutside[] = {
    R"({"id":"g-before","start":{"dateTime":"2025-03-04T08:00:00Z"},"end":{"dateTime":"2025-03-04T09:00:00Z"}})",
    R"({"id":"g-after","start":{"dateTime":"2025-03-05T21:00:00Z"},"end":{"dateTime":"2025-03-05T22:00:00Z"}})"};

// Carries what the reading and the invitation text have to sort out: times whose zone sits in a
// separate field, an agenda followed by a meeting block, an organizer address in different letter
// case from the attendee's, one attendee with an empty name, one with no name, and a room.
const char* kGraphPlanning = R"({"id":"m-planning","subject":"Quarterly planning",
  "body":{"contentType":"text","content":"Agenda: the budget for the spring\n\nMicrosoft Teams meeting\nJoin on your computer: https://teams.example/l/meetup-join/123\nMeeting ID: 123 456 789"},
  "start":{"dateTime":"2025-03-04T10:00:00.0000000","timeZone":"UTC"},
  "end":{"dateTime":"2025-03-04T11:00:00.0000000","timeZone":"UTC"},
  "isOrganizer":false,"organizer":{"emailAddress":{"name":"Ada Lovelace","address":"Ada@Contoso.com"}},
  "attendees":[{"type":"required","status":{"response":"accepted"},"emailAddress":{"name":"Ada Lovelace","address":"ada@contoso.com"}},
               {"type":"required","status":{"response":"none"},"emailAddress":{"name":"","address":"me@contoso.com"}},
               {"type":"optional","status":{"response":"tentativelyAccepted"},"emailAddress":{"address":"grace.hopper@contoso.com"}},
               {"type":"resource","status":{"response":"accepted"},"emailAddress":{"name":"Room 4","address":"room4@contoso.com"}}]})";
// Starts the day after m-planning but is added before it in SetUp, so the expected order cannot
// come from the order of adding.
const char* kGraphLater =
    R"({"id":"m-later","subject":"Later","start":{"dateTime":"2025-03-05T09:00:00.0000000","timeZone":"UTC"},
  "end":{"dateTime":"2025-03-05T09:30:00.0000000","timeZone":"UTC"}})";

// Each test gets fresh services, with their tokens and request counts at the start, and builds its
// sources against them. Sources live inside a test body, so they are gone before the members they
// use.
class SourcesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.set_client(Service::Google, "google-client", "google-secret");
    services_.set_refresh_token(Service::Google, "g-refresh");
    services_.add_calendar(Service::Google, {"me@example.com", "Me", true});
    services_.add_calendar(Service::Google, {"team@group.calendar.google.com", "Team", false});
    services_.add_event(Service::Google, "me@example.com", kGoogleStandup);
    services_.add_event(Service::Google, "me@example.com", kGoogleTomorrow);
    for (const char* e : kGoogleOutside) services_.add_event(Service::Google, "me@example.com", e);
    services_.add_event(Service::Google, "team@group.calendar.google.com", kGoogleReview);

    // No secret is given here: this is a public client, and a refresh that sends one is refused
    // with 400.
    services_.set_client(Service::Graph, "graph-client");
    services_.set_refresh_token(Service::Graph, "m-refresh-0");
    // With rotation on, a refresh replaces the refresh token, so m-refresh-0 is good for one
    // refresh only.
    services_.set_rotation(true);
    services_.set_graph_owner("me@contoso.com");
    services_.add_calendar(Service::Graph, {"AAMk-main", "Calendar", true});
    services_.add_calendar(Service::Graph, {"AAMk-birthdays", "Birthdays", false});
    services_.add_event(Service::Graph, "AAMk-main", kGraphLater);
    services_.add_event(Service::Graph, "AAMk-main", kGraphPlanning);
    // At one item a page, two calendars or two events in the window need two requests, which the
    // counts below rely on.
    services_.set_page_size(1);  // every listing takes several pages
  }

  // Passes no access token, so the first call has to refresh before it can ask for anything. The
  // base and token URLs point the source at the loopback service.
  std::unique_ptr<google::GoogleCalendar> google_source(std::string refresh = "g-refresh") {
    // The empty third field is the sign-in page's address, which refreshing does not need; the
    // sign-in test fills it.
    auto p = google::oauth_provider({"google-client", "google-secret", "", services_.token_url(Service::Google)});
    return std::make_unique<google::GoogleCalendar>(client_, *p, std::move(refresh), std::nullopt,
                                                    services_.google_base());
  }
  // Starts from m-refresh-0 each time. Once one source has refreshed, that token is retired, so a
  // test should build only one Graph source.
  std::unique_ptr<microsoft::MicrosoftCalendar> graph_source() {
    auto p = microsoft::oauth_provider({"graph-client", "", "", services_.token_url(Service::Graph)});
    microsoft::GraphOptions o;
    o.base = services_.graph_base();
    // Replaces real waiting: records the seconds asked for and returns at once, so the throttling
    // test stays quick and can check the wait. It captures the fixture, which must outlive the
    // source.
    o.sleep = [this](WaitSeconds s) -> rt::Task<void> {
      waits_.push_back(s.count());
      co_return;
    };
    return std::make_unique<microsoft::MicrosoftCalendar>(client_, *p, "m-refresh-0", std::nullopt, o);
  }
  // Blocks the test's thread until the task ends, so a temporary source in the same expression
  // outlives its own call. The value() here unwraps only the runtime's outcome; the T it returns
  // is often itself a result that may hold a SourceError, which the tests check.
  template <typename T>
  T run(rt::Task<T> t) {
    return rt_.block_on(std::move(t)).value();
  }
  // Keeps the order of the events, so comparing the ids checks the sorting as well as the
  // selection.
  static std::vector<std::string> ids(const std::vector<CalendarEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.event_id);
    return out;
  }

  rt::Runtime rt_{rt::RuntimeOptions{"calendar-e2e-test", 2}};
  std::shared_ptr<const http::Client> client_ = *http::client();
  fakes::CalendarServices services_;
  std::vector<uint64_t> waits_;
};

// One source makes all three calls, so the token counts show when it refreshes: once before the
// first listing, not again for the events, and once more after the expiry.
TEST_F(SourcesEndToEnd, GoogleListsCalendarsAndTheWindowRefreshingWhenTheTokenExpires) {
  auto g = google_source();
  auto calendars = run(g->calendars());
  ASSERT_TRUE(calendars) << calendars.error().to_string();
  EXPECT_EQ(*calendars, (std::vector<CalendarInfo>{{"me@example.com", "Me", true},
                                                   {"team@group.calendar.google.com", "Team", false}}));
  EXPECT_EQ(services_.count("/google/token"), 1u);  // the first request refreshed first

  auto events = run(g->events({"me@example.com", "team@group.calendar.google.com"}, kFrom, kTo));
  ASSERT_TRUE(events) << events.error().to_string();
  // Events come grouped by calendar in the order asked for, sorted by start within each: g-review
  // starts first, at 09:00 UTC, yet comes last because its calendar is second.
  EXPECT_EQ(ids(*events), (std::vector<std::string>{"g-standup", "g-tomorrow", "g-review"}));
  EXPECT_EQ((*events)[2].start_ms, kFrom);
  EXPECT_EQ(services_.count("/calendar/v3/calendars/me@example.com/events"), 2u);  // two pages

  // Only the service knows of the expiry. The source still holds its first token and has to
  // recover inside the next call: refresh, then ask again.
  services_.expire_access_tokens();
  auto again = run(g->events({"team@group.calendar.google.com"}, kFrom, kTo));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(ids(*again), (std::vector<std::string>{"g-review"}));
  EXPECT_EQ(services_.count("/google/token"), 2u);
  EXPECT_EQ(g->access_token(), "g-access-2");
}

TEST_F(SourcesEndToEnd, GraphListsPagesFollowsItsLinksAndHandsOutTheRotatedTokenOnce) {
  auto m = graph_source();
  auto calendars = run(m->calendars());
  ASSERT_TRUE(calendars) << calendars.error().to_string();
  EXPECT_EQ(calendars->size(), 2u);
  EXPECT_EQ(services_.count("/v1.0/me/calendars"), 2u);  // the second page through its nextLink

  auto events = run(m->events({"AAMk-main", "AAMk-birthdays"}, kFrom, kTo));
  ASSERT_TRUE(events) << events.error().to_string();
  EXPECT_EQ(ids(*events), (std::vector<std::string>{"m-planning", "m-later"}));
  const auto& planning = (*events)[0];
  EXPECT_EQ(planning.start_ms, kTenOClock);
  ASSERT_EQ(planning.attendees.size(), 4u);
  EXPECT_TRUE(planning.attendees[1].is_self);
  EXPECT_TRUE(planning.attendees[3].is_resource);

  // One refresh, whose rotated token the source hands out once; the old one is retired.
  EXPECT_EQ(services_.count("/microsoft/token"), 1u);
  auto rotated = m->take_rotated();
  ASSERT_TRUE(rotated);
  EXPECT_EQ(*rotated, services_.refresh_token(Service::Graph));
  EXPECT_NE(*rotated, "m-refresh-0");
  // Taking empties the slot, so a caller has to store the token when it gets it. The source goes
  // on using the token itself, as the next refresh shows.
  EXPECT_EQ(m->take_rotated(), std::nullopt);
  services_.expire_access_tokens();
  auto after = run(m->calendars());  // refreshes with the rotated token
  ASSERT_TRUE(after) << after.error().to_string();
  EXPECT_EQ(services_.count("/microsoft/token"), 2u);
}

TEST_F(SourcesEndToEnd, GraphWaitsOutOneShortThrottleAndReportsASecond) {
  auto m = graph_source();
  ASSERT_TRUE(run(m->account()));
  services_.throttle_graph(1, "3");
  auto got = run(m->calendars());
  ASSERT_TRUE(got) << got.error().to_string();
  // One wait of exactly the 3 seconds the service named, then a retry that succeeded.
  EXPECT_EQ(waits_, (std::vector<uint64_t>{3}));
  // Two throttles in a row: the first is waited out, the retry meets the second, and the call ends
  // as offline with the service's 4 seconds for the caller to act on.
  services_.throttle_graph(2, "4");
  EXPECT_EQ(run(m->calendars()).error(), SourceError::offline(WaitSeconds(4)));
}

TEST_F(SourcesEndToEnd, EveryServiceFailureBecomesItsSourceError) {
  struct Case {
    const char* name;
    // Runs after the working setup and spoils one thing in it, so the expected error has a single
    // cause.
    std::function<void(fakes::CalendarServices&)> arrange;
    SourceError expected;
  } cases[] = {
      {"refresh token revoked", [](auto& s) { s.set_refresh_token(Service::Google, "another"); }, SourceError::auth()},
      {"client unknown", [](auto& s) { s.set_client(Service::Google, "other-client", "x"); }, SourceError::auth()},
      {"portal page", [](auto& s) { s.set_token_html(true); }, SourceError::malformed()},
      {"events scope withheld",
       [](auto& s) { s.set_google_scope("https://www.googleapis.com/auth/calendar.events.readonly"); },
       SourceError::missing_access()},
  };
  for (const auto& c : cases) {
    // Fresh services per case keep one case's change and request counts out of the next.
    fakes::CalendarServices fresh;
    fresh.set_client(Service::Google, "google-client", "google-secret");
    fresh.set_refresh_token(Service::Google, "g-refresh");
    fresh.add_calendar(Service::Google, {"me@example.com", "Me", true});
    c.arrange(fresh);
    auto p = google::oauth_provider({"google-client", "google-secret", "", fresh.token_url(Service::Google)});
    google::GoogleCalendar g(client_, *p, "g-refresh", std::nullopt, fresh.google_base());
    auto got = run(g.calendars());
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.expected) << c.name << ": " << got.error().to_string();
    // Holds for the withheld scope too, so the source must judge the granted scope from the token
    // answer rather than from a refused calendar request.
    EXPECT_EQ(fresh.count("/calendar/v3"), 0u) << c.name;  // nothing asked without a token
  }
  // A calendar deleted on the service since it was selected.
  auto removed = run(google_source()->events({"me@example.com", "gone@example.com"}, kFrom, kTo));
  EXPECT_EQ(removed.error(), SourceError::calendar_removed("gone@example.com"));
}

TEST_F(SourcesEndToEnd, ThePromptAndTheNotesTextComeFromWhatTheSourcesRead) {
  auto g = google_source();
  auto m = graph_source();
  auto from_google = run(g->events({"me@example.com", "team@group.calendar.google.com"}, kFrom, kTo));
  auto from_graph = run(m->events({"AAMk-main"}, kFrom, kTo));
  ASSERT_TRUE(from_google && from_graph);
  // Graph events go first in the list, so g-standup winning the tie below cannot come from its
  // position.
  std::vector<CalendarEvent> cached = *from_graph;
  cached.insert(cached.end(), from_google->begin(), from_google->end());

  const uint64_t now = kTenOClock + 30'000;
  PromptMemory memory;
  memory.synced_at = {{CalendarProvider::Google, now - 60'000}, {CalendarProvider::Microsoft, now - 60'000}};
  // Both started at 10:00: the Google one wins on its provider code; the review's
  // window closed at 09:05.
  const CalendarEvent* first = prompt_candidate(cached, now, memory);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->event_id, "g-standup");
  // Quieting is by event key: it takes g-standup out and lets the equally timed m-planning come up
  // next.
  memory.quieted.insert(prompt_key(*first));
  const CalendarEvent* second = prompt_candidate(cached, now, memory);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->event_id, "m-planning");

  EXPECT_EQ(context::invite_text(second->title, context::invite_names(second->attendees)),
            "Title: Quarterly planning\nAttendees: Ada Lovelace, Grace Hopper");
  // The meeting block after the blank line, from "Microsoft Teams meeting" on, is cut off.
  EXPECT_EQ(context::invite_description(*second->description), "Agenda: the budget for the spring");
}

// The stand-ins refuse what the services refuse, so a client fault shows in the tests.
TEST_F(SourcesEndToEnd, TheServicesRefuseWhatAClientMustNotSend) {
  auto m = graph_source();
  ASSERT_TRUE(run(m->account()));  // a live Graph token
  auto g = google_source();
  ASSERT_TRUE(run(g->calendars()));  // a live Google token
  // Both tokens exist only because the calls above refreshed; without those calls there would be
  // nothing to dereference.
  const std::string graph_token = *m->access_token(), google_token = *g->access_token();
  const std::string prefer(microsoft::kPrefer);
  // Each row departs from an accepted request in one point, so the status belongs to that rule. A
  // live token without Bearer gives 400, while a well-formed header with an unknown token gives
  // 401.
  struct Case {
    const char* name;
    std::string method, url;
    std::vector<http::Header> headers;
    std::string body;
    int status;
  } cases[] = {
      {"no Bearer scheme",
       "GET",
       services_.graph_base() + "/me/calendar?%24select=owner",
       {{"Authorization", graph_token}, {"Prefer", prefer}},
       "",
       400},
      {"local times preferred",
       "GET",
       services_.graph_base() + "/me/calendar?%24select=owner",
       {{"Authorization", "Bearer " + graph_token}, {"Prefer", R"(outlook.timezone="Europe/Paris")"}},
       "",
       400},
      {"unknown token",
       "GET",
       services_.graph_base() + "/me/calendar?%24select=owner",
       {{"Authorization", "Bearer nope"}, {"Prefer", prefer}},
       "",
       401},
      {"view query out of order",
       "GET",
       services_.graph_base() + "/me/calendars/AAMk-main/calendarView?endDateTime=2025-03-05T00%3A00%3A00Z"
                                "&startDateTime=2025-03-04T00%3A00%3A00Z&%24select=id&%24top=10",
       {{"Authorization", "Bearer " + graph_token}, {"Prefer", prefer}},
       "",
       400},
      {"events query out of order",
       "GET",
       services_.google_base() + "/calendars/me%40example.com/events?timeMax=2025-03-05T00%3A00%3A00Z"
                                 "&timeMin=2025-03-04T00%3A00%3A00Z&singleEvents=true&orderBy=startTime"
                                 "&maxResults=250&fields=items",
       {{"Authorization", "Bearer " + google_token}},
       "",
       400},
      {"unknown calendar",
       "GET",
       services_.google_base() + "/calendars/x%40example.com/events?timeMin=2025-03-04T00%3A00%3A00Z"
                                 "&timeMax=2025-03-05T00%3A00%3A00Z&singleEvents=true&orderBy=startTime"
                                 "&maxResults=250&fields=items",
       {{"Authorization", "Bearer " + google_token}},
       "",
       404},
      {"refresh form out of order",
       "POST",
       services_.token_url(Service::Graph),
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       "refresh_token=m-refresh-1&grant_type=refresh_token&client_id=graph-client",
       400},
      {"a secret for the public client",
       "POST",
       services_.token_url(Service::Graph),
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       "grant_type=refresh_token&refresh_token=m-refresh-1&client_id=graph-client&client_secret=s",
       400},
  };
  for (const auto& c : cases) {
    http::Request r;
    r.method = c.method;
    r.url = c.url;
    r.headers = c.headers;
    r.body = c.body;
    auto send = client_->send(std::move(r));
    auto got = run(std::move(send));
    // Checks only that an answer arrived: a 4xx status is a normal response here, not a failed
    // send.
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->status, c.status) << c.name << ": " << got->body;
  }
}

// The whole sign-in with the services' own sign-in page and code grant, a plain HTTP
// client playing the browser: the page redirects it to the loopback with a code and the
// state, the listener answers it, the code and verifier become the token pair, and the
// refresh token reads the calendars. The user's refusal on the page ends the sign-in as
// the page said.
TEST_F(SourcesEndToEnd, ASignInThroughTheServicesPageAndCodeGrant) {
  struct Case {
    const char* name;
    Service service;
    // An empty error means the user agrees. Both refusals send access_denied; the one described
    // with AADSTS90094 has to come out as NeedsAdmin instead of Declined.
    std::string error, description;
    std::optional<oauth::SignInFailure> failure;
  } cases[] = {
      {"Google granted", Service::Google, "", "", std::nullopt},
      {"Microsoft granted", Service::Graph, "", "", std::nullopt},
      {"Google refused", Service::Google, "access_denied", "", oauth::SignInFailure::Declined},
      {"Microsoft blocked by the organisation", Service::Graph, "access_denied", "AADSTS90094: admin approval",
       oauth::SignInFailure::NeedsAdmin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services_.set_consent(c.service, c.error, c.description);
    const bool google = c.service == Service::Google;
    auto provider = google ? google::oauth_provider({"google-client", "google-secret", services_.auth_url(c.service),
                                                     services_.token_url(c.service)})
                           : microsoft::oauth_provider(
                                 {"graph-client", "", services_.auth_url(c.service), services_.token_url(c.service)});
    ASSERT_TRUE(provider);
    auto started = oauth::SignIn::start(*provider, client_);
    ASSERT_TRUE(started);
    const std::string address = started->second;
    // Has to run in the background: it serves the redirect that this thread sends next. Blocking
    // on it here would wait for a request that never comes.
    auto finished = rt_.spawn(oauth::SignIn::finish(std::move(started->first)));

    http::Request page;
    page.url = address;
    auto redirected = run(client_->send(page));
    ASSERT_TRUE(redirected);
    // The client hands back the redirect instead of following it, so the test can inspect the
    // address and then call it as a browser would.
    ASSERT_EQ(redirected->status, 302) << redirected->body;
    const std::string* location = redirected->header("location");
    ASSERT_TRUE(location);
    EXPECT_EQ(location->rfind(google ? "http://127.0.0.1:" : "http://localhost:", 0), 0u) << *location;
    http::Request back;
    back.url = *location;
    auto answered = run(client_->send(back));
    ASSERT_TRUE(answered);
    // The listener answers 200 even after a refusal; only the page text tells the outcomes apart.
    EXPECT_EQ(answered->status, 200);
    EXPECT_NE(answered->body.find(c.failure ? "<p>Sign-in didn't finish." : "<p>Signed in."), std::string::npos)
        << answered->body;

    auto tokens = finished.join().value();
    if (c.failure) {
      ASSERT_FALSE(tokens);
      EXPECT_EQ(tokens.error(), *c.failure);
      continue;
    }
    ASSERT_TRUE(tokens) << oauth::to_string(tokens.error());
    EXPECT_EQ(tokens->refresh_token, services_.refresh_token(c.service));
    if (google) {
      // Built without an access token, so the listing proves that the refresh token from the
      // sign-in works.
      google::GoogleCalendar source(client_, *provider, tokens->refresh_token, std::nullopt, services_.google_base());
      auto calendars = run(source.calendars());
      ASSERT_TRUE(calendars) << calendars.error().to_string();
      EXPECT_EQ(calendars->size(), 2u);
    }
  }
  // Each code was redeemed once, with the verifier of its challenge.
  EXPECT_EQ(services_.count("/google/token"), 2u);
  // Microsoft's one request is the code exchange, as no calendars are read there. Google's two are
  // the exchange and the refresh made by calendars(); refused sign-ins add none.
  EXPECT_EQ(services_.count("/microsoft/token"), 1u);
}

}  // namespace
}  // namespace dravo::calendar
