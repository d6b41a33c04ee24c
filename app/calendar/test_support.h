// Test doubles for the calendar's own tests: a scripted calendar source, a host over
// in-memory settings that records events, signals, tray lines and notices, and event
// builders.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/calendar/app.h"
#include "core/config/memory_key_store.h"

namespace dravo::app::calendar::testing {

using dravo::calendar::SourceError;
using dravo::calendar::SourceResult;

// Each scripted read returns its error when one is set and its stored value otherwise. An error
// stays set until the test clears it, so repeated reads keep failing. The fields are public for
// tests to fill in; a test that changes them while a read may be running should hold mu_.
class FakeSource final : public CalendarSource {
 public:
  explicit FakeSource(CalendarProvider p) : provider_(p) {}
  CalendarProvider provider() const override { return provider_; }
  rt::Task<SourceResult<std::string>> account() override {
    // Nothing is awaited while the lock is held, so the coroutine cannot suspend with mu_ locked.
    std::lock_guard lock(mu_);
    if (account_error) co_return Err(*account_error);
    co_return account_text;
  }
  rt::Task<SourceResult<std::vector<CalendarInfo>>> calendars() override {
    // Called before mu_ is taken, so the callback may lock mu_ and change the scripted results. It
    // can also remove an account or change a row midway through a sync, which exercises the checks
    // sync_one makes after its read.
    if (during_read) during_read();
    std::lock_guard lock(mu_);
    ++calendar_reads;
    if (calendars_error) co_return Err(*calendars_error);
    co_return calendar_list;
  }
  rt::Task<SourceResult<std::vector<CalendarEvent>>> events(std::vector<std::string> ids, uint64_t from,
                                                            uint64_t to) override {
    std::lock_guard lock(mu_);
    // The request is noted before the error check, so the window and ids can be checked for a
    // failing read too.
    asked_from = from;
    asked_to = to;
    asked_ids = ids;
    if (events_error) co_return Err(*events_error);
    co_return event_list;
  }
  std::optional<std::string> take_rotated() override {
    std::lock_guard lock(mu_);
    // Hands the rotated value over once; the next call gives nullopt until a test sets it again.
    return std::exchange(rotated, std::nullopt);
  }

  std::mutex mu_;
  CalendarProvider provider_;
  std::string account_text = "me@example.com";
  // The id "cal" matches the defaults of account() and meeting_at(), so a default event passes the
  // ticked-calendar filter in cache().
  std::vector<CalendarInfo> calendar_list{{"cal", "Work", true}};
  std::vector<CalendarEvent> event_list;
  std::optional<SourceError> account_error, calendars_error, events_error;
  std::optional<std::string> rotated;
  int calendar_reads = 0;
  std::function<void()> during_read;  // runs inside the read, no lock held
  uint64_t asked_from = 0, asked_to = 0;
  std::vector<std::string> asked_ids;
};

struct FakeNotices final : PromptNotices {
  bool usable() override { return true; }
  NoticeOutcome post_prompt(const std::string& title, const std::string& body, std::function<void()> click) override {
    std::lock_guard lock(mu);
    posted.push_back(title + " | " + body);
    // The click is kept, not run, so a test decides when the user "clicks" by calling it.
    clicks.push_back(std::move(click));
    // A refused prompt has already been added to posted and clicks, so those lists count attempts,
    // not successes.
    if (refuse) return Err(NoticeFailure{true, ""});
    return {};
  }
  void withdraw_prompts() override {
    std::lock_guard lock(mu);
    // Only counted: posted and clicks keep their entries after a withdrawal.
    ++withdrawals;
  }
  NoticeOutcome notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mu);
    // Plain notes are kept apart from prompts and succeed even when refuse is set.
    notes.push_back(title + " | " + body);
    return {};
  }
  std::mutex mu;
  std::vector<std::string> posted, notes;
  std::vector<std::function<void()>> clicks;
  int withdrawals = 0;
  bool refuse = false;
};

// A host whose parts the test reads back.
struct Recorder {
  // Held inside each callback that touches the fields below. It is not recursive, so code running
  // under it must not call back into the host.
  std::mutex mu;
  config::AppConfig settings;
  // When false, settings() returns nullopt, and prompt_context() then gives nullopt as well.
  bool settings_managed = true;
  bool save_fails = false;
  bool recording = false;
  std::optional<std::string> refuse_start;
  std::vector<std::string> events;  // event names, "calendar-facts-changed" payloads kept apart
  std::vector<std::string> facts_payloads;
  std::vector<std::array<uint8_t, 3>> signals;
  std::vector<std::optional<std::string>> tray_lines;
  std::vector<dravo::meeting::MeetingInvite> started;
  int recorder_opened = 0;
  uint64_t now = 0;
  std::shared_ptr<FakeNotices> notices = std::make_shared<FakeNotices>();

