/*
 * Runs GoogleCalendar against a scripted fake that answers requests with the queued replies in
 * order and records what was asked. The tests compare both sides: the converted result or error,
 * and the exact targets and headers sent. Replies must be pushed in the order the source will ask,
 * token exchanges included. One fake serves a whole test, so its record keeps growing when a test
 * builds several sources.
 */
#include "core/calendar/google.h"

#include <gtest/gtest.h>

#include "core/base/runtime.h"
#include "core/calendar/timefmt.h"
#include "tools/calendar_fakes/scripted_fake.h"

namespace dravo::calendar::google {
namespace {

using fakes::Reply;

// Not midnight but 11:06:40 UTC, which is what the expected timeMin below spells out.
constexpr uint64_t kFrom = 1'741'000'000'000;  // 2025-03-03
// 129'600'000 ms are 36 hours, so the window ends on 2025-03-04 at 23:06:40 UTC.
constexpr uint64_t kTo = kFrom + 129'600'000;

const std::string kToken = R"({"access_token":"fresh","token_type":"Bearer","expires_in":3599})";

// start is pasted in as raw JSON, so a case can pass "{}" or a date instead of a time. The id is
// not escaped and must hold no quotes.
std::string event_json(std::string id, std::string start = R"({"dateTime":"2025-03-04T10:00:00Z"})") {
  return R"({"id":")" + id + R"(","start":)" + start + R"(,"end":{"dateTime":"2025-03-04T10:30:00+01:00"}})";
}
// A valid event with one more member.
std::string with_member(std::string id, std::string member) {
  auto e = event_json(std::move(id));
  // Cuts the closing brace, appends the member and closes the object again.
  return e.substr(0, e.size() - 1) + "," + member + "}";
}
// Without next the page has no nextPageToken, which is how a listing ends.
std::string page(std::vector<std::string> items, std::optional<std::string> next = std::nullopt) {
  std::string out = R"({"items":[)";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  out += "]";
  if (next) out += R"(,"nextPageToken":")" + *next + "\"";
  return out + "}";
}

class GoogleTest : public ::testing::Test {
 protected:
  // By default the source holds the token "stored"; passing nullopt makes it start with none and
  // refresh first.
  std::unique_ptr<GoogleCalendar> source(std::optional<std::string> access = "stored") {
    auto p = *oauth_provider({"gid", "gsecret", "", fake_.token_url()});
    // The trailing slash is deliberate input for the constructor, which strips it; the expected
    // targets have a single "/" there.
    return std::make_unique<GoogleCalendar>(client_, p, "refresh-1", std::move(access), fake_.base() + "/calendar/v3/");
  }
  template <typename T>
  T run(rt::Task<T> t) {
    // Blocks until the coroutine ends, so the tests can be written as plain sequential code.
    return rt_.block_on(std::move(t)).value();
  }
  SourceResult<std::vector<CalendarEvent>> events(GoogleCalendar& g, std::vector<std::string> ids, uint64_t to = kTo) {
    return run(g.events(std::move(ids), kFrom, to));
  }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : fake_.requests()) out.push_back(r.target);
    return out;
  }

  rt::Runtime rt_{rt::RuntimeOptions{"calendar-google-test", 2}};
  std::shared_ptr<const http::Client> client_ = *http::client();
  fakes::ScriptedFake fake_;
};

