// The desktop's own calendar in dravo-app: Evolution Data Server on a private session
// bus (os-calendar/eds_test_support.h) whose activation environment points it at a fresh
// data folder, the application started on that bus with the page driver, and dunst
// bus-activated beside it for the notices. "Desktop calendar" is connected through the
// interface command; an event written into the desktop's default calendar afterwards is
// seen through the change watch and offered for recording. Without the service on the
// bus the row is denied in Linux words.
//
// Each test is a process of its own (ctest runs them so): the calendar library keeps one
// registry per process.
#include <gtest/gtest.h>

#include "os-calendar/eds_test_support.h"

#include "app/testing/notice_watch_test_support.h"
#include "app/lifecycle/calendar_app_test_support.h"

// Last: it brings the X11 headers.
#include "app/testing/meeting_run_test_support.h"

namespace dravo::app::lifecycle {
namespace {

using namespace std::chrono_literals;
using app::testing::calendar_row;
using app::testing::command_output;
using app::testing::DrivenRun;
using app::testing::file_text;
using app::testing::key_of;
using app::testing::NoticeWatch;
using app::testing::opened_strip;
using app::testing::PageEvent;
using app::testing::services_and_models;
using app::testing::text_of;
using app::testing::wait_for;
using app::testing::wait_recorder_opened;
using app::testing::wait_row_state;
using app::testing::wall_ms;
using os_calendar::eds_test::at;
using os_calendar::eds_test::Desktop;
using os_calendar::eds_test::PrivateBus;

constexpr const char* kDefaultCalendar = "system-calendar";  // the service's own "Personal"

// The Google and Microsoft rows stay out of it: no client ids in this run.
std::vector<std::string> without_web_calendars() { return {"DRAVO_GOOGLE_CLIENT_ID=", "DRAVO_MICROSOFT_CLIENT_ID="}; }

TEST(DesktopCalendarApp, ConnectsWithoutSignInAndAnEventStartingNowOffersToRecord) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  // The calendar service and the notice server; no key ring (the desktop calendar has no token).
  PrivateBus bus(true, {"org.gnome.evolution.dataserver.", "org.knopwob.dunst."});
  Desktop desktop;
  const std::string work = desktop.add_calendar("Work");
  DrivenRun driven;
  for (auto& e : without_web_calendars()) driven.run.extra_env.push_back(e);
  ASSERT_TRUE(driven.start()) << file_text(driven.run.log);
  auto& page = driven.page;
  std::vector<PageEvent> seen;

  const json::Value before = calendar_row(page.call("get_calendar_facts").json(), "apple");
  EXPECT_EQ(text_of(before, "state"), "not_connected") << json::to_string(before);
  EXPECT_EQ(text_of(before, "hint"), "Not connected.");
  EXPECT_EQ(json::to_string(key_of(before, "verbs")), R"(["connect"])");

  const auto asked = page.call("connect_calendar", R"({"provider":"apple"})");
  ASSERT_TRUE(asked.ok) << asked.value;
  const json::Value asking = calendar_row(asked.json(), "apple");
  if (text_of(asking, "state") == "signing_in") EXPECT_EQ(text_of(asking, "hint"), "Reading the desktop's calendars…");
  else EXPECT_EQ(text_of(asking, "state"), "connected") << asked.value;
  auto connected = wait_row_state(page, seen, "apple", "connected", 60s);
  ASSERT_TRUE(connected) << file_text(driven.run.log);
  const json::Value row = calendar_row(*connected, "apple");
  EXPECT_EQ(text_of(row, "account"), "This computer");
  EXPECT_EQ(text_of(row, "hint"), "This computer");
  EXPECT_EQ(json::to_string(key_of(row, "verbs")), R"(["disconnect"])");
  // The desktop's calendars with their parent's name, the default one selected.
  bool listed_default = false, listed_work = false;
  if (const json::Array* cals = key_of(row, "calendars").as_array())
    for (const json::Value& c : *cals) {
      if (text_of(c, "id") == kDefaultCalendar) {
        listed_default = true;
        EXPECT_EQ(key_of(c, "selected").as_bool(), true) << json::to_string(c);
      }
      if (text_of(c, "id") == work) {
        listed_work = true;
        EXPECT_EQ(text_of(c, "name"), "Work · On This Computer");
        EXPECT_EQ(key_of(c, "selected").as_bool(), false);
      }
    }
  EXPECT_TRUE(listed_default && listed_work) << json::to_string(row);

  // A meeting written into the default calendar while the application watches: the
  // change is read and the meeting offered with its notice.
  NoticeWatch notices(driven.run.root / "notices.txt");
  const uint64_t start = wall_ms() + 30'000;
  desktop.write(kDefaultCalendar, "UID:desk-review-1\r\nSUMMARY:Design review\r\nDTSTART:" + at(start) +
                                      "\r\nDTEND:" + at(start + 1'800'000) +
                                      "\r\nORGANIZER;CN=Ana Lima:mailto:ana@example.com\r\n"
                                      "ATTENDEE;CN=Ana Lima;PARTSTAT=ACCEPTED:mailto:ana@example.com\r\n");
  ASSERT_TRUE(wait_for(60s, [&] { return notices.text().find("string \"Design review\"") != std::string::npos; }))
      << file_text(driven.run.log);
  EXPECT_TRUE(wait_for(5s, [&] { return notices.text().find("string \"Record meeting\"") != std::string::npos; }))
      << notices.text();

  // Its notice opens the Recorder with the meeting's strip.
  (void)command_output("dunstctl action 0");
  ASSERT_TRUE(wait_recorder_opened(page, seen, 20s)) << file_text(driven.run.log);
  const auto opened = opened_strip(page, 10s);
  ASSERT_TRUE(opened) << file_text(driven.run.log);
  const json::Value strip = *opened;
  EXPECT_EQ(text_of(strip, "title"), "Design review");
  EXPECT_EQ(json::to_string(key_of(strip, "names")), R"(["Ana Lima"])");
  const std::string body = text_of(strip, "body");
  EXPECT_TRUE(body == "Starts now · 1 person" || body == "In 1 min · 1 person") << body;
  EXPECT_EQ(text_of(strip, "choiceId"), "apple/" + std::to_string(start / 1000 * 1000) + "/desk-review-1");
}

TEST(DesktopCalendarApp, WithoutTheServiceTheRowIsDeniedInLinuxWords) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  PrivateBus bus(false);
  DrivenRun driven;
  for (auto& e : without_web_calendars()) driven.run.extra_env.push_back(e);
  ASSERT_TRUE(driven.start()) << file_text(driven.run.log);
  std::vector<PageEvent> seen;
  const auto asked = driven.page.call("connect_calendar", R"({"provider":"apple"})");
  ASSERT_TRUE(asked.ok) << asked.value;
  auto denied = wait_row_state(driven.page, seen, "apple", "denied", 30s);
  ASSERT_TRUE(denied) << file_text(driven.run.log);
  const json::Value row = calendar_row(*denied, "apple");
  EXPECT_EQ(text_of(row, "hint"), "No desktop calendar service is running.");
  EXPECT_EQ(json::to_string(key_of(row, "verbs")), R"(["open_system_settings"])");
  EXPECT_TRUE(key_of(row, "account").is_null()) << json::to_string(row);
}

}  // namespace
}  // namespace dravo::app::lifecycle
