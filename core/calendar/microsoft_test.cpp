/*
 * Drives MicrosoftCalendar against a scripted HTTP fake and checks both the requests it sends and
 * what it makes of the answers. Replies are used up in the order they were pushed, so a test must
 * queue them in the order the client asks: a token refresh when there is no access token, then the
 * owner, then the event pages. The fixture holds the runtime, the HTTP client, the fake and the
 * recorded waits, and source() builds a calendar on top of them. Failures are compared as whole
 * SourceError values, including the wait or calendar id they carry.
 */
#include "core/calendar/microsoft.h"

#include <gtest/gtest.h>

#include "core/base/runtime.h"
#include "tools/calendar_fakes/scripted_fake.h"

namespace dravo::calendar::microsoft {
namespace {

using fakes::Reply;

// 1,741,000,000 seconds after the epoch is 2025-03-03T11:06:40Z, and 129,600,000 ms is 36 hours,
// so kTo is 2025-03-04T23:06:40Z. Both appear in that form in the calendarView query.
constexpr uint64_t kFrom = 1'741'000'000'000;
constexpr uint64_t kTo = kFrom + 129'600'000;
const std::string kOwner = R"({"owner":{"name":"Me","address":" Me@Contoso.COM "}})";

// The start argument is spliced in as raw JSON, so a case can leave out timeZone or name another
// zone. The id is not escaped, so it must be plain text.
std::string event_json(std::string id,
                       std::string start = R"({"dateTime":"2025-03-04T15:30:00.1234567","timeZone":"UTC"})") {
  return R"({"id":")" + id + R"(","start":)" + start +
         R"(,"end":{"dateTime":"2025-03-04T16:00:00.0000000","timeZone":"UTC"}})";
}
// Without next the @odata.nextLink member is left out altogether, which ends the paging. A link
// that the client accepts costs one more request, so its reply must be queued too.
std::string page(std::vector<std::string> items, std::optional<std::string> next = std::nullopt) {
  std::string out = R"({"@odata.context":"x","value":[)";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  out += "]";
  if (next) out += R"(,"@odata.nextLink":")" + *next + "\"";
  return out + "}";
}

class GraphTest : public ::testing::Test {
 protected:
  // With the default access token the first request goes out without a refresh; nullopt makes the
  // client refresh with refresh-1 first. Each call builds a calendar that has not read its owner
  // yet, so kOwner must be queued again for it.
  std::unique_ptr<MicrosoftCalendar> source(std::optional<std::string> access = "stored") {
    auto p = *oauth_provider({"mid", "", "", fake_.token_url()});
    GraphOptions o;
    o.base = fake_.base() + "/v1.0";
    // Records the seconds instead of sleeping, so a 30 second wait costs the test nothing. The
    // lambda holds this, so the calendar must not be used after the fixture is gone.
    o.sleep = [this](WaitSeconds s) -> rt::Task<void> {
      waits_.push_back(s.count());
      co_return;
    };
    return std::make_unique<MicrosoftCalendar>(client_, p, "refresh-1", std::move(access), o);
  }
  template <typename T>
  T run(rt::Task<T> t) {
    // value() unwraps only what block_on adds; a SourceResult inside is handed back for the test
    // to judge.
    return rt_.block_on(std::move(t)).value();
  }
  SourceResult<std::vector<CalendarEvent>> events(MicrosoftCalendar& m, std::vector<std::string> ids) {
    return run(m.events(std::move(ids), kFrom, kTo));
  }

