// A Google calendar connected in dravo-app under scripts/with-services --system-bus, as
// a user does it: the loopback stand-in of Google (tools/calendar_fakes) serves the
// sign-in page, the code grant and the calendar API at the addresses the application's
// test overrides name; the real xdg-open hands the sign-in page to headless Chromium
// (a mimeapps.list of the private home), whose redirect comes back to the application's
// loopback listener. The page is driven through tools/page_driver, the notices are
// dunst's on the private session bus, sleep is announced by a fake logind and the tray
// is read as a panel reads it.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/lifecycle/calendar_app_test_support.h"
#include "app/testing/notice_watch_test_support.h"
#include "app/tray/panel_test_support.h"
#include "core/config/config_file.h"
#include "power/fake_logind_client.h"
#include "tools/calendar_fakes/calendar_services.h"

// Last: it brings the X11 headers.
#include "app/testing/meeting_run_test_support.h"

namespace dravo::app::lifecycle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::testing::calendar_row;
using app::testing::command_output;
using app::testing::DrivenRun;
using app::testing::file_text;
using app::testing::key_of;
using app::testing::opened_strip;
using app::testing::PageEvent;
using app::testing::services_and_models;
using app::testing::text_of;
using app::testing::wait_for;
using app::testing::wait_recorder_opened;
using app::testing::wait_row_state;
using app::testing::wall_ms;
using fakes::Service;

constexpr const char* kClientId = "dravo-test.apps.example";
constexpr const char* kClientSecret = "GOCSPX-dravo-test-secret-0123456789";  // 35 characters, as Google's

std::string q(const std::string& text) { return json::to_string(json::Value(text)); }

// RFC 3339 in UTC, as the calendar API writes times.
std::string utc(uint64_t ms) {
  const time_t secs = time_t(ms / 1000);
  tm t{};
  gmtime_r(&secs, &t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &t);
  return buf;
}

// A meeting of the user's with Ana, as the events list carries it.
std::string meeting(const std::string& id, const std::string& title, uint64_t start, uint64_t minutes = 30) {
  return R"({"id":)" + q(id) + R"(,"status":"confirmed","summary":)" + q(title) + R"(,"start":{"dateTime":)" +
         q(utc(start)) + R"(},"end":{"dateTime":)" + q(utc(start + minutes * 60'000)) +
         R"(},"organizer":{"email":"ana@example.com","displayName":"Ana Lima"},"attendees":[)"
         R"({"email":"me@example.com","self":true,"responseStatus":"accepted"},)"
         R"({"email":"ana@example.com","displayName":"Ana Lima","responseStatus":"accepted"}]})";
}

// The expiry (Notify's last argument) of every recorded notice whose action button is
// `action`, as dbus-monitor prints the calls.
std::vector<std::string> expiries_of_notices_with(const std::string& recorded, const std::string& action) {
  std::vector<std::string> found;
  for (size_t at = 0; (at = recorded.find("string \"" + action + "\"", at)) != std::string::npos; ++at) {
    const size_t expiry = recorded.find("int32 ", at);
    if (expiry == std::string::npos) break;
    const size_t from = expiry + 6;
    found.push_back(recorded.substr(from, recorded.find('\n', from) - from));
  }
  return found;
}

// When the application logged the first line holding every one of `parts`: the line's
// leading UTC time in Unix milliseconds.
std::optional<uint64_t> logged_at(const std::string& log, const std::vector<std::string>& parts) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (!std::all_of(parts.begin(), parts.end(),
                     [&](const std::string& p) { return line.find(p) != std::string::npos; }))
      continue;
    const size_t at = line.find("20");
    tm t{};
    int micros = 0;
    if (at == std::string::npos || std::sscanf(line.c_str() + at, "%4d-%2d-%2dT%2d:%2d:%2d.%6dZ", &t.tm_year, &t.tm_mon,
                                               &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec, &micros) != 7)
      return std::nullopt;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return uint64_t(timegm(&t)) * 1000 + uint64_t(micros / 1000);
  }
  return std::nullopt;
}

int displayed_notices() { return std::atoi(command_output("dunstctl count displayed").c_str()); }

