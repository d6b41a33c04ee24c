/*
 * Converts between Unix milliseconds and the RFC 3339 text of the calendar providers, using
 * integer arithmetic alone and no system time zone. Parsing checks fixed character positions,
 * turns the date into a day number, then adds the time of day and takes off the offset; formatting
 * runs the other way. Text that is malformed or falls before 1970 gives none.
 */
#include "core/calendar/timefmt.h"

#include <fmt/format.h>

namespace dravo::calendar::timefmt {

namespace {

constexpr int64_t kMsPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count towards the previous year, which puts the leap day at the end of
  // the shifted year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 2025-03-04, era is 5, yoe 25, doy 3 and doe 9134, so the result is 730485 + 9134 - 719468
  // = 20151.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days first; otherwise the last day of an era, 146096, would give year 400
  // instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

unsigned days_in_month(int y, int m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// "YYYY-MM-DD" at the start of s: days since the epoch (may be negative).
std::optional<int64_t> read_date(std::string_view s) {
  int y, m, d;
  if (s.size() < 10 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, m) || s[7] != '-' || !digits(s, 8, 2, d))
    return std::nullopt;
  // The month is checked before days_in_month uses it as an index.
  if (m < 1 || m > 12 || d < 1 || static_cast<unsigned>(d) > days_in_month(y, m)) return std::nullopt;
  return days_from_civil(y, m, d);
}

}  // namespace

std::optional<std::string> format_utc(uint64_t ms) {
  constexpr uint64_t kEnd = 253'402'300'800'000;  // 10000-01-01T00:00:00Z
  if (ms >= kEnd) return std::nullopt;
  int64_t days = static_cast<int64_t>(ms / kMsPerDay);
  uint64_t rest = ms % kMsPerDay;
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  unsigned millis = rest % 1000, secs = (rest / 1000) % 60, mins = (rest / 60'000) % 60,
           hours = static_cast<unsigned>(rest / 3'600'000);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, hours, mins, secs);
  // Padding to three digits keeps 50 ms as .05; the loop stops because a nonzero value has a
  // nonzero digit.
  if (millis) {
    std::string frac = fmt::format("{:03}", millis);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "Z";
}

std::optional<uint64_t> parse_date(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  auto days = read_date(text);
  if (!days || *days < 0) return std::nullopt;
  return static_cast<uint64_t>(*days) * kMsPerDay;
}

std::optional<uint64_t> parse_rfc3339(std::string_view s) {
  auto days = read_date(s);
  if (!days || s.size() < 19 || (s[10] != 'T' && s[10] != 't')) return std::nullopt;
  int h, mi, se;
  // A leap second is accepted here and clamped to 59 further down, so 23:59:60 reads as 23:59:59.
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se) ||
      h > 23 || mi > 59 || se > 60)
    return std::nullopt;
  size_t i = 19;
  int64_t millis = 0;
  if (i < s.size() && s[i] == '.') {
    size_t b = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (i - b < 3) millis = millis * 10 + (s[i] - '0');
      ++i;
    }
    if (i == b) return std::nullopt;
    // Scales short fractions to milliseconds: .5 leaves 5, which becomes 500.
    for (size_t k = i - b; k < 3; ++k) millis *= 10;
  }
  int64_t offset_min = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    offset_min = (s[i] == '-' ? -1 : 1) * (oh * 60 + om);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // A positive offset is ahead of UTC, so it is subtracted: 10:00+01:00 gives 09:00Z.
  int64_t ms = *days * kMsPerDay + (h * 3600 + mi * 60 + std::min(se, 59)) * 1000LL + millis - offset_min * 60'000;
  // The offset can carry early 1970 below zero, as 1970-01-01T00:00:00+01:00 does.
  if (ms < 0) return std::nullopt;
  return static_cast<uint64_t>(ms);
}

}  // namespace dravo::calendar::timefmt
