/*
 * Turns delivered dictations and completed meetings into usage figures and answers them as JSON.
 * The command reads its arguments and hands the shared states to a blocking task; there gather
 * loads the records, summarise does the arithmetic without touching a store, and summary_json
 * writes the reply. summarise leaves counting and everything_local to the command, which must set
 * them before the JSON is written. Days are numbered from the epoch in local time, with one fixed
 * offset for all timestamps. A failed read makes the whole reply an error.
 */
#include "app/commands/usage.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>

#include "app/commands/bodies.h"
#include "app/commands/body_support.h"
#include "app/hotkey/hotkey_state.h"
#include "app/meeting/state.h"
#include "app/state/app_state.h"
#include "core/base/json.h"
#include "core/base/saturating.h"
#include "core/base/time.h"
#include "core/meeting/store/meeting_store.h"

namespace dravo::commands {
namespace usage {
namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kHourMs = 3'600'000;
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// Rounds down where plain division rounds toward zero, so an hour before the epoch falls on day -1
// and not on day 0: -3'600'000 / 86'400'000 gives 0, the remainder is not zero and the signs
// differ, so the result is -1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Saturates at the top instead of overflowing. The bottom needs no check: the clamped time is
// never negative, and an offset of at most 32'768 minutes cannot take it past the minimum.
int64_t local_time(uint64_t t, int64_t offset_ms) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t clamped = t > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(t);
  if (offset_ms > 0 && clamped > kMax - offset_ms) return kMax;
  return clamped + offset_ms;
}

// Stays within 0 to 23, which summarise relies on to index its hours. The remainder keeps the sign
// of the time: t = 0 at -60 minutes gives -3'600'000, raised by a day to 82'800'000, which is hour
// 23.
uint32_t local_hour(uint64_t t, int64_t offset_ms) {
  int64_t rem = local_time(t, offset_ms) % kDayMs;
  if (rem < 0) rem += kDayMs;
  return static_cast<uint32_t>(rem / kHourMs);
}

// Sorted in place; the two middle values of an even count halved, rounding down.
std::optional<uint32_t> median(std::vector<uint64_t>& samples) {
  if (samples.empty()) return std::nullopt;
  std::sort(samples.begin(), samples.end());
  const size_t mid = samples.size() / 2;
  if (samples.size() % 2 == 1) return saturating_cast<uint32_t>(samples[mid]);
  const uint64_t a = samples[mid - 1], b = samples[mid];
  // Halving before adding keeps the sum from overflowing; the last term restores what two odd
  // halves lose. For 3 and 5 that is 1 + 2 + 1 = 4, for 3 and 4 it is 1 + 2 + 0 = 3.
  return saturating_cast<uint32_t>(a / 2 + b / 2 + (a % 2 + b % 2) / 2);
}

}  // namespace

int64_t local_day(uint64_t t, int64_t offset_ms) { return floor_div(local_time(t, offset_ms), kDayMs); }

// The UTC time of local noon, held to the range of the result. Noon leaves twelve hours on either
// side, so reading it back with an offset an hour off still gives the same day. Day 1 at +60
// minutes is 86'400'000 - 3'600'000 + 43'200'000 = 126'000'000.
uint64_t local_noon(int64_t day, int64_t offset_ms) {
  const __int128 noon = static_cast<__int128>(day) * kDayMs - offset_ms + kDayMs / 2;
  if (noon < 0) return 0;
  if (noon > static_cast<__int128>(kMax64)) return kMax64;
  return static_cast<uint64_t>(noon);
}

