// Scheduled recordings: one calendar meeting at a time recorded from 10 s before its
// start, armed up to 24 hours ahead. While armed the tray shows its line and the facts
// carry it; the tick drops it when its meeting goes; the schedule loop starts it. What
// became of the last one (cancelled, missed, refused) stays as a note for at least an
// hour.
//
// The schedule slot and note share one lock, taken only to read or swap; logs, signals,
// publishing and the start happen after it is released. Safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/calendar/app.h"
#include "app/calendar/watcher.h"

namespace dravo::app::calendar {

inline constexpr uint64_t kScheduleLeadMs = 10'000;
inline constexpr uint64_t kArmAheadMs = 86'400'000;
inline constexpr uint64_t kMissedAfterMs = 300'000;
inline constexpr uint64_t kNoteShownMs = 3'600'000;
inline constexpr std::chrono::milliseconds kScheduleIdle{20'000};
inline constexpr std::string_view kCannotSchedule = "That meeting can't be scheduled now.";
inline constexpr std::string_view kCancelledNote = "Scheduled recording cancelled.";

Status<std::string> arm(const CalendarApp& app, const std::string& choice_id, int64_t offset_minutes, uint64_t now);
// Takes the armed recording out, if any, and notes it cancelled.
void cancel(const CalendarApp& app, uint64_t now);
// Within each tick: drops a recording whose meeting has gone.
void revalidate(const CalendarApp& app, const Asking& asking, uint64_t now);
// Starts a recording that has come due, or notes a missed or vanished one; how long
// the schedule loop sleeps before the next call.
std::chrono::milliseconds due(const CalendarApp& app, uint64_t now);
std::chrono::milliseconds until_due(const CalendarState& state, uint64_t now);
// The tray line and the facts; the armed recording is kept on disk (or its file
// removed) so a restart finds it.
void publish(const CalendarApp& app);
// At start-up: arms the recording a previous run kept, or, when its file cannot be read,
// notes it cancelled so the user is told it is gone. Nothing happens without a file.
void restore(const CalendarApp& app, uint64_t now);

}  // namespace dravo::app::calendar