TEST(WindowBounds, Formatting) {
  // The fraction drops its trailing zeros: 1'500 ms ends in ".5", and a whole second, as in the
  // next case, has no fraction at all.
  EXPECT_EQ(timefmt::format_utc(1'500), "1970-01-01T00:00:01.5Z");
  EXPECT_EQ(timefmt::format_utc(60'000), "1970-01-01T00:01:00Z");
  EXPECT_EQ(timefmt::format_utc(1'741'102'200'123), "2025-03-04T15:30:00.123Z");
  // The last millisecond with a four-digit year; one more gives none.
  EXPECT_EQ(timefmt::format_utc(253'402'300'799'999), "9999-12-31T23:59:59.999Z");
  EXPECT_EQ(timefmt::format_utc(253'402'300'800'000), std::nullopt);
  // 16:30 at +01:00 is 15:30 UTC, and .1239 is cut to 123 ms, not rounded to 124.
  EXPECT_EQ(timefmt::parse_rfc3339("2025-03-04T16:30:00.1239+01:00"), 1'741'102'200'123u);
  // One second before the epoch would be negative, which the unsigned milliseconds cannot hold.
  EXPECT_EQ(timefmt::parse_rfc3339("1969-12-31T23:59:59Z"), std::nullopt);
  // 2025 has no 29 February, while 2024 in the next case does.
  EXPECT_EQ(timefmt::parse_rfc3339("2025-02-29T00:00:00Z"), std::nullopt);
  EXPECT_EQ(timefmt::parse_date("2024-02-29"), 1'709'164'800'000u);
}

TEST_F(GoogleTest, TwoPagesInOrderAndTheRequestForm) {
  fake_.push({200, {}, page({event_json("a")}, "p2")});
  fake_.push({200, {}, page({event_json("b")})});
  auto g = source();
  auto got = events(*g, {"team@group.calendar.google.com"});
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].event_id, "a");
  EXPECT_EQ((*got)[1].event_id, "b");
  // The calendar id comes from the call, since the event JSON holds none.
  EXPECT_EQ((*got)[0].calendar_id, "team@group.calendar.google.com");
  EXPECT_EQ((*got)[0].start_ms, 1'741'082'400'000u);
  // 10:30 at +01:00 is 09:30 UTC, so this end lies 1'800'000 ms before the 10:00Z start; it shows
  // that the offset is applied.
  EXPECT_EQ((*got)[0].end_ms, 1'741'080'600'000u);
  auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 2u);
  const std::string path = "/calendar/v3/calendars/team%40group.calendar.google.com/events";
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer stored");
  // Compared as one string, so the parameter order and the whole field mask are pinned; a change
  // to kEventFields must be repeated here.
  const std::string query =
      "timeMin=2025-03-03T11%3A06%3A40Z&timeMax=2025-03-04T23%3A06%3A40Z&singleEvents=true"
      "&orderBy=startTime&maxResults=250&fields=nextPageToken%2Citems%28id%2Cstatus%2Csummary"
      "%2Cdescription%2Cstart%2Cend%2CrecurringEventId%2CeventType%2CattendeesOmitted%2C"
      "organizer%28email%2CdisplayName%2Cself%29%2Cattendees%28email%2CdisplayName%2Cself%2C"
      "resource%2CresponseStatus%29%29";
  EXPECT_EQ(seen[0].target, path + "?" + query);
  // The second page repeats the full first query and only appends the token.
  EXPECT_EQ(seen[1].target, path + "?" + query + "&pageToken=p2");
}

// Fills every member convert reads in a single event, with untidy spacing and case in the names
// and addresses to show the clean-up.
TEST_F(GoogleTest, ConvertsEventFields) {
  fake_.push({200, {}, page({R"({"id":"x","status":"cancelled","summary":"Standup",
    "description":"<p>Hi</p>","recurringEventId":"series","eventType":"focusTime",
    "attendeesOmitted":true,"start":{"date":"2025-03-04"},"end":{"date":"2025-03-05"},
    "organizer":{"email":" Boss@Example.COM ","displayName":"  Big Boss ","self":false},
    "attendees":[{"email":"me@example.com","self":true,"responseStatus":"declined"},
                 {"displayName":"   ","email":"Room@Resource.Example","resource":true,
                  "responseStatus":"needsAction"},
                 {"email":"t@example.com","responseStatus":"tentative"}]})"})});
  auto got = events(*source(), {"primary"});
  ASSERT_TRUE(got) << got.error().to_string();
  const auto& e = (*got)[0];
  EXPECT_TRUE(e.all_day);
  // A bare date starts at midnight UTC: kFrom plus 46'400'000 ms.
  EXPECT_EQ(e.start_ms, 1'741'046'400'000u);
  // A cancelled event is kept and flagged, not left out of the result.
  EXPECT_TRUE(e.cancelled);
  EXPECT_EQ(e.kind, EventKind::FocusTime);
  EXPECT_EQ(e.series_id, "series");
  EXPECT_EQ(e.title, "Standup");
  EXPECT_EQ(e.description, "<p>Hi</p>");
  EXPECT_TRUE(e.attendees_omitted);
  ASSERT_TRUE(e.organizer);
  EXPECT_EQ(e.organizer->name, "Big Boss");
  EXPECT_EQ(e.organizer->email, "boss@example.com");
  ASSERT_EQ(e.attendees.size(), 3u);
  EXPECT_TRUE(e.attendees[0].is_self);
  EXPECT_EQ(e.attendees[0].response, AttendeeResponse::Declined);
  // The name was three spaces, which trims to nothing and so counts as no name.
  EXPECT_EQ(e.attendees[1].name, std::nullopt);
  EXPECT_EQ(e.attendees[1].email, "room@resource.example");
  EXPECT_TRUE(e.attendees[1].is_resource);
  EXPECT_EQ(e.attendees[1].response, AttendeeResponse::NeedsAction);
  EXPECT_EQ(e.attendees[2].response, AttendeeResponse::Tentative);
}

TEST_F(GoogleTest, RefreshAndResend) {
  // No stored token: refresh first; a 401 after that is Auth at once.
  fake_.push({200, {}, kToken});
  fake_.push({401, {}, "{}"});
  auto g = source(std::nullopt);
  // Two replies suffice: a token obtained for this very request and then refused is not refreshed
  // a second time.
  EXPECT_EQ(events(*g, {"primary"}).error(), SourceError::auth());
  auto t = targets();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], "/token");
  EXPECT_EQ(fake_.requests()[1].headers["authorization"], "Bearer fresh");

  // A stored token refused: one refresh, one resend, and the new token stays.
  fake_.push({401, {}, "{}"});
  fake_.push({200, {}, R"({"access_token":"newer","token_type":"Bearer","refresh_token":"x"})"});
  fake_.push({200, {}, page({event_json("a")})});
  auto h = source();
  auto got = events(*h, {"primary"});
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->size(), 1u);
  EXPECT_EQ(h->access_token(), "newer");
  // The token answer did carry a refresh_token, but this source inherits the base take_rotated,
  // which reports none.
  EXPECT_EQ(h->take_rotated(), std::nullopt);
  // The record still holds the requests of the first part, so the last one is taken instead of a
  // fixed index.
  EXPECT_EQ(fake_.requests().back().headers["authorization"], "Bearer newer");

  // A refused refresh token is the refresh's own error.
  fake_.push({401, {}, "{}"});
  fake_.push({400, {}, R"({"error":"invalid_grant"})"});
  EXPECT_EQ(events(*source(), {"primary"}).error(), SourceError::auth());
}

