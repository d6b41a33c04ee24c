/*
 * Runs the calendar commands through the router against a real calendar state, with a fake source,
 * an in-memory key store and a recording host in place of the outside world. A test fills the
 * settings and the live cache separately, calls commands by name with JSON arguments, then checks
 * the reply, the stored settings, the signals and the events. Time is fixed at kNow, so clock
 * texts and choice ids can be written out in full. Larger replies also go to golden files, with
 * the random prompt id replaced first.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app/base/golden_test_support.h"
#include "app/calendar/prompt.h"
#include "app/calendar/test_support.h"
#include "app/commands/router_test_support.h"
#include "core/base/url.h"
#include "core/calendar/form.h"

namespace dravo::commands {
namespace {

namespace cal = app::calendar;
using cal::CalendarProvider;
using cal::CalendarRowState;
using testing::err_text;
using testing::ok;

constexpr uint64_t kNow = 1'741'082'400'000;  // 2025-03-04 10:00 UTC

// A prompt's id is a fresh ULID; the payload files carry a fixed one so they stay put.
std::string fixed_prompt_id(const std::string& json) {
  // Matches a quoted id of exactly 26 digits and capitals. Text without a prompt passes through
  // unchanged, and the replacement has the same length.
  static const std::regex id(R"re("promptId":"[0-9A-Z]{26}")re");
  return std::regex_replace(json, id, R"("promptId":"01JNGKXQ0000000000000000PR")");
}

// The router over a calendar whose host records what the commands did.
class CalendarCommands : public ::testing::Test {
 protected:
  // The rig manages a copy of app_, but both share one CalendarState through the pointer, so what
  // a test does through app_.state is what the commands see.
  CalendarCommands() {
    auto google = *dravo::calendar::google::oauth_provider(
        {"gid", "gsecret", "https://accounts.example/auth", "https://accounts.example/token"});
    auto microsoft = *dravo::calendar::microsoft::oauth_provider(
        {"mid", "", "https://login.example/authorize", "https://login.example/token"});
    // System access is fixed to Denied, so results don't depend on the calendar permission of the
    // machine running the tests.
    cal::SystemAccess desktop = [] { return cal::SourceOrState(CalendarRowState::Denied); };
    cal::CalendarParts parts{cal::registry(google, microsoft, desktop), keys_, {}, {}, nullptr, {}};
    // Keeps the sign-in address instead of opening a browser; the tests read the redirect address
    // out of it.
    parts.open_url = [this](const std::string& url) -> Status<std::string> {
      std::lock_guard lock(rec_.mu);
      opened_.push_back(url);
      return {};
    };
    rec_.now = kNow;
    app_ = {std::make_shared<cal::CalendarState>(std::move(parts)), rec_.host()};
    rig_.states->manage(std::make_shared<cal::CalendarApp>(app_));
  }
  // Fills the live side alone; the account in the settings must be set as well for the provider to
  // count as connected. The last good check lies 600,000 ms before kNow, which an offset of 120
  // minutes shows as "Checked at 11:50".
  void cache(CalendarProvider p, std::vector<cal::CalendarEvent> events) {
    cal::LiveCalendar r;
    r.state = CalendarRowState::Connected;
    r.calendars = {{"cal", "Work", true}, {"home", "Home", false}};
    r.events = std::move(events);
    r.last_ok_ms = kNow - 600'000;
    r.source = std::make_shared<cal::testing::FakeSource>(p);
    app_.state->set_live(p, r);
  }
  // Returns the decoded redirect_uri from the address's query, or an empty string when it has
  // none. The address must parse, as the result is dereferenced unchecked.
  std::string redirect_of(const std::string& address) {
    auto u = url::parse(address);
    for (auto& [k, v] : dravo::calendar::form::decode(u->query.value_or("")))
      if (k == "redirect_uri") return v;
    return "";
  }
  std::string facts() { return rig_.call("get_calendar_facts").json; }

  // Members are destroyed in reverse order, so the rig and app_ go before opened_ and rec_, which
  // the open_url callback writes to and locks.
  cal::testing::Recorder rec_;
  std::shared_ptr<config::MemoryKeyStore> keys_ = std::make_shared<config::MemoryKeyStore>();
  std::vector<std::string> opened_;
  cal::CalendarApp app_;
  testing::RouterRig rig_;
};

// Takes five snapshots in one run, and the order matters: each starts from the state the one
// before it left behind.
TEST_F(CalendarCommands, FactsGoldens) {
  json::Value golden = json::Value::object();
  golden.set("empty", *json::parse(facts()));
  rec_.settings.calendar_accounts = {cal::testing::account(CalendarProvider::Google)};
  cache(CalendarProvider::Google, {cal::testing::meeting_at("a", kNow + 30'000)});
  golden.set("connected", *json::parse(facts()));
  app_.state->set_state(CalendarProvider::Microsoft, CalendarRowState::SigningIn);
  golden.set("signing_in", *json::parse(facts()));
  // Puts the Microsoft row back, so the sign-in doesn't show up in the prompt snapshot.
  app_.state->set_state(CalendarProvider::Microsoft, CalendarRowState::NotConnected);
  cal::evaluate(app_, kNow);
  // Clicks the first notice that evaluate raised; at() throws if there was none, so a missing
  // notice fails the test here.
  rec_.notices->clicks.at(0)();
  golden.set("prompt", *json::parse(facts()));
  // Takes the prompt away and moves the meeting to ten minutes ahead, which leaves enough time to
  // arm it.
  cal::withdraw(app_);
  cache(CalendarProvider::Google, {cal::testing::meeting_at("a", kNow + 600'000)});
  ASSERT_EQ(rig_.call("schedule_recording",
                      R"({"choiceId":"google/)" + std::to_string(kNow + 600'000) + R"(/a","utcOffsetMinutes":60})"),
            ok("null"));
  golden.set("armed", *json::parse(facts()));
  const auto text = json::to_string(golden);
  // Worked value: kNow plus 600,000 ms is 1741083000000, or 10:10 UTC, and the offset of 60
  // minutes makes the clock 11:10.
  EXPECT_NE(text.find(R"("armed":{"choiceId":"google/1741083000000/a","clock":"11:10","startsAtMs":1741083000000})"),
            std::string::npos)
      << text;
  testing::write_golden("calendar-facts.json", fixed_prompt_id(text));
}

TEST_F(CalendarCommands, ListsAndStripGoldens) {
  rec_.settings.calendar_accounts = {cal::testing::account(CalendarProvider::Google)};
  auto weekly = cal::testing::meeting_at("weekly", kNow + 300'000);
  // The series id is what makes this meeting recurring in the list, and the spaces around its
  // title must be gone there.
  weekly.series_id = "series";
  weekly.title = "  Weekly sync ";
  cache(CalendarProvider::Google, {cal::testing::meeting_at("now", kNow - 120'000), weekly});
  auto list = rig_.call("list_calendar_around_now", R"({"utcOffsetMinutes":120})");
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(
      list.json,
      R"({"meetings":[{"choiceId":"google/1741082280000/now","start":"11:58","title":"Standup","meta":"Started 2 min ago · 1 person","recurring":false},)"
      R"({"choiceId":"google/1741082700000/weekly","start":"12:05","title":"Weekly sync","meta":"In 5 min · 1 person","recurring":true}],)"
      R"("status":"Checked at 11:50","empty":null})");
  testing::write_golden("calendar-meeting-list.json", list.json);
  // 40000 doesn't fit the int16_t offset, whose largest value is 32767, so the call must be
  // refused and not wrapped to a negative offset.
  EXPECT_EQ(rig_.call("list_calendar_today", R"({"utcOffsetMinutes":40000})").ok, false);
  EXPECT_EQ(rig_.call("get_calendar_prompt"), ok("null"));
  auto strip = rig_.call("choose_calendar_meeting", R"({"choiceId":"google/1741082700000/weekly"})");
  ASSERT_TRUE(strip.ok) << strip.json;
  testing::write_golden("calendar-prompt-strip.json", fixed_prompt_id(strip.json));
  auto v = json::parse(strip.json);
  // The meeting starts 300,000 ms after kNow and scheduling ends at 240,000, one minute before the
  // start.
  EXPECT_EQ(v->find("scheduleUntilMs")->as_u64(), kNow + 240'000);
  // Compares the whole text, id included: the read must return the stored prompt and not build one
  // with a new id.
  EXPECT_EQ(rig_.call("get_calendar_prompt").json, strip.json);
  // With prompts switched off the list is null, not an object with no meetings.
  rec_.settings.calendar_prompts = false;
  EXPECT_EQ(rig_.call("list_calendar_today", R"({"utcOffsetMinutes":0})"), ok("null"));
}

TEST_F(CalendarCommands, ConnectAddressesAndReplacedSignIns) {
  auto reply = rig_.call("connect_calendar", R"({"provider":"microsoft"})");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_NE(reply.json.find(R"("provider":"microsoft","available":true,"state":"signing_in")"), std::string::npos);
  ASSERT_TRUE(rig_.call("connect_calendar", R"({"provider":"google"})").ok);
  ASSERT_EQ(opened_.size(), 2u);
  // Addresses were recorded in call order, Microsoft first and Google second.
  const auto ms = redirect_of(opened_[0]), google = redirect_of(opened_[1]);
  EXPECT_TRUE(ms.starts_with("http://localhost:")) << ms;
  EXPECT_TRUE(google.starts_with("http://127.0.0.1:")) << google;
  EXPECT_EQ(google.find('/', 7), std::string::npos);
  // Starting the Google sign-in ended the Microsoft one, which shows as failed though nobody
  // cancelled it.
  EXPECT_EQ(app_.state->state_of(CalendarProvider::Microsoft), CalendarRowState::SignInFailed);
  EXPECT_EQ(app_.state->state_of(CalendarProvider::Google), CalendarRowState::SigningIn);

  auto cancelled = rig_.call("cancel_calendar_connect");
  EXPECT_NE(cancelled.json.find(R"("provider":"google","available":true,"state":"sign_in_failed")"), std::string::npos);
  // Counted before the idle cancel, so the comparison below shows that this call sent no event.
  const size_t events = rec_.count("calendar-facts-changed");
  EXPECT_EQ(rig_.call("cancel_calendar_connect").json, facts());  // none running: the facts, no event
  EXPECT_EQ(rec_.count("calendar-facts-changed"), events);
}

TEST_F(CalendarCommands, ConnectRefusals) {
  app_.state->halt();
  EXPECT_EQ(rig_.call("connect_calendar", R"({"provider":"google"})"), err_text("Dravo is removing its data."));
  // No calendar is cached here, so this text also shows that the halt is tested before the
  // listing; otherwise the reply would be that the calendar is no longer listed.
  EXPECT_EQ(rig_.call("set_calendar_selected", R"({"provider":"google","calendarId":"cal","on":true})"),
            err_text("Dravo is removing its data."));
}

TEST_F(CalendarCommands, SelectionAndDisconnect) {
  rec_.settings.calendar_accounts = {cal::testing::account(CalendarProvider::Google),
                                     cal::testing::account(CalendarProvider::Microsoft)};
  cache(CalendarProvider::Google, {cal::testing::meeting_at("g", kNow + 30'000)});
  cache(CalendarProvider::Microsoft, {});
  EXPECT_EQ(rig_.call("set_calendar_selected", R"({"provider":"google","calendarId":"gone","on":true})"),
            err_text("That calendar is no longer listed."));
  ASSERT_TRUE(rig_.call("set_calendar_selected", R"({"provider":"google","calendarId":"home","on":true})").ok);
  // The same call twice on purpose: home must end up stored once.
  ASSERT_TRUE(rig_.call("set_calendar_selected", R"({"provider":"google","calendarId":"home","on":true})").ok);
  EXPECT_EQ(rec_.settings.calendar_accounts[0].calendars, (std::vector<std::string>{"cal", "home"}));
  // The id refused for switching on above is accepted for switching off.
  ASSERT_TRUE(rig_.call("set_calendar_selected", R"({"provider":"google","calendarId":"gone","on":false})").ok);

  cal::evaluate(app_, kNow);
  ASSERT_TRUE(app_.state->prompt);
  // Gives the disconnect a stored token to clear, which the read of the key store below then finds
  // gone.
  ASSERT_TRUE(keys_->set(config::KeyProvider::CalendarGoogle, "t"));
  ASSERT_TRUE(rig_.call("disconnect_calendar", R"({"provider":"microsoft"})").ok);
  EXPECT_TRUE(app_.state->prompt);  // another provider's prompt stays
  // Empties the recorder, so the comparison below sees just the signals of the Google disconnect.
  rec_.take_signals();
  auto reply = rig_.call("disconnect_calendar", R"({"provider":"google"})");
  ASSERT_TRUE(reply.ok);
  EXPECT_FALSE(app_.state->prompt);
  EXPECT_TRUE(rec_.settings.calendar_accounts.empty());
  EXPECT_EQ(keys_->get(config::KeyProvider::CalendarGoogle).value(), std::nullopt);
  EXPECT_NE(reply.json.find(R"("provider":"google","available":true,"state":"not_connected")"), std::string::npos);
  // The order is part of the check: the prompt is withdrawn early in the disconnect and expires
  // first, and the connection signal follows once the account is gone.
  EXPECT_EQ(rec_.take_signals(),
            (std::vector{cal::testing::bytes(
                             pipeline_runner::CalendarSignal::prompt(pipeline_runner::CalendarPromptResult::Expired)),
                         cal::testing::bytes(pipeline_runner::CalendarSignal::connection(
                             CalendarProvider::Google, pipeline_runner::CalendarConnectionResult::Disconnected))}));
  // Switching off skips the listing check, so the call gets as far as the account check and is
  // refused there.
  EXPECT_EQ(rig_.call("set_calendar_selected", R"({"provider":"google","calendarId":"cal","on":false})"),
            err_text("This calendar is not connected."));
}

TEST_F(CalendarCommands, ScheduleAndRefresh) {
  rec_.settings.calendar_accounts = {cal::testing::account(CalendarProvider::Google)};
  // Starts exactly one minute after kNow. Scheduling ends one minute before the start, so the
  // limit is reached and the call must be refused.
  cache(CalendarProvider::Google, {cal::testing::meeting_at("a", kNow + 60'000)});
  EXPECT_EQ(rig_.call("schedule_recording",
                      R"({"choiceId":"google/)" + std::to_string(kNow + 60'000) + R"(/a","utcOffsetMinutes":0})"),
            err_text("That meeting can't be scheduled now."));
  EXPECT_EQ(rig_.call("refresh_calendar_now"), ok("null"));
  // No prompt has the id x, and the answer is still null. The choice travels as an object with the
  // answer's name as its key.
  EXPECT_EQ(rig_.call("answer_calendar_prompt", R"({"promptId":"x","answer":{"not_now":null}})"), ok("null"));
}

}  // namespace
}  // namespace dravo::commands
