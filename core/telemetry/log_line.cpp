/*
 * Builds a log line by appending its parts to the caller's string in a fixed order: time, level,
 * spans, target, message, fields. Painter adds escape codes around a part only in Ansi style, so
 * both styles carry the same text. The timestamp is passed in ready-made, which lets one reading
 * of the clock serve several renderings.
 */
#include "core/telemetry/log_line.h"

#include <fmt/format.h>

namespace dravo::logging {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kItalic = "\x1b[3m";

// Each text is five characters wide, so whatever follows the level starts in the same column.
std::string_view padded_level(log::Level level) {
  switch (level) {
    case log::Level::Error: return "ERROR";
    case log::Level::Warn: return " WARN";
    case log::Level::Info: return " INFO";
    case log::Level::Debug: return "DEBUG";
    case log::Level::Trace: return "TRACE";
  }
  return " INFO";
}

std::string_view level_colour(log::Level level) {
  switch (level) {
    case log::Level::Error: return "\x1b[31m";
    case log::Level::Warn: return "\x1b[33m";
    case log::Level::Info: return "\x1b[32m";
    case log::Level::Debug: return "\x1b[34m";
    case log::Level::Trace: return "\x1b[35m";
  }
  return "";
}

// Writes `text` wrapped in `code` ... reset when styled, bare otherwise.
struct Painter {
  std::string& out;
  bool ansi;
  // `more` goes inside the same styled stretch, so a target and its colon share one code and one
  // reset.
  void paint(std::string_view code, std::string_view text, std::string_view more = {}) {
    if (ansi) out.append(code);
    out.append(text);
    out.append(more);
    if (ansi) out.append(kReset);
  }
};

// The parameter must be unsigned: bytes from 0x80 up, as in UTF-8 text, would be negative in a
// signed char and count as below 0x20.
bool is_hidden_control(unsigned char c) { return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f; }

// The message is text from anywhere (forwarded library messages among them): control
// characters such as ESC are written as \u{1b}, so no message can put escape codes
// into the file or restyle the terminal. Line feeds and tabs stay as they are.
void append_message(std::string& out, std::string_view message) {
  // Text between control characters is copied in whole runs. For "a", ESC, "[31m" the loop copies
  // "a" at i = 1, writes the escape and sets start to 2; the tail follows after the loop.
  size_t start = 0;
  for (size_t i = 0; i < message.size(); ++i) {
    auto c = static_cast<unsigned char>(message[i]);
    if (!is_hidden_control(c)) continue;
    out.append(message.substr(start, i - start));
    out += fmt::format("\\u{{{:x}}}", c);
    start = i + 1;
  }
  out.append(message.substr(start));
}

}  // namespace

std::string format_timestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor goes towards the earlier time even before 1970, so us - day is never negative: one
  // nanosecond before the epoch gives 23:59:59.999999 of the previous day.
  auto us = floor<microseconds>(t);
  auto day = floor<days>(us);
  year_month_day date{day};
  hh_mm_ss<microseconds> time{us - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

void append_line(std::string& out, const log::Event& event, std::string_view timestamp, LineStyle style) {
  Painter p{out, style == LineStyle::Ansi};
  p.paint(kDim, timestamp);
  out += ' ';
  p.paint(level_colour(event.level), padded_level(event.level));
  out += ' ';

  for (const log::SpanRecord& span : event.spans) {
    p.paint(kBold, span.name);
    std::string_view fields = span.fields;
    if (fields.starts_with(' ')) fields.remove_prefix(1);
    if (!fields.empty()) {
      p.paint(kBold, "{");
      out.append(fields);
      p.paint(kBold, "}");
    }
    p.paint(kDim, ":");
  }
  if (!event.spans.empty()) out += ' ';

  p.paint(kDim, event.target, ":");
  out += ' ';

  append_message(out, event.message);
  // Without a message the first printed field follows the target's space directly. Skipped "log."
  // fields leave `first` alone, so they cause no extra space.
  bool first = event.message.empty();
  for (const log::Field& f : event.fields) {
    if (f.name.starts_with("log.")) continue;
    if (!first) out += ' ';
    first = false;
    p.paint(kItalic, f.name);
    p.paint(kDim, "=");
    out.append(f.value.text());
  }
  out += '\n';
}

}  // namespace dravo::logging