// Rows must arrive in time order, because days are grouped and runs counted from neighbouring
// entries. Meetings may come in any order.
UsageSummary summarise(const std::vector<pipeline_runner::DeliveredRow>& rows,
                       const std::vector<meeting::MeetingRecord>& meetings,
                       std::optional<uint64_t> first_inserted_at_unix_ms, uint64_t now_unix_ms,
                       int16_t utc_offset_minutes, uint8_t days) {
  const int64_t offset = int64_t{utc_offset_minutes} * 60'000;
  // Zero days is treated as one, so the window always holds today.
  const int64_t n = std::max<int64_t>(days, 1);
  const int64_t today = local_day(now_unix_ms, offset);
  const int64_t first_day = today - n + 1;
  // The equally long window just before this one. With 7 days and today = 100, the current window
  // is 94 to 100 and the previous one 87 to 93.
  const int64_t previous_first = today - 2 * n + 1;

  UsageSummary s;
  s.week.reserve(static_cast<size_t>(n));
  // Each day gets its slot up front, so days without activity appear as zeros and day - first_day
  // is a valid index for any day in the window.
  for (int64_t d = first_day; d <= today; ++d) s.week.push_back(WeekDay{local_noon(d, offset), 0, 0, 0});

  struct Day {
    int64_t day;
    uint64_t words;
  };
  std::vector<Day> per_day;
  std::array<uint32_t, 24> hours{};
  uint32_t previous = 0;
  std::vector<uint64_t> speech, cleanup;

  for (const auto& row : rows) {
    const int64_t day = local_day(row.inserted_at_unix_ms, offset);
    s.lifetime.dictations = saturating_add(s.lifetime.dictations, 1u);
    s.lifetime.words = saturating_add(s.lifetime.words, row.words_dictated);
    uint32_t& hour = hours[local_hour(row.inserted_at_unix_ms, offset)];
    hour = saturating_add(hour, 1u);
    // Only the last entry is compared. A row out of order would open a second entry for its day
    // and break the run.
    if (!per_day.empty() && per_day.back().day == day)
      per_day.back().words = saturating_add(per_day.back().words, row.words_dictated);
    else per_day.push_back(Day{day, row.words_dictated});

    // A row dated after today, as when the clock was set back, counts toward the lifetime figures
    // but toward neither window.
    if (day >= first_day && day <= today) {
      WeekDay& slot = s.week[static_cast<size_t>(day - first_day)];
      slot.dictations = saturating_add(slot.dictations, 1u);
      slot.words = saturating_add(slot.words, row.words_dictated);
      s.dictations = saturating_add(s.dictations, 1u);
      s.words = saturating_add(s.words, row.words_dictated);
      // Speech time is the total less cleanup: 900 and 300 give 600. A cleanup longer than the
      // total gives 0 instead of wrapping. Without a total there is no speech sample, though the
      // cleanup sample still counts.
      if (row.e2e_ms) {
        const uint64_t taken =
            row.cleanup_ms ? (*row.cleanup_ms > *row.e2e_ms ? 0 : *row.e2e_ms - *row.cleanup_ms) : *row.e2e_ms;
        speech.push_back(taken);
      }
      if (row.cleanup_ms) cleanup.push_back(*row.cleanup_ms);
    } else if (day >= previous_first && day < first_day) {
      previous = saturating_add(previous, 1u);
    }
  }

  for (const auto& m : meetings) {
    if (m.state.kind != meeting::MeetingState::Kind::Complete) continue;
    s.lifetime.meetings = saturating_add(s.lifetime.meetings, 1u);
    const int64_t day = local_day(m.started_at_unix_ms, offset);
    if (day >= first_day && day <= today) {
      WeekDay& slot = s.week[static_cast<size_t>(day - first_day)];
      slot.meetings = saturating_add(slot.meetings, 1u);
      s.meetings = saturating_add(s.meetings, 1u);
      s.meeting_ms = saturating_add(s.meeting_ms, m.duration_ms);
    }
    // Judged over all completed meetings, not just the window. Equal lengths go to the earlier
    // start, so the order of the list does not matter.
    const bool longer = !s.longest_meeting || m.duration_ms > s.longest_meeting->duration_ms ||
                        (m.duration_ms == s.longest_meeting->duration_ms &&
                         m.started_at_unix_ms < s.longest_meeting->started_at_unix_ms);
    if (longer) s.longest_meeting = LongestMeeting{m.started_at_unix_ms, m.duration_ms};
  }

  // The earlier count is given only if history reaches back to the first day of that window;
  // otherwise a partly covered window would pass for a low count. With the window 87 to 93, a
  // first row on day 88 leaves it unset.
  if (first_inserted_at_unix_ms && local_day(*first_inserted_at_unix_ms, offset) <= previous_first)
    s.previous_dictations = previous;
  s.speech_to_text_ms = median(speech);
  s.cleanup_ms = median(cleanup);

  s.climb.reserve(per_day.size());
  Run best, current;
  int64_t previous_day = 0;
  for (size_t i = 0; i < per_day.size(); ++i) {
    const Day& d = per_day[i];
    const DayWords entry{local_noon(d.day, offset), d.words};
    s.climb.push_back(entry);
    // The strict comparison keeps the earliest of equally big days.
    if (!s.biggest_day || d.words > s.biggest_day->words) s.biggest_day = entry;
    // Days 10, 11 and 13 give runs of 1, 2 and 1. The index check keeps the initial previous_day
    // of 0 from making a first entry on day 1 look like a continuation.
    current.days = (i > 0 && d.day == previous_day + 1) ? saturating_add(current.days, 1u) : 1;
    current.last_day_unix_ms = entry.day_unix_ms;
    // Accepting equal lengths makes the latest of several longest runs win.
    if (current.days >= best.days) best = current;
    previous_day = d.day;
  }
  if (!per_day.empty()) s.longest_run = best;

  // Going up by hour with a strict comparison gives ties to the earliest hour; without dictations
  // no hour is set.
  for (uint32_t h = 0; h < hours.size(); ++h)
    if (hours[h] > 0 && (!s.busiest_hour || hours[h] > s.busiest_hour->dictations)) s.busiest_hour = Hour{h, hours[h]};

  s.counted_since_unix_ms = first_inserted_at_unix_ms;
  // The order test comes before the unsigned subtraction, which would wrap to a huge age if the
  // clock stood before the first row.
  s.counted_a_full_day = first_inserted_at_unix_ms && now_unix_ms > *first_inserted_at_unix_ms &&
                         now_unix_ms - *first_inserted_at_unix_ms >= static_cast<uint64_t>(kDayMs);
  return s;
}

