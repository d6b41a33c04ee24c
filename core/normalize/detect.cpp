#include "core/normalize/detect.h"

#include <algorithm>
#include <iterator>

namespace dravo::normalize {
namespace {

constexpr std::string_view kTopLevelDomains[] = {
    "com", "net", "org", "ie", "uk", "eu", "io", "ai", "co", "dev",   "app",  "edu", "gov", "me", "info", "biz",
    "us",  "de",  "fr",  "es", "it", "nl", "ca", "au", "nz", "cloud", "tech", "xyz", "sh",  "so", "to",   "tv",
};
constexpr std::string_view kEmailCues[] = {
    "to", "at", "cc", "bcc", "mail", "from", "email", "emails", "emailed", "contact",
};
constexpr std::string_view kTimeCuesBefore[] = {
    "at",    "by",     "till",   "from",   "ends",   "meet",   "about",   "until",   "after",
    "since", "around", "before", "leaves", "begins", "starts", "departs", "arrives", "starting",
};
// The cues before written digits that make them a clock time without a meridiem ("starts
// at 915") or make a glued "m" a morning ("at 945m"): the time cues without those that as
// often come before a count or an amount ("by 745 votes", "about 730 people").
constexpr std::string_view kDigitClockCues[] = {
    "at", "till", "meet", "ends", "until", "leaves", "begins", "starts", "departs", "arrives", "starting",
};
constexpr std::string_view kTimeCuesAfter[] = {
    "utc",     "gmt",     "night",   "today",   "sharp",    "hours",     "local",
    "morning", "evening", "tonight", "onwards", "tomorrow", "afternoon",
};

template <typename List>
bool listed(const List& list, std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool all_ascii_alnum(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_ascii_alnum); }
bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool is_dash(std::string_view s) { return s == "dash" || s == "hyphen"; }

// A domain already written as one token ("example.com").
bool is_written_domain(std::string_view s) {
  const size_t dot = s.rfind('.');
  if (dot == std::string_view::npos || s.find('.') == 0) return false;
  if (!listed(kTopLevelDomains, s.substr(dot + 1))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.'; });
}

bool is_numeric(const SpanValue& v) {
  return std::holds_alternative<IntegerValue>(v) || std::holds_alternative<DecimalValue>(v);
}

// The clock a token with digits spells: the hour alone ("8"), hour and minutes run together
// ("945") or parted by a colon or a full stop ("9:45", "9.45"), with a meridiem the
// recogniser may have glued on ("9.45am", "8p.m") or a glued "m" ("945m").
struct WrittenClock {
  uint32_t hour = 0;
  uint32_t minute = 0;
  size_t digits = 0;   // of the hour alone or of the run-together digits
  char separator = 0;  // ':' or '.', 0 when none
  std::optional<Meridiem> glued;
  bool glued_m = false;
};

std::optional<WrittenClock> written_clock(std::string_view x) {
  WrittenClock c;
  for (std::string_view suffix : {"a.m", "p.m", "am", "pm"}) {
    if (x.size() > suffix.size() && x.ends_with(suffix)) {
      c.glued = suffix[0] == 'a' ? Meridiem::Am : Meridiem::Pm;
      x.remove_suffix(suffix.size());
      break;
    }
  }
  if (!c.glued && x.size() > 1 && x.back() == 'm') {
    c.glued_m = true;
    x.remove_suffix(1);
  }
  auto value = [](std::string_view d) {
    uint32_t v = 0;
    for (char ch : d) v = v * 10 + static_cast<uint32_t>(ch - '0');
    return v;
  };
  const size_t sep = x.find_first_of(":.");
  const std::string_view hour = x.substr(0, sep);
  if (!all_ascii_digits(hour)) return std::nullopt;
  if (sep != std::string_view::npos) {
    const std::string_view minute = x.substr(sep + 1);
    if (hour.size() > 2 || minute.size() != 2 || !all_ascii_digits(minute)) return std::nullopt;
    c.separator = x[sep];
    c.digits = hour.size();
    c.hour = value(hour);
    c.minute = value(minute);
    return c;
  }
  if (hour.size() > 4) return std::nullopt;
  c.digits = hour.size();
  c.hour = hour.size() >= 3 ? value(hour) / 100 : value(hour);
  c.minute = hour.size() >= 3 ? value(hour) % 100 : 0;
  return c;
}

class Detector {
 public:
  Detector(const std::vector<Token>& tokens, const LocalePolicy& policy) : t_(tokens), p_(policy), n_(tokens.size()) {}

  std::vector<DetectedSpan> run() {
    std::vector<DetectedSpan> out;
    size_t i = 0;
    while (i < n_) {
      size_t s = i;
      while (s < n_ && t_[s].quoted) ++s;
      if (s >= n_) break;
      std::optional<DetectedSpan> span = electronic(s);
      if (!span) span = digit_run(s);
      if (!span) span = relative_time(s);
      if (!span) span = clock_time(s);
      if (!span) span = written_clock_time(s);
      if (!span) span = number(s);
      if (span) {
        i = span->end_token;
        out.push_back(std::move(*span));
      } else {
        i = std::max(number_run_end(s), s + 1);
      }
    }
    return out;
  }

 private:
  bool has(size_t k) const { return k < n_; }
  std::string_view w(size_t k) const { return k < n_ ? std::string_view(t_[k].text) : std::string_view{}; }
  bool marked(size_t k) const { return k < n_ && (t_[k].break_after || t_[k].comma_after); }
  std::vector<std::string_view> texts(size_t from, size_t to) const {
    std::vector<std::string_view> out;
    out.reserve(to - from);
    for (size_t k = from; k < to; ++k) out.push_back(t_[k].text);
    return out;
  }
  // The meridiem at token k and the tokens it takes. Besides a written one ("pm", "a.m."),
  // the recogniser spells one out in letters ("a m", "p m") or drops the weak "a" of "a m":
  // it leaves a lone "m" ("nine forty five M") or hears the "a" as "an" or "at" ("945 an
  // M"). Those are taken as a morning only when `lone_m` says the words before are a time
  // without it (minutes, "o'clock" or a time cue), and never before a capitalised word
  // ("at 3 M Street"). Letters are a meridiem only right after the time, with no mark
  // between.
  struct MeridiemAt {
    Meridiem value;
    size_t tokens;
  };
  std::optional<MeridiemAt> meridiem_at(size_t k, bool lone_m) const {
    if (!has(k)) return std::nullopt;
    if (auto m = meridiem(w(k))) return MeridiemAt{*m, 1};
    if (k > 0 && marked(k - 1)) return std::nullopt;
    if ((w(k) == "a" || w(k) == "p") && !marked(k) && w(k + 1) == "m") {
      return MeridiemAt{w(k) == "a" ? Meridiem::Am : Meridiem::Pm, 2};
    }
    if (!lone_m) return std::nullopt;
    const size_t m_at = (w(k) == "an" || w(k) == "at") && !marked(k) ? k + 1 : k;
    if (w(m_at) != "m" || capital_follows(m_at)) return std::nullopt;
    return MeridiemAt{Meridiem::Am, m_at - k + 1};
  }
  // Token k runs on, with no mark, into a capitalised word (a name: "M Street"); a word that
  // goes with times ("945M Sharp") names nothing.
  bool capital_follows(size_t k) const {
    return !marked(k) && has(k + 1) && t_[k + 1].capital && !listed(kTimeCuesAfter, w(k + 1));
  }

  // Spoken minutes from token k: a tens word with an optional unit ("forty five"), a teen
  // ("fifteen"), or "o"/"oh" and a unit ("o six"). `end` is the token after them.
  struct Minutes {
    uint32_t value;
    size_t end;
  };
  std::optional<Minutes> spoken_minutes(size_t k) const {
    using K = NumWord::Kind;
    if ((w(k) == "o" || w(k) == "oh") && !marked(k)) {
      auto u = num_word(w(k + 1));
      if (u && u->is_unit_1_9()) return Minutes{static_cast<uint32_t>(u->value), k + 2};
      return std::nullopt;
    }
    auto mw = num_word(w(k));
    if (!mw || !(mw->is(K::Tens) || mw->is(K::Teen))) return std::nullopt;
    uint64_t minutes = mw->value;
    size_t end = k + 1;
    if (mw->is(K::Tens)) {
      auto u = num_word(w(end));
      if (u && u->is_unit_1_9()) {
        if (t_[k].break_after) return std::nullopt;
        minutes += u->value;
        ++end;
      }
    }
    if (minutes > 59) return std::nullopt;
    return Minutes{static_cast<uint32_t>(minutes), end};
  }

  bool is_month_or_weekday(size_t k) const { return has(k) && (month_number(w(k)) || is_weekday(w(k))); }

  static DetectedSpan span(std::string_view kind, SpanClass cls, size_t first, size_t end) {
    DetectedSpan s;
    s.kind = kind;
    s.span_class = cls;
    s.first_token = first;
    s.end_token = end;
    return s;
  }

  std::optional<DetectedSpan> electronic(size_t s) const {
    bool email = false;
    size_t d = s;
    if (w(s + 1) == "at" && all_ascii_alnum(w(s)) && w(s) != "at" && !marked(s) &&
        (p_.email_without_cue || (s > 0 && listed(kEmailCues, w(s - 1))))) {
      email = true;
      d = s + 2;
    }
    if (!has(d)) return std::nullopt;
    size_t end = 0;
    if (is_written_domain(w(d))) {
      end = d + 1;
    } else {
      for (size_t k = d;;) {
        std::optional<size_t> label = domain_label_before_dot(k);
        if (!label) return std::nullopt;
        const size_t x = k + *label + 1;
        if (!all_ascii_alnum(w(x))) return std::nullopt;
        if (listed(kTopLevelDomains, w(x))) {
          end = x + 1;
          break;
        }
        if (w(x).size() == 1 && w(x + 1).size() == 1 &&
            listed(kTopLevelDomains, std::string(w(x)) + std::string(w(x + 1)))) {
          end = x + 2;
          break;
        }
        k = x;
      }
    }
    bool path = false;
    while (w(end) == "slash" && !t_[end].break_after && !marked(end - 1) && all_ascii_alnum(w(end + 1))) {
      end += 2;
      path = true;
      while (has(end) && num_word(w(end)) && !marked(end - 1)) ++end;
    }
    const bool as_email = path ? email && !p_.email_without_cue : email;
    const size_t start = (path && email && !as_email) ? d : s;
    return span(as_email ? "electronic.email" : "electronic.url", SpanClass::Electronic, start, end);
  }

  std::optional<DetectedSpan> digit_run(size_t s) const {
    DigitsValue value;
    std::vector<size_t> groups;
    size_t current = 0, streak = 0, longest = 0, written = 0;
    size_t i = s, end = s;
    auto close_group = [&] {
      if (current > 0) groups.push_back(current);
      current = 0;
    };
    while (has(i) && !t_[i].quoted) {
      const Token& t = t_[i];
      if (auto d = digit_word(t.text)) {
        value.digits.push_back(*d);
        ++current;
        longest = std::max(longest, ++streak);
      } else if (all_ascii_digits(t.text) && !value.digits.empty() && value.digits.size() <= 6 && t.text.size() <= 6) {
        for (char c : t.text) value.digits.push_back(static_cast<uint8_t>(c - '0'));
        current += t.text.size();
        streak = 0;
        ++written;
      } else if (is_dash(t.text)) {
        if (current == 0 || !has(i + 1) || t_[i + 1].quoted || is_dash(w(i + 1))) break;
        close_group();
        ++i;
        continue;
      } else {
        break;
      }
      end = ++i;
      if (t.break_after) break;
      if (t.comma_after) {
        close_group();
        if (!(digit_word(w(i)) || is_dash(w(i)))) break;
      }
    }
    close_group();
    const size_t count = value.digits.size();
    if (count == 0 || (written > 0 && longest < 3)) return std::nullopt;
    const bool head_noun = s > 0 && is_numeric_head_noun(w(s - 1));
    if (count < ((head_noun && written == 0) ? 2u : 7u)) return std::nullopt;
    if (cardinal_value(texts(s, end))) return std::nullopt;
    std::string_view kind = written > 0          ? "digits.mixed_run"
                            : groups.size() >= 2 ? "digits.speaker_grouped"
                            : head_noun          ? "digits.head_noun_licensed"
                                                 : "digits.long_run";
    DetectedSpan out = span(kind, SpanClass::Digits, s, end);
    out.value = std::move(value);
    out.groups = std::move(groups);
    return out;
  }

  // The hour of a relative time: one to twelve; in digits too after "past" ("5 past 6").
  std::optional<uint32_t> relative_hour(size_t k) const {
    if (k > 0 && w(k - 1) == "past" && all_ascii_digits(w(k)) && w(k).size() <= 2 && w(k)[0] != '0') {
      const uint32_t h = static_cast<uint32_t>(std::stoul(std::string(w(k))));
      if (h >= 1 && h <= 12 && !all_ascii_digits(w(k + 1))) return h;
      return std::nullopt;
    }
    auto n = num_word(w(k));
    if (n && (n->is_unit_1_9() || (n->is(NumWord::Kind::Teen) && n->value <= 12))) {
      return static_cast<uint32_t>(n->value);
    }
    return std::nullopt;
  }

  std::optional<DetectedSpan> relative_time(size_t s) const {
    if (!has(s + 2)) return std::nullopt;
    auto is_past_to = [&](size_t k) { return w(k) == "past" || w(k) == "to"; };
    uint32_t minutes = 0;
    size_t hour_at = 0;
    static constexpr std::pair<std::string_view, uint32_t> kMinuteWords[] = {
        {"twenty", 20}, {"quarter", 15}, {"ten", 10}, {"half", 30}, {"five", 5}};
    for (const auto& [word, value] : kMinuteWords) {
      if (w(s) == word && !t_[s].break_after && is_past_to(s + 1) && relative_hour(s + 2)) {
        minutes = value;
        hour_at = s + 2;
      }
    }
    // Minutes in digits only "past" the hour ("5 past 6"): "5 to 6" is as often a range.
    static constexpr std::string_view kMinuteDigits[] = {"5", "10", "15", "20", "25", "30"};
    if (hour_at == 0 && listed(kMinuteDigits, w(s)) && !t_[s].break_after && w(s + 1) == "past" &&
        (s == 0 || !all_ascii_digits(w(s - 1))) && relative_hour(s + 2)) {
      minutes = static_cast<uint32_t>(std::stoul(std::string(w(s))));
      hour_at = s + 2;
    }
    if (hour_at == 0 && has(s + 3) && !t_[s].break_after && !t_[s + 1].break_after && is_past_to(s + 2) &&
        relative_hour(s + 3)) {
      if (w(s) == "a" && w(s + 1) == "quarter") minutes = 15;
      if (w(s) == "twenty" && w(s + 1) == "five") minutes = 25;
      if (minutes != 0) hour_at = s + 3;
    }
    if (hour_at == 0) return std::nullopt;
    const uint32_t h = *relative_hour(hour_at);
    DetectedSpan out = span("time.relative", SpanClass::Time, s, hour_at + 1);
    if (w(hour_at - 1) == "past") {
      out.hour = h;
      out.minute = minutes;
    } else {
      out.hour = h == 1 ? 12 : h - 1;
      out.minute = 60 - minutes;
    }
    out.meridiem = Meridiem::None;
    if (auto m = meridiem_at(out.end_token, true)) {
      out.meridiem = m->value;
      out.end_token += m->tokens;
    }
    if (time_refused(out.end_token)) return std::nullopt;
    return out;
  }

  std::optional<DetectedSpan> clock_time(size_t s) const {
    using K = NumWord::Kind;
    size_t h_at = s;
    bool padded = false;
    // After an hour word, "o"/"oh" begins that hour's minutes ("eleven o six"), not a time.
    const bool after_number = s > 0 && !marked(s - 1) && num_word(w(s - 1));
    if ((w(s) == "o" || w(s) == "oh" || w(s) == "zero") && has(s + 1) && !after_number) {
      auto u = num_word(w(s + 1));
      if (u && u->is(K::Unit)) {
        h_at = s + 1;
        padded = true;
      }
    }
    auto hw = num_word(w(h_at));
    if (!hw) return std::nullopt;
    const bool hour_ok =
        hw->is(K::Teen) || (hw->is(K::Tens) && hw->value == 20) || (hw->is(K::Unit) && (hw->value >= 1 || padded));
    if (!hour_ok || t_[h_at].break_after || !has(h_at + 1)) return std::nullopt;
    const uint32_t h = static_cast<uint32_t>(hw->value);
    const std::string_view next = w(h_at + 1);
    DetectedSpan out;
    if ((next == "oclock" || next == "o'clock") && h >= 1 && h <= 12) {
      out = span("time.oclock", SpanClass::Time, s, h_at + 2);
      out.meridiem = Meridiem::None;
      if (auto m = meridiem_at(out.end_token, true)) {
        out.meridiem = m->value;
        out.end_token += m->tokens;
      }
    } else if (next == "hundred") {
      out = span("time.military", SpanClass::Time, s, h_at + 2);
      out.meridiem = Meridiem::TwentyFourHour;
      const bool hours = w(out.end_token) == "hours";
      if (hours) ++out.end_token;
      if (!padded && !hours && h <= 12) return std::nullopt;
    } else if (auto m = meridiem_at(h_at + 1, has_time_context(s, h_at + 1)); m && h >= 1 && h <= 12) {
      out = span("time.hour_meridiem", SpanClass::Time, s, h_at + 1 + m->tokens);
      out.meridiem = m->value;
    } else if (!t_[h_at].comma_after) {
      auto minutes = spoken_minutes(h_at + 1);
      if (!minutes) return std::nullopt;
      const size_t end = minutes->end;
      out = span(padded ? "time.zero_padded" : "time.hour_minute", SpanClass::Time, s, end);
      out.minute = minutes->value;
      if (auto m = meridiem_at(end, true)) {
        out.meridiem = m->value;
        out.end_token += m->tokens;
      } else if (padded) {
        out.meridiem = Meridiem::TwentyFourHour;
      } else if (has_time_context(s, end)) {
        out.meridiem = h < 13 ? Meridiem::None : Meridiem::TwentyFourHour;
      } else {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
    out.hour = h;
    if (time_refused(out.end_token)) return std::nullopt;
    return out;
  }

  // A clock time the recogniser wrote in digits. It writes the hour alone ("8 p.m."), the
  // hour and minutes split ("3 30 p.m.", "at 14 30"), run together ("745 a.m.", "at 915"),
  // with a colon or a full stop ("11:30 a.m.", "3.15 pm"), with the meridiem glued on
  // ("9.45am", "8pm", "945m"), and the minutes even in words ("3 fifteen PM"). A meridiem,
  // written, glued or spelt, joins the span and is written as the time's own.
  //
  // Each shape is a time only where a person would read one: the hour alone, a full stop or
  // spoken minutes need a meridiem; split digits a meridiem or a time cue (hour 0-23);
  // run-together digits a meridiem, a cue and a part of the day ("at 730 in the morning"), or
  // a cue that goes with times more than counts and minutes of a spoken time ("starts at
  // 915"); a glued "m" (a dropped "a") such a cue too. A colon time with a written "AM" or
  // "PM" after it is already in its written form. Digits next to further digit tokens (a
  // number read out in groups) are left alone.
  std::optional<DetectedSpan> written_clock_time(size_t s) const {
    if (!t_[s].has_digit || (s > 0 && all_ascii_digits(w(s - 1)))) return std::nullopt;
    const std::optional<WrittenClock> c = written_clock(w(s));
    if (!c || c->minute > 59) return std::nullopt;
    const bool hour12 = c->hour >= 1 && c->hour <= 12;
    const bool lone_hour = c->separator == 0 && c->digits <= 2;
    const bool cue = s > 0 && !marked(s - 1) && listed(kDigitClockCues, w(s - 1));
    DetectedSpan out = span(c->separator ? "time.written"
                            : lone_hour  ? "time.hour_meridiem"
                                         : "time.run_digits",
                            SpanClass::Time, s, s + 1);
    out.hour = c->hour;
    out.minute = c->minute;
    out.meridiem = Meridiem::None;
    // A meridiem from token k joins the span.
    auto join = [&](size_t k, const MeridiemAt& m) {
      out.meridiem = m.value;
      out.end_token = k + m.tokens;
    };
    // Run-together digits as a spoken time's words would be one after a cue.
    const bool bare_run = !lone_hour && c->separator == 0 && hour12 && c->minute >= 10 && cue && !capital_follows(s);
    // A full stop where the colon goes ("starts at 10.05", "until 2.45") after a cue that
    // goes with times; a bare "at" comes before a price as often ("closed at 10.05").
    const bool dot_time = c->separator == '.' && hour12 && !c->glued && !c->glued_m && cue &&
                          (w(s - 1) != "at" || (s > 1 && !marked(s - 2) && listed(kDigitClockCues, w(s - 2)))) &&
                          !capital_follows(s);
    const bool starts_range = !lone_hour && hour12 && !c->glued && !c->glued_m && range_before_clock(s);
    if (c->glued) {
      if (!hour12 || (lone_hour && w(s)[0] == '0')) return std::nullopt;
      out.meridiem = *c->glued;
    } else if (c->glued_m) {
      // Round figures ("at 800m") are lengths or amounts, as a spoken time has minutes words.
      if (lone_hour || !hour12 || c->minute < 10 || !cue || capital_follows(s)) return std::nullopt;
      out.meridiem = Meridiem::Am;
    } else if (marked(s)) {
      if (!bare_run && !dot_time) return std::nullopt;
    } else if (c->separator != 0) {
      auto m = meridiem_at(s + 1, c->separator == ':' || cue);
      if (!hour12 || (!m && !dot_time && !starts_range)) return std::nullopt;
      if (m) {
        if (c->separator == ':' && m->tokens == 1 && (w(s + 1) == "am" || w(s + 1) == "pm") && t_[s + 1].capital) {
          return std::nullopt;
        }
        join(s + 1, *m);
      }
    } else if (lone_hour && w(s + 1).size() == 2 && all_ascii_digits(w(s + 1))) {
      out.kind = "time.split_digits";
      out.minute = static_cast<uint32_t>(std::stoul(std::string(w(s + 1))));
      out.end_token = s + 2;
      if (out.minute > 59 || all_ascii_digits(w(s + 2))) return std::nullopt;
      if (auto m = marked(s + 1) ? std::nullopt : meridiem_at(s + 2, true)) {
        if (!hour12) return std::nullopt;
        join(s + 2, *m);
      } else if (out.hour <= 23 && has_time_context(s, s + 2)) {
        const bool padded = w(s).size() == 2 && w(s)[0] == '0';
        if (padded || out.hour == 0 || out.hour >= 13) out.meridiem = Meridiem::TwentyFourHour;
      } else {
        return std::nullopt;
      }
    } else if (lone_hour) {
      if (!hour12 || w(s)[0] == '0') return std::nullopt;
      if (auto m = meridiem_at(s + 1, has_time_context(s, s + 1))) {
        join(s + 1, *m);
      } else if (auto minutes = spoken_minutes(s + 1)) {
        auto after = marked(minutes->end - 1) ? std::nullopt : meridiem_at(minutes->end, true);
        if (!after) return std::nullopt;
        out.kind = "time.hour_minute";
        out.minute = minutes->value;
        join(minutes->end, *after);
      } else {
        return std::nullopt;
      }
    } else {
      if (!hour12) return std::nullopt;
      if (auto m = meridiem_at(s + 1, has_time_context(s, s + 1))) {
        join(s + 1, *m);
      } else if (!(bare_run || starts_range || (out.minute != 0 && run_digits_at_part_of_day(s)))) {
        return std::nullopt;
      }
    }
    if (time_refused(out.end_token)) return std::nullopt;
    return out;
  }

  // Run-together digits between a time cue and a part of the day ("at 730 in the morning",
  // "by 1115 tonight"): a count would not have both ("we sold 730 in the morning").
  bool run_digits_at_part_of_day(size_t s) const {
    if (s == 0 || !listed(kTimeCuesBefore, w(s - 1))) return false;
    const auto part = [](std::string_view x) { return x == "morning" || x == "afternoon" || x == "evening"; };
    if (w(s + 1) == "tonight") return true;
    if (w(s + 1) == "at" && w(s + 2) == "night") return !marked(s + 1);
    if (w(s + 1) == "this" && part(w(s + 2))) return !marked(s + 1);
    return w(s + 1) == "in" && w(s + 2) == "the" && part(w(s + 3)) && !marked(s + 1) && !marked(s + 2);
  }

  // Digits after "from" that a clock time follows past "until", "till" or "to" ("from 115
  // until 2:45", "from 1.15 till 2.45", "from 115 until two forty five"): the first time of
  // a range. The second must be a time by itself: a colon, or what the detectors take.
  bool range_before_clock(size_t s) const {
    if (s == 0 || w(s - 1) != "from" || marked(s - 1) || marked(s) || !has(s + 2) || marked(s + 1)) return false;
    const std::string_view link = w(s + 1);
    if (link != "until" && link != "till" && link != "to") return false;
    const std::optional<WrittenClock> next = written_clock(w(s + 2));
    const bool colon = next && next->separator == ':' && !next->glued_m && next->hour >= 1 && next->hour <= 12 &&
                       next->minute <= 59 && !time_refused(s + 3);
    return colon || written_clock_time(s + 2) || clock_time(s + 2);
  }

  // A time is not a time when a currency, unit or percent word follows it.
  bool time_refused(size_t e) const {
    if (!has(e)) return false;
    const std::string_view x = w(e);
    return major_currency_word(x) || !minor_currency_units(x).empty() ||
           (has(e + 1) && qualified_currency_word(x, w(e + 1))) || is_duration_unit(x) || is_measure_unit(x) ||
           x == "%" || x == "percent";
  }

  std::optional<SpanValue> number_value(const std::vector<std::string_view>& words) const {
    if (ordinal_to_cardinal_word(words.back())) {
      if (auto v = ordinal_value(words)) return OrdinalValue{*v};
      return std::nullopt;
    }
    auto point = std::find(words.begin(), words.end(), "point");
    if (point != words.end()) {
      DecimalValue d{0, {}};
      for (auto it = point + 1; it != words.end(); ++it) {
        auto digit = digit_word(*it);
        if (!digit) return std::nullopt;
        d.fraction += static_cast<char>('0' + *digit);
      }
      if (d.fraction.empty()) return std::nullopt;
      if (point != words.begin()) {
        auto integer = cardinal_value(std::span(words.data(), static_cast<size_t>(point - words.begin())));
        if (!integer) return std::nullopt;
        d.integer = *integer;
      }
      return d;
    }
    if (auto v = cardinal_value(words)) return IntegerValue{*v};
    if (auto y = year_value(words)) return YearValue{*y};
    return std::nullopt;
  }

  std::optional<DetectedSpan> number(size_t s) const {
    const size_t e = number_run_end(s);
    if (e == s) return std::nullopt;
    auto value = number_value(texts(s, e));
    if (!value) return std::nullopt;
    DetectedSpan out = span("", SpanClass::Cardinal, s, e);
    out.value = std::move(*value);
    if (!marked(e - 1) && has(e) && following_word(out, e)) return out;
    return by_value(std::move(out), s, e);
  }

  // A percent sign, currency, duration or measure unit after the number; fills `out`.
  bool following_word(DetectedSpan& out, size_t e) const {
    const std::string_view x = w(e);
    if (x == "%" || x == "percent") {
      out.kind = "percent";
      out.span_class = SpanClass::Percent;
      out.end_token = e + 1;
      return true;
    }
    if (!is_numeric(out.value)) return false;
    std::optional<Currency> currency;
    size_t last = e;
    if (!marked(e) && has(e + 1) && (currency = qualified_currency_word(x, w(e + 1)))) {
      last = e + 1;
    } else {
      currency = major_currency_word(x);
    }
    if (currency) {
      money(out, *currency, last);
      return true;
    }
    if (is_duration_unit(x)) {
      out.kind = "duration";
      out.span_class = SpanClass::Duration;
      out.unit_text = std::string(x);
      return true;
    }
    size_t unit_end = 0;
    if (!marked(e) && has(e + 1) &&
        (measure_unit_symbol(texts(e, e + 2)) || (is_dimension_prefix(x) && is_measure_unit(w(e + 1))))) {
      unit_end = e + 2;
    } else if (is_measure_unit(x)) {
      unit_end = e + 1;
    }
    if (unit_end == 0) return false;
    const std::vector<std::string_view> units = texts(e, unit_end);
    out.span_class = SpanClass::Measure;
    std::optional<UnitSymbol> symbol = p_.keep_unit_words ? std::nullopt : measure_unit_symbol(units);
    if (symbol) {
      out.kind = "measure.symbol";
      out.measure_symbol = symbol->symbol;
      out.unit_spacing = symbol->spaced;
      out.end_token = unit_end;
    } else {
      out.kind = "measure.words";
      std::string joined;
      for (std::string_view u : units) joined += (joined.empty() ? "" : " ") + std::string(u);
      out.unit_text = std::move(joined);
    }
    return true;
  }

  // Money ending with the currency word at `last`, with an optional minor amount after it.
  void money(DetectedSpan& out, Currency currency, size_t last) const {
    out.kind = "money";
    out.span_class = SpanClass::Money;
    out.currency = currency;
    out.end_token = last + 1;
    // A minor amount after a decimal amount would overwrite its fraction digits.
    if (marked(last) || currency == Currency::Yen || currency == Currency::Yuan ||
        !std::holds_alternative<IntegerValue>(out.value)) {
      return;
    }
    size_t j = last + 1;
    if (w(j) == "and") ++j;
    const size_t me = number_run_end(j);
    if (me == j) return;
    auto minor = cardinal_value(texts(j, me));
    if (!minor || *minor >= 100) return;
    if (has(me) && minor_currency_units(w(me)).contains(currency)) {
      out.end_token = me + 1;
    } else if (me - j <= 2 && !unit_follows(me)) {
      out.end_token = me;
    } else {
      return;
    }
    out.has_minor = true;
    out.minor = *minor;
  }

  std::optional<DetectedSpan> by_value(DetectedSpan out, size_t s, size_t e) const {
    const bool one_word = e == s + 1;
    if (std::holds_alternative<OrdinalValue>(out.value)) {
      out.span_class = SpanClass::Ordinal;
      if (!one_word) {
        out.kind = "ordinal.compound";
      } else if ((s > 0 && is_month_or_weekday(s - 1)) || (s > 1 && w(s - 1) == "the" && is_month_or_weekday(s - 2)) ||
                 (w(e) == "of" && has(e + 1) && month_number(w(e + 1)))) {
        out.kind = "ordinal.date_context";
      } else {
        return std::nullopt;
      }
    } else if (std::holds_alternative<YearValue>(out.value)) {
      out.kind = "year";
      out.span_class = SpanClass::Year;
    } else if (std::holds_alternative<DecimalValue>(out.value)) {
      out.kind = "decimal";
      out.span_class = SpanClass::Decimal;
    } else {
      const uint64_t v = std::get<IntegerValue>(out.value).value;
      if (!one_word) {
        out.kind = "cardinal.multiword";
      } else if (v >= 13) {
        out.kind = "cardinal.non_idiom_value";
      } else if (in_counting_sequence(s, e)) {
        out.kind = "cardinal.counting_sequence";
      } else if (s > 0 && is_numeric_head_noun(w(s - 1))) {
        out.kind = "cardinal.head_noun";
      } else {
        return std::nullopt;
      }
    }
    return out;
  }

  size_t number_run_end(size_t s) const {
    size_t i = s;
    bool after_point = false;
    while (has(i) && !t_[i].quoted && !t_[i].has_digit) {
      const std::string_view x = w(i);
      // After "point", "o" and "oh" are the digit zero ("point one two o five").
      const bool zero = after_point && (x == "o" || x == "oh");
      if (!(zero || num_word(x) || ordinal_to_cardinal_word(x) || x == "point" || (x == "and" && i > s))) break;
      after_point = after_point || x == "point";
      ++i;
      if (marked(i - 1)) break;
    }
    while (i > s && w(i - 1) == "and") --i;
    return i;
  }

  std::optional<size_t> domain_label_before_dot(size_t k) const {
    auto label_word = [&](size_t j) {
      return all_ascii_alnum(w(j)) && w(j) != "at" && w(j) != "dot" && w(j) != "slash";
    };
    if (!label_word(k)) return std::nullopt;
    if (w(k + 1) == "dot") return 1;
    // A cue word ("go to example dot com") introduces an address and is never part of it.
    if (!marked(k) && !listed(kEmailCues, w(k)) && label_word(k + 1) && !marked(k + 1) && w(k + 2) == "dot") {
      return 2;
    }
    return std::nullopt;
  }

  bool has_time_context(size_t s, size_t e) const {
    if (s > 0 && listed(kTimeCuesBefore, w(s - 1))) return true;
    for (size_t k = e; k < e + 3 && has(k); ++k) {
      if (listed(kTimeCuesAfter, w(k))) return true;
    }
    return false;
  }

  bool in_counting_sequence(size_t s, size_t e) const {
    if (e != s + 1) return false;
    size_t count = 0;
    for (size_t k = s; k > 0 && num_word(w(k - 1)) && t_[k - 1].comma_after; --k) ++count;
    for (size_t k = e; has(k) && num_word(w(k)) && t_[k - 1].comma_after; ++k) ++count;
    return count >= 2;
  }

  bool unit_follows(size_t k) const {
    if (!has(k) || (k > 0 && marked(k - 1))) return false;
    const std::string_view x = w(k);
    if (x == "%" || x == "percent" || major_currency_word(x) || is_duration_unit(x) || is_measure_unit(x)) {
      return true;
    }
    if (marked(k) || !has(k + 1)) return false;
    return qualified_currency_word(x, w(k + 1)) || measure_unit_symbol(texts(k, k + 2)) ||
           (is_dimension_prefix(x) && is_measure_unit(w(k + 1)));
  }

  const std::vector<Token>& t_;
  const LocalePolicy& p_;
  size_t n_;
};

}  // namespace

std::vector<DetectedSpan> detect(const std::vector<Token>& tokens, const LocalePolicy& policy) {
  return Detector(tokens, policy).run();
}

}  // namespace dravo::normalize