  rt::Runtime rt_{rt::RuntimeOptions{"calendar-graph-test", 2}};
  std::shared_ptr<const http::Client> client_ = *http::client();
  fakes::ScriptedFake fake_;
  std::vector<uint64_t> waits_;
};

TEST(GraphConstants, PreferAndSelect) {
  EXPECT_EQ(kPrefer.size(), 56u);
  EXPECT_EQ(kLongestWait.count(), 30u);
}

TEST_F(GraphTest, TwoPagesThroughTheNextLink) {
  fake_.push({200, {}, kOwner});
  // This link lies under the fake's own base, so it is followed. Its target must arrive unchanged,
  // with the bare $ kept, while the client's own queries write $ as %24.
  fake_.push({200, {}, page({event_json("a")}, fake_.base() + "/v1.0/next?$skiptoken=abc")});
  fake_.push({200, {}, page({event_json("b")})});
  auto m = source();
  auto got = events(*m, {"AAMk/=="});
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].event_id, "a");
  // The seven fraction digits are cut to milliseconds: .1234567 adds 123 to 1,741,102,200,000.
  EXPECT_EQ((*got)[0].start_ms, 1'741'102'200'123u);
  EXPECT_EQ((*got)[1].event_id, "b");
  auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/v1.0/me/calendar?%24select=owner");
  const std::string select =
      "id%2Csubject%2Cbody%2Cstart%2Cend%2CisAllDay%2CisCancelled%2CshowAs%2CresponseStatus%2C"
      "seriesMasterId%2CisOrganizer%2ChideAttendees%2Corganizer%2Cattendees";
  // The calendar id has to stay a single path segment, so AAMk/== is sent as AAMk%2F%3D%3D; a bare
  // slash would split it in two.
  EXPECT_EQ(seen[1].target,
            "/v1.0/me/calendars/AAMk%2F%3D%3D/calendarView?startDateTime=2025-03-03T11%3A06%3A40Z"
            "&endDateTime=2025-03-04T23%3A06%3A40Z&%24select=" +
                select + "&%24top=250");
  EXPECT_EQ(seen[2].target, "/v1.0/next?$skiptoken=abc");
  for (auto& r : seen) {
    EXPECT_EQ(r.headers["authorization"], "Bearer stored");
    EXPECT_EQ(r.headers["prefer"], R"(outlook.timezone="UTC", outlook.body-content-type="text")");
  }
  EXPECT_EQ(std::string_view("id,subject,body,start,end,isAllDay,isCancelled,showAs,responseStatus,"
                             "seriesMasterId,isOrganizer,hideAttendees,organizer,attendees")
                .size(),
            129u);
}

TEST_F(GraphTest, NextLinksElsewhereAreNotFollowed) {
  auto other_port = fake_.base().substr(0, fake_.base().rfind(':')) + ":1";
  for (std::string link :
       {std::string("http://localhost") + fake_.base().substr(16) + "/v1.0/x", other_port + "/v1.0/x",
        "https" + fake_.base().substr(4) + "/v1.0/x", std::string("::bad")}) {
    fake_.push({200, {}, kOwner});
    fake_.push({200, {}, page({event_json("a")}, link)});
    size_t before = fake_.requests().size();
    EXPECT_EQ(events(*source(), {"cal"}).error(), SourceError::malformed()) << link;
    // The two requests are the owner and the first page; a third would mean the link was fetched.
    // Event "a" had already arrived, yet the read gives an error and not a partial list.
    EXPECT_EQ(fake_.requests().size(), before + 2) << link;
  }
  // A link handed back unchanged ends the read.
  fake_.push({200, {}, kOwner});
  // The first page points to "again", and the page found there points to "again" once more.
  // Without a check for this the read would loop for as long as the server kept answering.
  fake_.push({200, {}, page({}, fake_.base() + "/v1.0/again")});
  fake_.push({200, {}, page({}, fake_.base() + "/v1.0/again")});
  EXPECT_EQ(events(*source(), {"cal"}).error(), SourceError::malformed());
}

TEST_F(GraphTest, ThrottlingWaitsOncePerPage) {
  // An empty error means the read must succeed, and waits lists the seconds given to the sleep
  // hook. In the second case the first 429 is waited out for 10 seconds and the next one ends the
  // read as Offline with 10 seconds, so there is one wait, not two. A wait of 30 is still
  // accepted, 31 is refused at once, and a 503 without Retry-After is not resent.
  struct Case {
    std::vector<Reply> replies;
    std::optional<SourceError> error;
    std::vector<uint64_t> waits;
  } cases[] = {
      {{{429, {{"Retry-After", "10"}}, "{}"}, {200, {}, page({})}}, std::nullopt, {10}},
      {{{429, {{"Retry-After", "10"}}, "{}"}, {429, {{"Retry-After", "10"}}, "{}"}},
       SourceError::offline(WaitSeconds(10)),
       {10}},
      {{{503, {{"Retry-After", "30"}}, "{}"}, {200, {}, page({})}}, std::nullopt, {30}},
      {{{429, {{"Retry-After", "31"}}, "{}"}}, SourceError::offline(WaitSeconds(31)), {}},
      {{{503, {}, "{}"}}, SourceError::offline(), {}},
  };
  for (auto& c : cases) {
    waits_.clear();
    auto m = source();
    fake_.push({200, {}, kOwner});
    // Reading the account here uses up kOwner, so the scripted replies below meet only the
    // calendarView request.
    ASSERT_TRUE(run(m->account()));
    for (auto& r : c.replies) fake_.push(r);
    auto got = events(*m, {"cal"});
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *c.error) << got.error().to_string();
    } else {
      EXPECT_TRUE(got) << got.error().to_string();
    }
    EXPECT_EQ(waits_, c.waits);
  }
}