Result<DictationRows, std::string> dictation_rows(pipeline_runner::TraceStore& store) {
  constexpr std::string_view kPrefix = "Could not read your history: ";
  auto rows = store.delivered_rows();
  if (!rows) return Err(std::string(kPrefix) + rows.error().to_string());
  auto first = store.first_inserted_at_unix_ms();
  if (!first) return Err(std::string(kPrefix) + first.error().to_string());
  return DictationRows{std::move(*rows), *first};
}

// Every key is written on every call. A record that is not set becomes null after its key, so
// readers can tell "none" from a zero value.
std::string summary_json(const UsageSummary& s) {
  json::Writer w;
  auto day_words = [&w](const DayWords& d) {
    w.begin_object().field("dayUnixMs", d.day_unix_ms).field("words", d.words).end_object();
  };
  w.begin_object();
  w.field("dictations", s.dictations).field("words", s.words).field("meetings", s.meetings);
  w.field("meetingMs", s.meeting_ms).field("previousDictations", s.previous_dictations);
  w.key("lifetime").begin_object();
  w.field("dictations", s.lifetime.dictations).field("words", s.lifetime.words).field("meetings", s.lifetime.meetings);
  w.end_object();
  w.key("week").begin_array();
  for (const auto& d : s.week) {
    w.begin_object().field("dayUnixMs", d.day_unix_ms).field("dictations", d.dictations);
    w.field("words", d.words).field("meetings", d.meetings).end_object();
  }
  w.end_array();
  w.key("climb").begin_array();
  for (const auto& d : s.climb) day_words(d);
  w.end_array();
  w.field("speechToTextMs", s.speech_to_text_ms).field("cleanupMs", s.cleanup_ms);
  w.field("everythingLocal", s.everything_local);
  w.key("biggestDay");
  if (s.biggest_day) day_words(*s.biggest_day);
  else w.null();
  w.key("longestRun");
  if (s.longest_run)
    w.begin_object()
        .field("days", s.longest_run->days)
        .field("lastDayUnixMs", s.longest_run->last_day_unix_ms)
        .end_object();
  else w.null();
  w.key("busiestHour");
  if (s.busiest_hour)
    w.begin_object().field("hour", s.busiest_hour->hour).field("dictations", s.busiest_hour->dictations).end_object();
  else w.null();
  w.key("longestMeeting");
  if (s.longest_meeting)
    w.begin_object()
        .field("startedAtUnixMs", s.longest_meeting->started_at_unix_ms)
        .field("durationMs", s.longest_meeting->duration_ms)
        .end_object();
  else w.null();
  w.field("countedSinceUnixMs", s.counted_since_unix_ms).field("countedAFullDay", s.counted_a_full_day);
  w.field("counting", s.counting);
  w.end_object();
  return w.text();
}

}  // namespace usage

