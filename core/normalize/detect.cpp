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
  // the recogniser spells one out in letters ("a m", "p m") or drops the weak "a" of "a m"
  // and leaves a lone "m" ("nine forty five M"): taken as a morning only when `lone_m` says
  // the words before are a time without it (minutes, "o'clock" or a time cue). Letters are
  // a meridiem only right after the time, with no mark between.
  struct MeridiemAt {
    Meridiem value;
    size_t tokens;
    bool written;  // one written word, as opposed to letters
  };
  std::optional<MeridiemAt> meridiem_at(size_t k, bool lone_m) const {
    if (!has(k)) return std::nullopt;
    if (auto m = meridiem(w(k))) return MeridiemAt{*m, 1, true};
    if (k > 0 && marked(k - 1)) return std::nullopt;
    if ((w(k) == "a" || w(k) == "p") && !marked(k) && w(k + 1) == "m") {
      return MeridiemAt{w(k) == "a" ? Meridiem::Am : Meridiem::Pm, 2, false};
    }
    if (lone_m && w(k) == "m") return MeridiemAt{Meridiem::Am, 1, false};
    return std::nullopt;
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

  // The hour of a relative time: one to twelve.
  std::optional<uint32_t> relative_hour(size_t k) const {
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
    if ((w(s) == "o" || w(s) == "oh" || w(s) == "zero") && has(s + 1)) {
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
      const size_t m_at = h_at + 1;
      auto mw = num_word(next);
      if (!mw || !(mw->is(K::Tens) || mw->is(K::Teen))) return std::nullopt;
      uint64_t minutes = mw->value;
      size_t end = m_at + 1;
      if (mw->is(K::Tens)) {
        auto u = num_word(w(end));
        if (u && u->is_unit_1_9()) {
          if (t_[m_at].break_after) return std::nullopt;
          minutes += u->value;
          ++end;
        }
      }
      if (minutes > 59) return std::nullopt;
      out = span(padded ? "time.zero_padded" : "time.hour_minute", SpanClass::Time, s, end);
      out.minute = static_cast<uint32_t>(minutes);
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

  // A clock time the recogniser wrote in digits but split ("3 30 p.m.", "at 14 30") or ran
  // together ("745 am"). The span covers the digits only: a written meridiem stays as it was
  // written. One spelt out in letters ("3 30 a m", "at 9 a m", "at 1 M") joins the span and
  // is written as the time's own meridiem, like that of a spoken time; such a meridiem also
  // makes a lone hour 1-12 a time. Split digits need a meridiem (hour 1-12) or, like spoken
  // times, a time cue (hour 0-23); run-together digits are a time only before a meridiem.
  // Digits next to further digit tokens (a number read out in groups) are left alone.
  std::optional<DetectedSpan> written_clock_time(size_t s) const {
    auto number = [&](size_t k) {
      uint32_t v = 0;
      for (char c : w(k)) v = v * 10 + static_cast<uint32_t>(c - '0');
      return v;
    };
    const std::string_view x = w(s);
    if (!all_ascii_digits(x) || x.size() > 4 || marked(s) || (s > 0 && all_ascii_digits(w(s - 1)))) {
      return std::nullopt;
    }
    // The meridiem after the digits up to token k, unless a mark parts them.
    auto meridiem_after = [&](size_t k, bool lone_m) -> std::optional<MeridiemAt> {
      if (marked(k - 1)) return std::nullopt;
      return meridiem_at(k, lone_m);
    };
    // A spelt meridiem joins the span (from token k) and gives the time its meridiem.
    auto spelt = [&](DetectedSpan& out, size_t k, const MeridiemAt& m) {
      out.meridiem = m.value;
      out.end_token = k + m.tokens;
      return k + m.tokens;
    };
    DetectedSpan out;
    size_t after = 0;  // the token after the time, its meridiem included
    if (x.size() <= 2 && w(s + 1).size() == 2 && all_ascii_digits(w(s + 1))) {
      out = span("time.split_digits", SpanClass::Time, s, s + 2);
      out.hour = number(s);
      out.minute = number(s + 1);
      if (all_ascii_digits(w(s + 2))) return std::nullopt;
      if (auto m = meridiem_after(s + 2, true)) {
        if (out.hour < 1 || out.hour > 12) return std::nullopt;
        out.meridiem = Meridiem::None;
        after = m->written ? s + 3 : spelt(out, s + 2, *m);
      } else if (out.hour <= 23 && has_time_context(s, s + 2)) {
        const bool padded = x.size() == 2 && x[0] == '0';
        out.meridiem = padded || out.hour == 0 || out.hour >= 13 ? Meridiem::TwentyFourHour : Meridiem::None;
        after = s + 2;
      } else {
        return std::nullopt;
      }
    } else if (x.size() >= 3 && (meridiem(w(s + 1)) || (!marked(s) && run_digits_at_part_of_day(s)))) {
      out = span("time.run_digits", SpanClass::Time, s, s + 1);
      out.hour = number(s) / 100;
      out.minute = number(s) % 100;
      if (out.hour < 1 || out.hour > 12) return std::nullopt;
      if (!meridiem(w(s + 1)) && out.minute == 0) return std::nullopt;
      out.meridiem = Meridiem::None;
      after = s + 2;
    } else if (x.size() >= 3) {
      auto m = meridiem_after(s + 1, has_time_context(s, s + 1));
      if (!m || m->written) return std::nullopt;
      out = span("time.run_digits", SpanClass::Time, s, s + 1);
      out.hour = number(s) / 100;
      out.minute = number(s) % 100;
      if (out.hour < 1 || out.hour > 12) return std::nullopt;
      after = spelt(out, s + 1, *m);
    } else {
      auto m = meridiem_after(s + 1, has_time_context(s, s + 1));
      if (!m || m->written || x[0] == '0') return std::nullopt;
      out = span("time.hour_meridiem", SpanClass::Time, s, s + 1);
      out.hour = number(s);
      if (out.hour < 1 || out.hour > 12) return std::nullopt;
      after = spelt(out, s + 1, *m);
    }
    if (out.minute > 59 || time_refused(after)) return std::nullopt;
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