TEST_F(GraphTest, StatusesAndTimes) {
  // Each reply answers the calendarView request. The administrator code counts only in its exact
  // case, a 404 or 410 names the calendar that was asked for, and a 302 is reported instead of
  // followed. The zone must be spelled exactly "UTC"; even "utc" is refused.
  struct Case {
    const char* what;
    Reply reply;
    SourceError error;
  } cases[] = {
      {"403 admin", {403, {}, R"({"error":{"message":"AADSTS65001: consent"}})"}, SourceError::needs_admin()},
      {"403 lower", {403, {}, R"({"error":{"message":"aadsts65001"}})"}, SourceError::missing_access()},
      {"403 empty", {403, {}, ""}, SourceError::missing_access()},
      {"404", {404, {}, "{}"}, SourceError::calendar_removed("cal")},
      {"410", {410, {}, "{}"}, SourceError::calendar_removed("cal")},
      {"400", {400, {}, "{}"}, SourceError::malformed()},
      {"302", {302, {{"Location", "/x"}}, ""}, SourceError::malformed()},
      {"zone",
       {200, {}, page({event_json("a", R"({"dateTime":"2025-03-04T15:30:00","timeZone":"Pacific Standard Time"})")})},
       SourceError::malformed()},
      {"utc lower",
       {200, {}, page({event_json("a", R"({"dateTime":"2025-03-04T15:30:00","timeZone":"utc"})")})},
       SourceError::malformed()},
      {"empty", {200, {}, page({event_json("a", R"({"dateTime":"","timeZone":"UTC"})")})}, SourceError::malformed()},
      {"null flag", {200, {}, page({R"({"id":"a","isAllDay":null})"})}, SourceError::malformed()},
  };
  for (const auto& c : cases) {
    auto m = source();
    fake_.push({200, {}, kOwner});
    fake_.push(c.reply);
    auto got = events(*m, {"cal"});
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what << ": " << got.error().to_string();
  }
  // Without timeZone the time is UTC.
  fake_.push({200, {}, kOwner});
  // A comma is accepted as the fraction mark, and the single digit counts as tenths: ",5" gives
  // 500 ms.
  fake_.push({200, {}, page({event_json("a", R"({"dateTime":"2025-03-04T15:30:00,5"})")})});
  auto got = events(*source(), {"cal"});
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ((*got)[0].start_ms, 1'741'102'200'500u);
}

TEST_F(GraphTest, ConvertsEventFields) {
  fake_.push({200, {}, kOwner});
  fake_.push(
      {200,
       {},
       page(
           {R"({"id":"e","subject":" Sync ","body":{"contentType":"text","content":"Hi"},
    "start":{"dateTime":"2025-03-04T15:30:00","timeZone":"UTC"},
    "end":{"dateTime":"2025-03-04T16:00:00","timeZone":"UTC"},"isAllDay":false,"isCancelled":true,
    "showAs":"oof","responseStatus":{"response":"declined"},"seriesMasterId":"s","isOrganizer":false,
    "hideAttendees":true,"organizer":{"emailAddress":{"name":" Me ","address":"ME@contoso.com "}},
    "attendees":[{"emailAddress":{"address":"me@contoso.com"},"type":"required","status":{"response":"none"}},
                 {"emailAddress":{"name":"Room","address":"r@contoso.com"},"type":"Resource","status":{"response":"tentativelyAccepted"}},
                 {"emailAddress":{"name":"Hall","address":"h@contoso.com"},"type":"resource","status":{"response":"organizer"}},
                 {"type":"optional"}]})",
            R"({"id":"f","showAs":"OOF","start":{"dateTime":"2025-03-04T15:30:00"},"end":{"dateTime":"2025-03-04T16:00:00"}})"})});
  auto got = events(*source(), {"cal"});
  ASSERT_TRUE(got) << got.error().to_string();
  const auto& e = (*got)[0];
  // The title keeps its spaces, unlike the organizer's name below, which is trimmed.
  EXPECT_EQ(e.title, " Sync ");
  EXPECT_EQ(e.description, "Hi");
  EXPECT_TRUE(e.cancelled);
  EXPECT_TRUE(e.attendees_omitted);
  EXPECT_EQ(e.kind, EventKind::OutOfOffice);
  // "OOF" in capitals is not recognised, so the event falls back to the default kind.
  EXPECT_EQ((*got)[1].kind, EventKind::Default);
  EXPECT_EQ(e.series_id, "s");
  ASSERT_TRUE(e.organizer);
  EXPECT_TRUE(e.organizer->is_self);
  EXPECT_EQ(e.organizer->name, "Me");
  ASSERT_EQ(e.attendees.size(), 4u);
  EXPECT_TRUE(e.attendees[0].is_self);
  // The attendee's own status says "none", but this attendee is the account owner, so the event's
  // responseStatus, "declined", wins.
  EXPECT_EQ(e.attendees[0].response, AttendeeResponse::Declined);
  // Attendee types are matched by exact case: "Resource" is not a resource, while "resource" on
  // the next attendee is.
  EXPECT_FALSE(e.attendees[1].is_resource);
  EXPECT_EQ(e.attendees[1].response, AttendeeResponse::Tentative);
  EXPECT_TRUE(e.attendees[2].is_resource);
  EXPECT_EQ(e.attendees[2].response, AttendeeResponse::Accepted);
  // An attendee without emailAddress and status is kept, with no email and NeedsAction, so the
  // count stays at four.
  EXPECT_EQ(e.attendees[3].email, std::nullopt);
  EXPECT_EQ(e.attendees[3].response, AttendeeResponse::NeedsAction);
}