TEST_F(GoogleTest, StatusesAndMalformedAnswers) {
  struct Case {
    // This label is printed on failure and also picks out the last case in the loop, so renaming
    // that case means changing the comparison there.
    const char* what;
    Reply reply;
    SourceError error;
  } cases[] = {
      {"403 with Retry-After", {403, {{"Retry-After", "30"}}, "{}"}, SourceError::offline(WaitSeconds(30))},
      {"403 insufficientPermissions",
       {403, {}, R"({"error":{"code":403,"errors":[{"reason":"insufficientPermissions"}]}})"},
       SourceError::missing_access()},
      {"403 scope insufficient",
       {403, {}, R"({"error":{"code":403,"details":[{"reason":"ACCESS_TOKEN_SCOPE_INSUFFICIENT"}]}})"},
       SourceError::missing_access()},
      {"403 rateLimitExceeded",
       {403, {}, R"({"error":{"code":403,"errors":[{"reason":"rateLimitExceeded"}]}})"},
       SourceError::offline()},
      {"403 unreadable", {403, {}, "<html>", "text/html"}, SourceError::offline()},
      {"404", {404, {}, "{}"}, SourceError::calendar_removed("cal")},
      {"410", {410, {}, "{}"}, SourceError::calendar_removed("cal")},
      {"429", {429, {{"Retry-After", "5"}}, "{}"}, SourceError::offline(WaitSeconds(5))},
      {"502", {502, {}, "{}"}, SourceError::offline()},
      {"418", {418, {}, "{}"}, SourceError::malformed()},
      {"302", {302, {{"Location", "/x"}}, ""}, SourceError::malformed()},
      {"not json", {200, {}, "nope"}, SourceError::malformed()},
      {"trailing", {200, {}, page({}) + " x"}, SourceError::malformed()},
      {"no start", {200, {}, page({R"({"id":"a","end":{"date":"2025-01-01"}})"})}, SourceError::malformed()},
      {"empty start", {200, {}, page({event_json("a", "{}")})}, SourceError::malformed()},
      {"before 1970", {200, {}, page({event_json("a", R"({"date":"1969-12-31"})")})}, SourceError::malformed()},
      {"duplicate id", {200, {}, page({R"({"id":"a","id":"b"})"})}, SourceError::malformed()},
      {"null attendees", {200, {}, page({with_member("a", R"("attendees":null)")})}, SourceError::malformed()},
      {"null attendeesOmitted",
       {200, {}, page({with_member("a", R"("attendeesOmitted":null)")})},
       SourceError::malformed()},
      {"repeated page token", {200, {}, page({}, "same")}, SourceError::malformed()},
  };
  for (const auto& c : cases) {
    fake_.push(c.reply);
    // This case needs two replies: the first hands out "same", the second hands it back after it
    // was followed.
    if (std::string_view(c.what) == "repeated page token") fake_.push(c.reply);
    // A new source for each case starts from the "stored" token, so no case inherits another's
    // state.
    auto got = events(*source(), {"cal"});
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what << ": " << got.error().to_string();
  }
  // The repeated token ended the read after it was handed back once.
  EXPECT_EQ(fake_.requests().size(), std::size(cases) + 1);
}

