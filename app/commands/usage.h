// The home page's usage figures: the delivered dictations and the complete meetings
// folded into the user's local days (`summarise`, pure), and the `usage_summary`
// command that gathers the inputs. Nothing is cached between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/meeting_records/records.h"
#include "core/pipeline_runner/history_store.h"

namespace dravo::commands {
namespace usage {

struct DayWords {
  uint64_t day_unix_ms = 0;
  uint64_t words = 0;
  bool operator==(const DayWords&) const = default;
};

struct WeekDay {
  uint64_t day_unix_ms = 0;
  uint32_t dictations = 0;
  uint64_t words = 0;
  uint32_t meetings = 0;
  bool operator==(const WeekDay&) const = default;
};

struct Run {
  uint32_t days = 0;
  uint64_t last_day_unix_ms = 0;
  bool operator==(const Run&) const = default;
};

struct Hour {
  uint32_t hour = 0;
  uint32_t dictations = 0;
  bool operator==(const Hour&) const = default;
};

struct LongestMeeting {
  uint64_t started_at_unix_ms = 0;
  uint64_t duration_ms = 0;
  bool operator==(const LongestMeeting&) const = default;
};

struct Lifetime {
  uint32_t dictations = 0;
  uint64_t words = 0;
  uint32_t meetings = 0;
  bool operator==(const Lifetime&) const = default;
};

struct UsageSummary {
  uint32_t dictations = 0;
  uint64_t words = 0;
  uint32_t meetings = 0;
  uint64_t meeting_ms = 0;
  std::optional<uint32_t> previous_dictations;
  Lifetime lifetime;
  std::vector<WeekDay> week;
  std::vector<DayWords> climb;
  std::optional<uint32_t> speech_to_text_ms;
  std::optional<uint32_t> cleanup_ms;
  bool everything_local = false;  // the command sets it from the settings
  std::optional<DayWords> biggest_day;
  std::optional<Run> longest_run;
  std::optional<Hour> busiest_hour;
  std::optional<LongestMeeting> longest_meeting;
  std::optional<uint64_t> counted_since_unix_ms;
  bool counted_a_full_day = false;
  bool counting = true;  // the command sets whether a kept history was read
  bool operator==(const UsageSummary&) const = default;
};

struct DictationRows {
  std::vector<pipeline_runner::DeliveredRow> rows;
  std::optional<uint64_t> first_inserted_at_unix_ms;
};

// The local day of `t` (floor division, t + offset saturating) and its local noon.
int64_t local_day(uint64_t t, int64_t offset_ms);
uint64_t local_noon(int64_t day, int64_t offset_ms);

// `days` 0 and 1 both mean one day. Rows in history order (oldest first).
UsageSummary summarise(const std::vector<pipeline_runner::DeliveredRow>& rows,
                       const std::vector<meeting::MeetingRecord>& meetings,
                       std::optional<uint64_t> first_inserted_at_unix_ms, uint64_t now_unix_ms,
                       int16_t utc_offset_minutes, uint8_t days);

// The delivered rows and the first insertion time, or "Could not read your history: "
// and the store's sentence (nothing read is kept). Blocking.
Result<DictationRows, std::string> dictation_rows(pipeline_runner::TraceStore& store);

// The reply: keys in the interface's order.
std::string summary_json(const UsageSummary& summary);

}  // namespace usage
}  // namespace dravo::commands
