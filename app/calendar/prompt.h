// Meeting prompts: at most one offer at a time to record a calendar meeting that is
// about to begin or has just begun, posted as a native notice and shown as a strip in
// the Recorder from the moment it is stored (a user already on the Recorder sees it
// without having to find the notice; opening the notice brings the Recorder up). Every 20 s the tick (`evaluate`) revalidates the
// scheduled recording, withdraws a prompt that no longer asks and shows a new one.
//
// The prompt lock is taken only to read or swap the prompt; notices, logs and signals
// happen after it is released. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/calendar/app.h"
#include "app/calendar/watcher.h"

namespace dravo::app::calendar {

struct PromptStrip {
  std::string prompt_id;
  std::string choice_id;
  std::string title;
  std::string body;
  std::vector<std::string> names;
  bool recurring = false;
  std::optional<uint64_t> schedule_until_ms;  // picked prompts only
};
PromptStrip strip(const Prompt& prompt, uint64_t now_ms);
std::string strip_json(const std::optional<PromptStrip>& strip);

// One tick at `now`.
void evaluate(const CalendarApp& app, uint64_t now);
// Removes the stored prompt and its notices (meeting start, sleep, prompts turned off).
void withdraw(const CalendarApp& app);
// The withdrawal steps for a prompt already taken out of the slot.
void withdraw_taken(const CalendarApp& app, const Prompt& taken);
// A click on the prompt's notice.
void clicked(const CalendarApp& app, const std::string& prompt_id);

// The prompt the Recorder shows: the stored one.
std::optional<PromptStrip> shown_strip(const CalendarApp& app, uint64_t now);

}  // namespace dravo::app::calendar

namespace dravo::app::calendar {

enum class PromptAnswer : uint8_t { Start, NotNow, MuteSeries };

// Settles the prompt the user answered (the stale path when it no longer asks); for
// "start", the meeting is started from its invite on the blocking pool and awaited.
rt::Task<void> answer(CalendarApp app, std::string prompt_id, PromptAnswer answer, uint64_t now);
// Makes a picked prompt from a listed meeting; its strip, or none.
rt::Task<std::optional<PromptStrip>> choose(CalendarApp app, std::string choice_id, uint64_t now);
// Withdraws the shown prompt when it belongs to `provider`.
void withdraw_for(const CalendarApp& app, CalendarProvider provider);

}  // namespace dravo::app::calendar
