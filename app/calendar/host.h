// What the calendar reaches of the running application, as seams the application fills
// at start-up and tests fill with fakes: the settings, the interface's events, the usage
// signals, the meeting control, the native notices, the tray's schedule line, the main
// window and the wall clock. An empty function is a part that is not there this run;
// each caller does what it does without it. Every seam is safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/config/app_config.h"
#include "core/meeting/base/meeting_trace.h"
#include "core/meeting_records/records.h"
#include "core/pipeline_runner/reports/signals.h"

namespace dravo::app::calendar {

// Why a notice could not be posted.
struct NoticeFailure {
  bool not_permitted = false;  // notices are turned off for Dravo
  std::string text;
};
using NoticeOutcome = Status<NoticeFailure>;

// The native notices the calendar posts. The application wires it to its one notice
// sender; blocking calls, run them on the blocking pool.
class PromptNotices {
 public:
  virtual ~PromptNotices() = default;
  // Whether notices can be used in this process at all (a reachable notice server).
  virtual bool usable() = 0;
  // The meeting prompt: thread "dravo-calendar", the action "Record meeting"; a click on
  // the notice or its action runs `clicked` (on any thread).
  virtual NoticeOutcome post_prompt(const std::string& title, const std::string& body,
                                    std::function<void()> clicked) = 0;
  // Closes every notice of the thread "dravo-calendar" still shown; never waits for the
  // notice server.
  virtual void withdraw_prompts() = 0;
  // A scheduled recording's notice; a click opens the main window on the Recorder.
  virtual NoticeOutcome notify(const std::string& title, const std::string& body) = 0;
};

using MeetingInvite = dravo::meeting::MeetingInvite;
using MeetingTrigger = dravo::meeting::StartedFrom;

struct CalendarHost {
  // The settings as they stand; none when the settings state is not managed.
  std::function<std::optional<config::AppConfig>()> settings;
  // The settings write: change a copy, save it, make it live; the refusal or save error.
  std::function<Status<std::string>(const std::function<void(config::AppConfig&)>&)> update_settings;
  // Whether a settings write would be accepted now (the write gate alone).
  std::function<Status<std::string>()> settings_writable;
  // Sends an event with its JSON payload to every web view; false when it failed.
  std::function<bool(std::string_view event, const std::string& payload)> emit;
  // "settings-changed" and the attention items' refresh.
  std::function<void()> settings_changed;
  std::function<void(const pipeline_runner::CalendarSignal&)> record_signal;
  // A meeting is being recorded.
  std::function<bool()> meeting_recording;
  // Starts a meeting now; the refusal's sentence when it does not start.
  std::function<Status<std::string>(MeetingTrigger, std::optional<MeetingInvite>)> start_meeting;
  // Starts a meeting; a refusal is shown to the user by the meeting control itself.
  std::function<void(MeetingTrigger, std::optional<MeetingInvite>)> start_or_show_refusal;
  std::shared_ptr<PromptNotices> notices;
  // Shows the tray's scheduled-recording line with its cancel item, or hides both (none);
  // false when the tray could not be told.
  std::function<bool(std::optional<std::string>)> tray_schedule_line;
  // Opens the main window on the Recorder; the reason when it could not.
  std::function<Status<std::string>()> show_recorder;
  // Reads the notice permission again (after a calendar connected), on the blocking pool.
  std::function<void()> refresh_notices;
  // Runs `work` on the blocking pool without waiting for it.
  std::function<void(std::function<void()>)> spawn_blocking;
  // Wall-clock Unix milliseconds (0 before the epoch); the system clock when empty.
  std::function<uint64_t()> now_ms;
};

// Wall-clock Unix milliseconds through the host's clock.
uint64_t now_ms(const CalendarHost& host);

}  // namespace dravo::app::calendar