// The title of the notice dunst closed last (its history lists the newest first).
std::string last_closed_title() {
  const auto history = json::parse(command_output("dunstctl history"));
  if (!history) return "";
  const json::Array* lists = key_of(*history, "data").as_array();
  if (!lists || lists->empty() || !(*lists)[0].as_array() || (*lists)[0].as_array()->empty()) return "";
  return text_of(key_of((*(*lists)[0].as_array())[0], "summary"), "data");
}

std::string stored_token() {
  return command_output("secret-tool lookup service dravo account calendar:google 2>/dev/null");
}

// dravo-app with the Google stand-in and a browser: the application's own run with the
// page driver, the meeting models and the provider overrides.
struct CalendarRun {
  fakes::CalendarServices google;
  DrivenRun driven;
  app::testing::MeetingRun& run = driven.run;
  app::testing::PageDriver& page = driven.page;
  std::vector<PageEvent> seen;

  CalendarRun() {
    google.set_client(Service::Google, kClientId, kClientSecret);
    google.add_calendar(Service::Google, {"me@example.com", "Me", true});
    google.add_calendar(Service::Google, {"team@group.calendar.google.com", "Team", false});
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"DRAVO_GOOGLE_CLIENT_ID", kClientId},
                                                          {"DRAVO_GOOGLE_CLIENT_SECRET", kClientSecret},
                                                          {"DRAVO_GOOGLE_AUTH_URL", google.auth_url(Service::Google)},
                                                          {"DRAVO_GOOGLE_TOKEN_URL", google.token_url(Service::Google)},
                                                          {"DRAVO_GOOGLE_CALENDAR_BASE_URL", google.google_base()}})
      run.extra_env.push_back(name + "=" + value);
    install_browser();
    // What an earlier run of this session left in the key ring is not this run's.
    (void)command_output("secret-tool clear service dravo account calendar:google");
    (void)command_output("dunstctl close-all");
  }

  // http and https go to headless Chromium with a profile of its own: xdg-open reads the
  // private home's mimeapps.list and desktop entry.
  void install_browser() {
    const fs::path apps = run.root / "data" / "applications", script = run.root / "browser.sh";
    fs::create_directories(apps);
    fs::create_directories(run.root / "config");
    std::ofstream(run.root / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=dravo-test-browser.desktop\n"
           "x-scheme-handler/https=dravo-test-browser.desktop\n";
    std::ofstream(apps / "dravo-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string() << " %u\n";
    std::ofstream(script) << "#!/bin/sh\n"
                             "profile=$(mktemp -d /tmp/dravo-browser.XXXXXX)\n"
                             "sandbox=\n"
                             "[ \"$(id -u)\" = 0 ] && sandbox=--no-sandbox\n"
                             "timeout 90 /usr/bin/chromium-headless-shell --disable-gpu --no-first-run "
                             "--disable-background-networking --disable-component-update --disable-sync "
                             "--password-store=basic $sandbox --user-data-dir=\"$profile\" --dump-dom \"$1\" >>'"
                          << (run.root / "browser.out").string() << "' 2>/dev/null\n"
                          << "rm -rf \"$profile\"\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  // Launched with its main page driven.
  bool start() { return driven.start(); }

  // Connects Google through the browser; the connected row.
  json::Value connect() {
    const auto asked = page.call("connect_calendar", R"({"provider":"google"})");
    EXPECT_TRUE(asked.ok) << asked.value;
    // The reply comes once the browser was started: the sign-in may have finished by then.
    const std::string asking = text_of(calendar_row(asked.json(), "google"), "state");
    EXPECT_TRUE(asking == "signing_in" || asking == "connected") << asked.value;
    auto connected = wait_row_state(page, seen, "google", "connected", 120s);
    EXPECT_TRUE(connected) << file_text(run.log) << file_text(run.root / "browser.out");
    // The browser was shown the listener's page once the redirect came back.
    EXPECT_TRUE(wait_for(60s, [&] {
      return file_text(run.root / "browser.out").find("Signed in. You can close this tab") != std::string::npos;
    })) << file_text(run.root / "browser.out");
    return connected ? calendar_row(*connected, "google") : json::Value();
  }

  std::vector<config::CalendarAccount> saved_accounts() const {
    return config::load_or_default(run.data / "config.json").config.calendar_accounts;
  }

  // The id of the meeting the application logged as started by `trigger`, and when.
  std::pair<std::string, std::optional<uint64_t>> wait_started(const std::string& trigger,
                                                               std::chrono::milliseconds limit) {
    std::optional<uint64_t> at;
    wait_for(limit, [&] {
      return (at = logged_at(file_text(run.log), {"meeting started", "\"" + trigger + "\""})).has_value();
    });
    const std::string log = file_text(run.log);
    const size_t line = log.find("meeting started");
    const size_t named = line == std::string::npos ? line : log.find("meeting_id", line);
    const size_t open = named == std::string::npos ? named : log.find('"', named);
    return {open == std::string::npos ? "" : log.substr(open + 1, 26), at};
  }
  bool stop_meeting() {
    return page.call("stop_meeting").ok && wait_for(60s, [&] { return run.logged("meeting stop requested"); });
  }
  // The invitation stored with a meeting. A meeting stopped right after its start may
  // not be stored yet: until it is, the answer is "This meeting is still starting. Try
  // again in a moment."
  app::testing::PageAnswer invite_of(const std::string& id) {
    app::testing::PageAnswer invited;
    wait_for(30s, [&] {
      invited = page.call("meeting_invite", R"({"meetingId":)" + q(id) + "}");
      return invited.ok;
    });
    return invited;
  }
};

// Connect, two meetings about to begin, the first notice closed by a sleep, the second
// opened from its notice and recorded with its invitation, then disconnect.
TEST(CalendarApp, GoogleConnectsAndAMeetingAboutToBeginOffersToRecord) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  ASSERT_STREQ(std::getenv("DRAVO_TEST_SYSTEM_BUS"), "1") << "run under scripts/with-services --system-bus";
  power::testing::FakeLogind logind(DRAVO_FAKE_LOGIND);
  ASSERT_TRUE(logind.ok()) << logind.error();
  CalendarRun c;
  app::testing::NoticeWatch notices(c.run.root / "notices.txt");
  const uint64_t t0 = wall_ms();
  c.google.add_event(Service::Google, "me@example.com", meeting("ev-standup", "Standup", t0 + 45'000));
  c.google.add_event(Service::Google, "me@example.com", meeting("ev-planning", "Planning", t0 + 50'000));
  c.google.add_event(Service::Google, "team@group.calendar.google.com", meeting("ev-team", "Team sync", t0 + 40'000));
  ASSERT_TRUE(c.start()) << file_text(c.run.log);

  const json::Value row = c.connect();
  ASSERT_EQ(text_of(row, "state"), "connected");
  EXPECT_EQ(text_of(row, "account"), "me@example.com");
  EXPECT_EQ(json::to_string(key_of(row, "verbs")), R"(["disconnect"])");
  EXPECT_EQ(json::to_string(key_of(row, "calendars")),
            R"([{"id":"me@example.com","name":"Me","selected":true},)"
            R"({"id":"team@group.calendar.google.com","name":"Team","selected":false}])");
  // The refresh token the code grant issued is in the key ring; the settings hold one
  // account reading the default calendar.
  EXPECT_EQ(stored_token(), c.google.refresh_token(Service::Google));
  EXPECT_FALSE(c.google.refresh_token(Service::Google).empty());
  const auto accounts = c.saved_accounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].account, "me@example.com");
  EXPECT_EQ(accounts[0].calendars, std::vector<std::string>{"me@example.com"});
  // No secret of the sign-in reached the log.
  const std::string log = file_text(c.run.log);
  for (const std::string& secret : {std::string(kClientSecret), c.google.refresh_token(Service::Google),
                                    std::string("g-code-"), std::string("code_challenge")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;

  // A notice "Record meeting" for one of the two meetings (the unselected calendar's is
  // never offered); a sleep closes it.
  ASSERT_TRUE(wait_for(60s, [] { return displayed_notices() == 1; })) << file_text(c.run.log);
  // The prompt's notice stays until it is answered or withdrawn, not for the server's
  // few seconds.
  ASSERT_TRUE(wait_for(10s, [&] { return !expiries_of_notices_with(notices.text(), "Record meeting").empty(); }))
      << notices.text();
  EXPECT_EQ(expiries_of_notices_with(notices.text(), "Record meeting"), std::vector<std::string>{"0"})
      << notices.text();
  logind.announce(true);
  EXPECT_TRUE(wait_for(10s, [] { return displayed_notices() == 0; })) << file_text(c.run.log);
  const std::string first = last_closed_title();
  ASSERT_TRUE(first == "Standup" || first == "Planning") << first;
  logind.announce(false);

  // On the wake the other meeting is offered; its notice opens the Recorder with its strip.
  const std::string second = first == "Standup" ? "Planning" : "Standup";
  ASSERT_TRUE(wait_for(40s, [] { return displayed_notices() == 1; })) << file_text(c.run.log);
  // The Recorder already offers it, before anyone finds its notice.
  const auto waiting = opened_strip(c.page, 10s);
  ASSERT_TRUE(waiting) << file_text(c.run.log);
  EXPECT_EQ(text_of(*waiting, "title"), second);
  (void)command_output("dunstctl action 0");
  ASSERT_TRUE(wait_recorder_opened(c.page, c.seen, 20s)) << file_text(c.run.log);
  const auto opened = opened_strip(c.page, 10s);
  ASSERT_TRUE(opened) << file_text(c.run.log);
  const json::Value strip = *opened;
  EXPECT_EQ(text_of(strip, "title"), second);
  EXPECT_EQ(json::to_string(key_of(strip, "names")), R"(["Ana Lima"])");
  EXPECT_EQ(text_of(strip, "choiceId").rfind("google/", 0), 0u) << json::to_string(strip);

  // "Start" records the meeting with its invitation.
  const auto answered = c.page.call("answer_calendar_prompt",
                                    R"({"promptId":)" + q(text_of(strip, "promptId")) + R"(,"answer":"start"})");
  ASSERT_TRUE(answered.ok) << answered.value;
  const std::string id = c.wait_started("calendar", 30s).first;
  ASSERT_EQ(id.size(), 26u) << file_text(c.run.log);
  EXPECT_EQ(c.page.call("get_calendar_prompt").value, "null");
  ASSERT_TRUE(c.stop_meeting()) << file_text(c.run.log);
  const auto invited = c.invite_of(id);
  ASSERT_TRUE(invited.ok) << invited.value << "\n" << file_text(c.run.log);
  const json::Value invite = invited.json();
  EXPECT_EQ(text_of(invite, "title"), second) << json::to_string(invite);
  EXPECT_EQ(text_of(invite, "choiceId"), text_of(strip, "choiceId"));
  EXPECT_EQ(json::to_string(key_of(invite, "names")), R"(["Ana Lima"])");

  // Disconnect empties the key ring's entry and the settings.
  const auto gone = c.page.call("disconnect_calendar", R"({"provider":"google"})");
  ASSERT_TRUE(gone.ok) << gone.value;
  EXPECT_EQ(text_of(calendar_row(gone.json(), "google"), "state"), "not_connected") << gone.value;
  EXPECT_EQ(stored_token(), "");
  EXPECT_TRUE(c.saved_accounts().empty());
}

// A prompt's notice stays until it is answered or withdrawn; when Dravo quits with one
// shown, it goes along.
TEST(CalendarApp, APromptNoticeShownWhenDravoQuitsGoesWithIt) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  CalendarRun c;
  c.google.add_event(Service::Google, "me@example.com", meeting("ev-standup", "Standup", wall_ms() + 45'000));
  ASSERT_TRUE(c.start()) << file_text(c.run.log);
  ASSERT_EQ(text_of(c.connect(), "state"), "connected");
  ASSERT_TRUE(wait_for(60s, [] { return displayed_notices() == 1; })) << file_text(c.run.log);
  c.run.stop();
  EXPECT_TRUE(wait_for(10s, [] { return displayed_notices() == 0; })) << file_text(c.run.log);
}

// A recording armed 62 s ahead shows its line in the tray and starts 10 s early.
TEST(CalendarApp, AScheduledRecordingShowsInTheTrayOutlivesARestartAndStartsTenSecondsEarly) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  tray::testing::BusPeer watcher(DRAVO_SNI_WATCHER);
  ASSERT_TRUE(watcher.ready());
  CalendarRun c;
  ASSERT_TRUE(c.start()) << file_text(c.run.log);
  ASSERT_EQ(text_of(c.connect(), "state"), "connected");

  // The meeting appears in the calendar; a refresh reads it.
  const uint64_t start = (wall_ms() + 75'000) / 1000 * 1000;  // the API's times are whole seconds
  c.google.add_event(Service::Google, "me@example.com", meeting("ev-review", "Review", start));
  const std::string choice = "google/" + std::to_string(start) + "/ev-review";
  ASSERT_TRUE(c.page.call("refresh_calendar_now").ok);
  ASSERT_TRUE(wait_for(20s, [&] {
    return c.page.call("list_calendar_today", R"({"utcOffsetMinutes":0})").value.find(choice) != std::string::npos;
  })) << c.page.call("list_calendar_today", R"({"utcOffsetMinutes":0})").value;
  const uint64_t armed_at = wall_ms();
  ASSERT_GT(start, armed_at + 61'000) << "the meeting is no longer far enough ahead to arm";
  const auto armed = c.page.call("schedule_recording", R"({"choiceId":)" + q(choice) + R"(,"utcOffsetMinutes":0})");
  ASSERT_TRUE(armed.ok) << armed.value;
  const json::Value facts = c.page.call("get_calendar_facts").json();
  EXPECT_EQ(text_of(key_of(key_of(facts, "scheduled"), "armed"), "choiceId"), choice) << json::to_string(facts);

  // The tray's first line, as the panel reads the menu.
  tray::testing::Session session;
  std::string why;
  auto item = tray::testing::find_item(session, &why);
  ASSERT_TRUE(item) << why;
  const std::string line = "Recording at " + utc(start).substr(11, 5) + " · Review";
  std::vector<std::string> labels;
  EXPECT_TRUE(tray::testing::poll(20s,
                                  [&] {
                                    labels = tray::testing::labels_of(session.menu(item->service, item->menu));
                                    return !labels.empty() && labels[0] == line;
                                  }))
      << line << " | " << ::testing::PrintToString(labels);

  // A restart keeps it: armed again, in the facts and in the new tray's line.
  c.run.stop();
  ASSERT_TRUE(c.run.launch()) << file_text(c.run.log);
  app::testing::PageDriver page(c.driven.socket);
  ASSERT_TRUE(page.connect()) << file_text(c.run.log);
  const json::Value kept = page.call("get_calendar_facts").json();
  EXPECT_EQ(text_of(key_of(key_of(kept, "scheduled"), "armed"), "choiceId"), choice) << json::to_string(kept);
  item = tray::testing::find_item(session, &why);
  ASSERT_TRUE(item) << why;
  EXPECT_TRUE(tray::testing::poll(20s,
                                  [&] {
                                    labels = tray::testing::labels_of(session.menu(item->service, item->menu));
                                    return !labels.empty() && labels[0] == line;
                                  }))
      << line << " | " << ::testing::PrintToString(labels);

  // Ten seconds before its start the meeting records, with its invitation. The start is
  // read from the application's log: its time is the one that counts.
  const auto [id, started_at] = c.wait_started("scheduled", 120s);
  ASSERT_TRUE(started_at) << file_text(c.run.log);
  EXPECT_GE(*started_at, start - 10'000);
  EXPECT_LT(*started_at, start);
  ASSERT_EQ(id.size(), 26u) << file_text(c.run.log);
  EXPECT_TRUE(tray::testing::poll(20s, [&] {
    labels = tray::testing::labels_of(session.menu(item->service, item->menu));
    return !labels.empty() && labels[0].rfind("Recording · ", 0) == 0;
  })) << ::testing::PrintToString(labels);
  ASSERT_TRUE(page.call("stop_meeting").ok && wait_for(60s, [&] { return c.run.logged("meeting stop requested"); }))
      << file_text(c.run.log);
  app::testing::PageAnswer invited;
  wait_for(30s, [&] {
    invited = page.call("meeting_invite", R"({"meetingId":)" + q(id) + "}");
    return invited.ok;
  });
  ASSERT_TRUE(invited.ok) << invited.value << "\n" << file_text(c.run.log);
  EXPECT_EQ(text_of(invited.json(), "title"), "Review") << invited.value;
  EXPECT_EQ(json::to_string(key_of(invited.json(), "names")), R"(["Ana Lima"])") << invited.value;
}

}  // namespace
}  // namespace dravo::app::lifecycle