namespace {

// counting tells an empty history that was read from one that was not read at all; both have no
// rows.
struct Gathered {
  usage::DictationRows rows;
  bool counting = false;
  std::vector<meeting::MeetingRecord> meetings;
};

// History first, then the meetings; the first failure is the reply.
Result<Gathered, std::string> gather(const std::shared_ptr<app::AppState>& state,
                                     const std::shared_ptr<app::hotkey::HotkeyState>& hotkeys,
                                     const std::shared_ptr<app::meeting::MeetingState>& meetings) {
  // With a store warning or no history store, dictations are skipped without an error: the rows
  // stay empty, counting stays false and the meetings are still read.
  Gathered g;
  const bool warned = state && state->history_store_warning();
  if (!warned && hotkeys && hotkeys->history) {
    auto rows = usage::dictation_rows(*hotkeys->history);
    if (!rows) return Err(std::move(rows.error()));
    g.rows = std::move(*rows);
    g.counting = true;
  }
  // Without a known meetings folder on disk there are no meetings, and no error.
  if (meetings) {
    auto folder = meetings->meetings_dir();
    // With the error code passed in, a failed check reads as "not a directory" instead of
    // throwing.
    std::error_code ec;
    if (folder && std::filesystem::is_directory(*folder, ec)) {
      auto store = meetings->meeting_store();
      if (!store) return Err(std::move(store.error()));
      auto listed = (*store)->list_meetings();
      if (!listed) return Err("Could not read your meetings: " + listed.error().to_string());
      g.meetings = std::move(*listed);
    }
  }
  return g;
}

rt::Task<Outcome> usage_summary(Context& ctx) {
  const uint8_t days = ctx.args.get<uint8_t>("days");
  const int16_t offset = ctx.args.get<int16_t>("utcOffsetMinutes");
  // The task owns copies of the state pointers and arguments, so it does not reach into ctx while
  // it runs.
  auto work = run_blocking(
      ctx.runtime,
      [state = ctx.state<app::AppState>(), hotkeys = ctx.state<app::hotkey::HotkeyState>(),
       meetings = ctx.state<app::meeting::MeetingState>(), days, offset]() -> Outcome {
        auto gathered = gather(state, hotkeys, meetings);
        if (!gathered) return reject_with(gathered.error());
        usage::UsageSummary summary =
            usage::summarise(gathered->rows.rows, gathered->meetings, gathered->rows.first_inserted_at_unix_ms,
                             unix_ms_now(), offset, days);
        summary.counting = gathered->counting;
        if (state) {
          // One copy of the settings serves both tests, so they cannot see two different
          // configurations. Both must hold: cleanup off or local, and no meeting assistant access.
          const config::AppConfig config = state->config();
          summary.everything_local =
              (config.cleanup_mode == config::CleanupMode::Off || config.cleanup_mode == config::CleanupMode::Local) &&
              config.meeting_assistant_access == config::MeetingAssistantAccess::Off;
        }
        return usage::summary_json(summary);
      });
  co_return co_await std::move(work);
}

constexpr std::array<Body, 1> kBodies{{
    {"usage_summary", nullptr, &usage_summary, {}},
}};

}  // namespace

std::span<const Body> usage_bodies() { return kBodies; }

}  // namespace dravo::commands