TEST_F(GraphTest, TokensRefreshAndRotate) {
  // No access token: refresh first, then a 401 is Auth at once.
  fake_.push({200, {}, R"({"access_token":"a1","token_type":"Bearer","refresh_token":"r2"})"});
  // The token refused here was fetched a moment ago, so a second refresh within the same call is
  // not tried.
  fake_.push({401, {}, "{}"});
  auto m = source(std::nullopt);
  EXPECT_EQ(run(m->account()).error(), SourceError::auth());
  EXPECT_EQ(fake_.requests()[0].body, "grant_type=refresh_token&refresh_token=refresh-1&client_id=mid");
  EXPECT_EQ(m->take_rotated(), "r2");
  // Taking the rotated token clears it, so a caller has to store it the first time it is handed
  // out.
  EXPECT_EQ(m->take_rotated(), std::nullopt);

  // A refused stored token: refresh with the rotated token, resend, keep the new one.
  fake_.push({401, {}, "{}"});
  fake_.push({200, {}, R"({"access_token":"a2","token_type":"Bearer"})"});
  fake_.push({200, {}, kOwner});
  EXPECT_EQ(run(m->account()), "me@contoso.com");
  // Requests 0 and 1 were the first refresh and its 401; 2 is the refused a1, 3 this refresh and 4
  // the resent owner lookup.
  EXPECT_EQ(fake_.requests()[3].body, "grant_type=refresh_token&refresh_token=r2&client_id=mid");
  EXPECT_EQ(m->access_token(), "a2");
  EXPECT_EQ(m->take_rotated(), std::nullopt);
  // The account is read once; no calendars means no further requests.
  size_t before = fake_.requests().size();
  auto none = events(*m, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(fake_.requests().size(), before);
}

TEST_F(GraphTest, CalendarsAccountAndRemoval) {
  fake_.push({200, {}, page({R"({"id":"c1","name":"Calendar","isDefaultCalendar":true})", R"({"id":"c2"})"})});
  fake_.push({404, {}, "{}"});
  fake_.push({200, {}, R"({"owner":null})"});
  auto m = source();
  auto cals = run(m->calendars());
  ASSERT_TRUE(cals);
  // A calendar without a name shows its id instead, and a missing isDefaultCalendar counts as
  // false.
  EXPECT_EQ(*cals, (std::vector<CalendarInfo>{{"c1", "Calendar", true}, {"c2", "c2", false}}));
  EXPECT_EQ(fake_.requests()[0].target, "/v1.0/me/calendars?%24select=id%2Cname%2CisDefaultCalendar");
  // The same 404 that means a removed calendar in an event read is Malformed here, where no single
  // calendar was asked for.
  EXPECT_EQ(run(m->calendars()).error(), SourceError::malformed());
  EXPECT_EQ(events(*m, {"c1"}).error(), SourceError::malformed());  // no owner address

  fake_.push({200, {}, kOwner});
  fake_.push({200, {}, page({event_json("a")})});
  fake_.push({404, {}, "{}"});
  // c1 was read successfully, but one removed calendar fails the whole call, and the error names
  // c2.
  EXPECT_EQ(events(*source(), {"c1", "c2"}).error(), SourceError::calendar_removed("c2"));
}

}  // namespace
}  // namespace dravo::calendar::microsoft