// The first calendar was read in full, yet its event is not returned: the caller gets the error
// alone, naming the calendar that failed.
TEST_F(GoogleTest, SecondCalendarRemovedDropsEverything) {
  fake_.push({200, {}, page({event_json("a")})});
  fake_.push({404, {}, R"({"error":{"code":404}})"});
  auto got = events(*source(), {"one", "two"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), SourceError::calendar_removed("two"));
}

TEST_F(GoogleTest, WindowPastYear9999SendsNothingAndNoCalendarsSendNothing) {
  auto g = source();
  // This bound is the first millisecond of the year 10000, which format_utc cannot write.
  EXPECT_EQ(events(*g, {"primary"}, 253'402'300'800'000).error(), SourceError::malformed());
  auto none = events(*g, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(fake_.requests().empty());
}

// Four replies for four calls: the list for calendars, the same list for account, a list with no
// primary, then a 404.
TEST_F(GoogleTest, CalendarsAndAccount) {
  const std::string list = page({R"({"id":"a@x","summary":"Work","summaryOverride":"Mine"})",
                                 R"({"id":"b@x","summary":"Home","primary":true})", R"({"id":"c@x"})"});
  fake_.push({200, {}, list});
  fake_.push({200, {}, list});
  fake_.push({200, {}, page({R"({"id":"a@x"})"})});
  fake_.push({404, {}, "{}"});
  auto g = source();
  auto cals = run(g->calendars());
  ASSERT_TRUE(cals);
  // Covers the three ways to a name: the override beats the summary, the summary is used alone,
  // and an entry with neither shows its id.
  EXPECT_EQ(*cals, (std::vector<CalendarInfo>{{"a@x", "Mine", false}, {"b@x", "Home", true}, {"c@x", "c@x", false}}));
  EXPECT_EQ(fake_.requests()[0].target,
            "/calendar/v3/users/me/calendarList?fields=nextPageToken%2Citems%28id%2Csummary%2C"
            "summaryOverride%2Cprimary%29");
  EXPECT_EQ(run(g->account()), "b@x");
  // The only entry in this list is not marked primary, so there is no account to name.
  EXPECT_EQ(run(g->account()).error(), SourceError::malformed());
  EXPECT_EQ(run(g->calendars()).error(), SourceError::malformed());  // a 404 on the list
}

}  // namespace
}  // namespace dravo::calendar::google
