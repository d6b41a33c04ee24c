/*
 * Reads a spoken clock time from its end towards its front. parse takes a time zone off the end,
 * then a day period off what remains, and offers the rest to named_forms, minutes_to and
 * plain_form in turn; the first Clock found goes to write_time. The suffixes must come off first,
 * because their presence lets the later readers accept wordings they otherwise decline. Matching
 * runs on lowercase text, and offsets are mapped back to the input wherever the speaker's capitals
 * must survive.
 */
#include "text-processing/itn/en/time.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "text-processing/itn/en/cardinal.h"
#include "text-processing/text.h"

namespace dravo::text_processing::itn::en::time {
namespace {

using Words = std::vector<std::string_view>;

// Time zones looked for at the very end, spelled and run-together form of each in turn.
constexpr std::array<std::string_view, 10> kZones{"g m t", "gmt",   "e s t", "est",   "p s t",
                                                  "pst",   "c s t", "cst",   "m s t", "mst"};

struct DayPeriod {
  std::string_view spoken;   // with its leading space
  std::size_t min_length;    // the remaining text must be at least this long
  std::string_view written;  // lower-case form; letter forms may be written in capitals
  bool letters;              // "a m", "pm"...: spoken letters, case follows the speaker
};

// The first match from the top ends the search. For " am" and " pm" the minimum of 4 is one more
// than their own length, so something must precede them; for the other entries it equals the
// length of the phrase.
constexpr std::array<DayPeriod, 7> kDayPeriods{{
    {" a m", 4, "a.m.", true},
    {" am", 4, "a.m.", true},
    {" p m", 4, "p.m.", true},
    {" pm", 4, "p.m.", true},
    {" in the morning", 15, "a.m.", false},
    {" in the afternoon", 17, "p.m.", false},
    {" in the evening", 15, "p.m.", false},
}};

// Hour words of the plain form, "one" to "twelve".
constexpr std::array<std::string_view, 12> kHourWords{"one",   "two",   "three", "four", "five",   "six",
                                                      "seven", "eight", "nine",  "ten",  "eleven", "twelve"};
// From this hour on, plain_form declines two-digit minutes unless a period or zone was spoken:
// "ten thirty" is declined, "nine thirty" gives "09:30".
constexpr std::int64_t kFirstAmbiguousHour = 10;

// Starts at "twenty" because only these words combine with a following digit to make a minute;
// together with kMinuteOnes it keeps pairs such as "ten five" from counting as one number.
constexpr std::array<std::string_view, 4> kMinuteTens{"twenty", "thirty", "forty", "fifty"};
constexpr std::array<std::string_view, 9> kMinuteOnes{"one", "two",   "three", "four", "five",
                                                      "six", "seven", "eight", "nine"};

// Removed from the minutes of the "to" form, each as often as it repeats, in this order.
constexpr std::array<std::string_view, 4> kMinuteSuffixes{" min", " mins", " minute", " minutes"};

struct Clock {
  std::int64_t hour;
  std::int64_t minute;
  std::string leading;  // words spoken before the time ("meet at")
};

struct Spoken {
  std::string period;  // written, possibly empty
  std::string zone;    // written, possibly empty
  // Either part is enough. It is what separates a bare "seven", which is declined, from "seven p
  // m", which gives "07:00 p.m.".
  bool marked() const { return !period.empty() || !zone.empty(); }
};

// Hour 7 and minute 5 with both suffixes give "07:05 p.m. EST"; an empty suffix leaves no stray
// space.
std::string write_time(std::int64_t hour, std::int64_t minute, std::string_view period, std::string_view zone) {
  std::string out = to_decimal_padded(hour, 2) + ":" + to_decimal_padded(minute, 2);
  if (!period.empty()) out += " " + std::string(period);
  if (!zone.empty()) out += " " + std::string(zone);
  return out;
}

// Wraps on the 12-hour clock, so "quarter to one" is 12:45 and not 0:45.
std::int64_t hour_before(std::int64_t hour) { return hour == 1 ? 12 : hour - 1; }

// Both bounds are inclusive. Words that are no number and numbers out of range give the same empty
// result, so callers need one test.
std::optional<std::int64_t> read_in(std::string_view words, std::int64_t low, std::int64_t high) {
  const auto value = cardinal::words_to_i64(words);
  if (!value || *value < low || *value > high) return std::nullopt;
  return value;
}

// The period as spoken in the input: capitals when every letter of it is a capital.
std::string letter_period(std::string_view spoken, const DayPeriod& period) {
  // One small letter is enough to choose the lower-case form: "P M" gives "P.M.", "P m" gives
  // "p.m.".
  const bool capitals = std::none_of(spoken.begin(), spoken.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (!capitals) return std::string(period.written);
  // Both spoken forms contain an M, so only the A can tell them apart.
  return contains(spoken, "A") ? "A.M." : "P.M.";
}

// Forms 1 to 4; `skip_to` is set when "quarter to" could not read its hour.
std::optional<Clock> named_forms(std::string_view w, bool* skip_to) {
  if (w.size() >= 13 && w.starts_with("quarter past ")) {
    // A repeated phrase is removed as often as it occurs: "quarter past quarter past six" still
    // gives 6:15. If the hour cannot be read, control falls through to the forms below.
    std::string_view rest = w;
    while (rest.starts_with("quarter past ")) rest.remove_prefix(13);
    if (const auto h = cardinal::words_to_i64(rest)) return Clock{*h, 15, {}};
  }
  if (w.size() >= 10 && w.starts_with("half past ")) {
    if (const auto h = cardinal::words_to_i64(w.substr(10))) return Clock{*h, 30, {}};
  }
  if ((w.size() >= 8 && w.ends_with(" o'clock")) || (w.size() >= 7 && w.ends_with(" oclock"))) {
    const std::string_view rest = strip_suffixes(strip_suffixes(w, " o'clock"), " oclock");
    if (const auto h = cardinal::words_to_i64(rest)) return Clock{*h, 0, {}};
  }
  // On an unreadable hour parse skips minutes_to, which would take its hour from the same words
  // after " to ", and goes straight to plain_form.
  if (w.size() >= 11 && w.starts_with("quarter to ")) {
    if (const auto n = cardinal::words_to_i64(w.substr(11))) return Clock{hour_before(*n), 45, {}};
    *skip_to = true;
  }
  return std::nullopt;
}

// Subtracts the minutes from the hour before: "ten minutes to five" loses " minutes", reads 10 and
// 5, and gives 4:50. Exactly one " to " is required, so it is clear where the minutes end and the
// hour begins.
std::optional<Clock> minutes_to(std::string_view w, const Words& input_words, const Spoken& spoken) {
  const auto at = w.find(" to ");
  if (at == std::string_view::npos || count_occurrences(w, " to ") != 1) return std::nullopt;
  std::string_view minutes = w.substr(0, at);
  for (const auto suffix : kMinuteSuffixes) minutes = strip_suffixes(minutes, suffix);
  const auto h = cardinal::words_to_i64(w.substr(at + 4));
  if (!h) return std::nullopt;
  if (const auto m = cardinal::words_to_i64(minutes)) return Clock{hour_before(*h), 60 - *m, {}};
  // If the words before " to " are not one number, a spoken period or zone allows a second try in
  // which only the last of them is the minute. "Meet at ten to five p m" then gives minute 10 and
  // the leading words "Meet at".
  if (!spoken.marked()) return std::nullopt;
  const Words minute_words = split_words(minutes);
  if (minute_words.size() < 2 || *h < 1 || *h > 24) return std::nullopt;
  const auto m = read_in(minute_words.back(), 1, 59);
  if (!m) return std::nullopt;
  const std::size_t leading = minute_words.size() - 1;
  // Lowercasing leaves the word order alone, so the first words of the input are the same leading
  // words with the speaker's capitals kept.
  const Words& source = input_words.size() > leading ? input_words : minute_words;
  return Clock{hour_before(*h), 60 - *m, join_words(source, 0, leading)};
}

// Reads an hour alone or an hour followed by minutes. "seven thirty" gives 7:30, "seven oh five"
// gives 7:05 and "seven forty five" gives 7:45; other word counts and unlisted hour words are
// declined.
std::optional<Clock> plain_form(std::string_view w, const Spoken& spoken) {
  const Words words = split_words(w);
  if (words.size() == 1) {
    if (!spoken.marked()) return std::nullopt;
    const auto h = read_in(words[0], 1, 24);
    if (!h) return std::nullopt;
    return Clock{*h, 0, {}};
  }
  if (words.size() < 2) return std::nullopt;
  // Minutes: one word of 0 to 59, "o"/"oh" and 0 to 9, or "twenty" to "fifty" and a digit.
  const auto hour_it = std::find(kHourWords.begin(), kHourWords.end(), words[0]);
  if (hour_it == kHourWords.end()) return std::nullopt;
  // The list starts at "one", so index 0 becomes hour 1.
  const std::int64_t hour = hour_it - kHourWords.begin() + 1;
  std::optional<std::int64_t> minute;
  if (words.size() == 2) {
    minute = read_in(words[1], 0, 59);
  } else if (words.size() == 3 && (words[1] == "o" || words[1] == "oh")) {
    minute = read_in(words[2], 0, 9);
  } else if (words.size() == 3 && is_listed(kMinuteTens, words[1]) && is_listed(kMinuteOnes, words[2])) {
    minute = read_in(join_words(words, 1), 0, 59);
  }
  if (!minute) return std::nullopt;
  if (!spoken.marked() && hour >= kFirstAmbiguousHour && *minute > 9) return std::nullopt;
  return Clock{hour, *minute, {}};
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
  const std::string_view input = trim(text);
  const Lowered lowered(input);
  const std::string_view lower = lowered.view();
  Spoken spoken;

  // Offset in the lowercase text where the part still to be read ends. That part starts at 0
  // because the input is already trimmed, which is why the period's start can be computed from
  // this offset alone.
  std::size_t rest_end = lower.size();
  for (const auto zone : kZones) {
    if (lower.size() < zone.size() || !lower.ends_with(zone)) continue;
    // The slice comes from the input, not the lowercase copy, and loses its spaces: "E S T" is
    // written "EST", "e s t" is written "est".
    const std::string_view written = input.substr(lowered.source_floor(lower.size() - zone.size()));
    std::copy_if(written.begin(), written.end(), std::back_inserter(spoken.zone), [](char c) { return c != ' '; });
    rest_end = trim_end(lower.substr(0, lower.size() - zone.size())).size();
    break;
  }

  std::string_view time_words = lower.substr(0, rest_end);
  for (const auto& period : kDayPeriods) {
    if (time_words.size() < period.min_length || !time_words.ends_with(period.spoken)) continue;
    const std::size_t start = rest_end - period.spoken.size();
    if (period.letters) {
      // Rounding the start down and the end up keeps whole characters even where lowercasing
      // changed byte lengths earlier in the text.
      const std::size_t from = lowered.source_floor(start);
      spoken.period = letter_period(trim(input.substr(from, lowered.source_ceil(rest_end) - from)), period);
    } else {
      spoken.period = std::string(period.written);
    }
    time_words = trim(lower.substr(0, start));
    break;
  }

  bool skip_to = false;
  std::optional<Clock> clock = named_forms(time_words, &skip_to);
  if (!clock && !skip_to) clock = minutes_to(time_words, split_words(input), spoken);
  if (!clock) clock = plain_form(time_words, spoken);
  if (!clock) return std::nullopt;
  const std::string written = write_time(clock->hour, clock->minute, spoken.period, spoken.zone);
  return clock->leading.empty() ? written : clock->leading + " " + written;
}

}  // namespace dravo::text_processing::itn::en::time