  // The callbacks capture this, so the Recorder must stay in place and outlive each host made from
  // it. Hosts made from the same Recorder share its settings, lists and notices.
  CalendarHost host() {
    CalendarHost h;
    h.settings = [this]() -> std::optional<config::AppConfig> {
      std::lock_guard lock(mu);
      if (!settings_managed) return std::nullopt;
      return settings;
    };
    h.update_settings = [this](const std::function<void(config::AppConfig&)>& change) -> Status<std::string> {
      std::lock_guard lock(mu);
      if (save_fails) return Err(std::string("disk full"));
      // The change runs on a copy that replaces the settings only once it has finished. With
      // save_fails set it is never run, so the settings stay as they were. The change runs under
      // mu and must not call other host callbacks.
      auto copy = settings;
      change(copy);
      settings = copy;
      return {};
    };
    h.settings_writable = [this]() -> Status<std::string> { return {}; };
    h.emit = [this](std::string_view e, const std::string& payload) {
      std::lock_guard lock(mu);
      events.emplace_back(e);
      // Payloads are kept for facts events alone, so facts_payloads[1] belongs to the second facts
      // event, not to events[1].
      if (e == "calendar-facts-changed") facts_payloads.push_back(payload);
      return true;
    };
    h.settings_changed = [this] {
      std::lock_guard lock(mu);
      // Written to the same list as emitted events, so a test can check the order between the two.
      events.emplace_back("settings-changed");
    };
    h.record_signal = [this](const pipeline_runner::CalendarSignal& s) {
      std::lock_guard lock(mu);
      signals.push_back(s.bytes());
    };
    h.meeting_recording = [this] {
      std::lock_guard lock(mu);
      return recording;
    };
    h.start_meeting = [this](MeetingTrigger,
                             std::optional<dravo::meeting::MeetingInvite> invite) -> Status<std::string> {
      std::lock_guard lock(mu);
      // A refused start leaves nothing in started. An accepted start without an invite leaves
      // nothing there either.
      if (refuse_start) return Err(*refuse_start);
      if (invite) started.push_back(*invite);
      return {};
    };
    // Unlike start_meeting, this ignores refuse_start and records the invite regardless.
    h.start_or_show_refusal = [this](MeetingTrigger, std::optional<dravo::meeting::MeetingInvite> invite) {
      std::lock_guard lock(mu);
      if (invite) started.push_back(*invite);
    };
    h.notices = notices;
    h.tray_schedule_line = [this](std::optional<std::string> line) {
      std::lock_guard lock(mu);
      tray_lines.push_back(std::move(line));
      return true;
    };
    h.show_recorder = [this]() -> Status<std::string> {
      std::lock_guard lock(mu);
      ++recorder_opened;
      return {};
    };
    h.now_ms = [this] {
      std::lock_guard lock(mu);
      // Time stands still until the test changes now.
      return now;
    };
    return h;
  }

  size_t count(std::string_view event) {
    std::lock_guard lock(mu);
    return static_cast<size_t>(std::count(events.begin(), events.end(), event));
  }
  std::vector<std::array<uint8_t, 3>> take_signals() {
    std::lock_guard lock(mu);
    // Empties the list, so each call returns just the signals recorded since the previous one.
    return std::exchange(signals, {});
  }
};

inline std::array<uint8_t, 3> bytes(const pipeline_runner::CalendarSignal& s) { return s.bytes(); }

// A registry with every provider available (OAuth settings without endpoints).
inline std::vector<ProviderEntry> full_registry() {
  OAuthProvider google;
  google.provider = CalendarProvider::Google;
  OAuthProvider microsoft;
  microsoft.provider = CalendarProvider::Microsoft;
  // Apple counts as available because an access function is given, although calling it reports
  // Denied.
  SystemAccess desktop = [] { return SourceOrState(CalendarRowState::Denied); };
  return registry(google, microsoft, desktop);
}

// An ordinary meeting with one other attendee on calendar "cal".
inline CalendarEvent meeting_at(std::string id, uint64_t start, uint64_t length = 1'800'000,
                                CalendarProvider p = CalendarProvider::Google) {
  CalendarEvent e;
  e.provider = p;
  e.calendar_id = "cal";
  e.event_id = std::move(id);
  e.title = "Standup";
  e.start_ms = start;
  e.end_ms = start + length;
  dravo::calendar::Attendee other;
  other.name = "Ana";
  other.email = "ana@example.com";
  e.attendees.push_back(other);
  return e;
}

// Text and calendars match FakeSource's defaults, so an account made here and a default source
// agree on both.
inline config::CalendarAccount account(CalendarProvider p, std::string text = "me@example.com",
                                       std::vector<std::string> calendars = {"cal"}) {
  config::CalendarAccount a;
  a.provider = p;
  a.account = std::move(text);
  a.calendars = std::move(calendars);
  return a;
}

}  // namespace dravo::app::calendar::testing
