/*
 * Compares formatted timestamps and whole log lines with exact expected strings. Time points are
 * built from fixed numbers, and render passes a constant timestamp and target to append_line, so
 * no result depends on the clock. A table covers the plain style, and a single line with a span
 * and a field covers the escape codes.
 */
#include "core/telemetry/log_line.h"

#include <vector>

#include <gtest/gtest.h>

namespace dravo::logging {
namespace {

using log::Field;
using log::Level;
using log::SpanRecord;

// system_clock counts from 1970-01-01 UTC, so 0 is the epoch itself.
std::chrono::system_clock::time_point at_micros(int64_t us) {
  return std::chrono::system_clock::time_point(std::chrono::microseconds(us));
}

constexpr int64_t k20250601T083005 = 1748766605;  // 2025-06-01T08:30:05Z

TEST(LogLine, TimestampIsUtcWithMicroseconds) {
  EXPECT_EQ(format_timestamp(at_micros(k20250601T083005 * 1'000'000 + 123456)), "2025-06-01T08:30:05.123456Z");
  // A zero fraction must still print six digits.
  EXPECT_EQ(format_timestamp(at_micros(0)), "1970-01-01T00:00:00.000000Z");
  // Nanoseconds beyond the microsecond are cut, not rounded into the next second.
  EXPECT_EQ(format_timestamp(std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'999'999'999))),
            "1970-01-01T00:00:01.999999Z");
}

struct LineCase {
  const char* name;
  Level level;
  const char* message;
  std::vector<Field> fields;
  std::vector<SpanRecord> spans;
  const char* plain;  // after "<timestamp> "
};

std::string render(const LineCase& c, LineStyle style) {
  log::Event e{c.level, "dravo_core::telemetry", c.message, c.fields, c.spans};
  std::string out;
  append_line(out, e, "2025-06-01T08:30:05.123456Z", style);
  return out;
}

TEST(LogLine, PlainLines) {
  // In the bridged case hidden fields stand on both sides of k, so a stray separator would show
  // up. The escape case expects ESC and carriage return to be written out, while the line feed and
  // tab stay raw.
  const std::vector<LineCase> cases = {
      {"message only", Level::Info, "started", {}, {}, " INFO dravo_core::telemetry: started\n"},
      {"fields in debug form",
       Level::Warn,
       "saved",
       {{"path", "/tmp/a \"b\""}, {"n", 3}},
       {},
       " WARN dravo_core::telemetry: saved path=\"/tmp/a \\\"b\\\"\" n=3\n"},
      {"levels padded to five", Level::Error, "x", {}, {}, "ERROR dravo_core::telemetry: x\n"},
      {"debug", Level::Debug, "x", {}, {}, "DEBUG dravo_core::telemetry: x\n"},
      {"trace", Level::Trace, "x", {}, {}, "TRACE dravo_core::telemetry: x\n"},
      {"spans outermost first",
       Level::Info,
       "m",
       {},
       {{"outer", " a=1 b=\"x\""}, {"inner", ""}},
       " INFO outer{a=1 b=\"x\"}:inner: dravo_core::telemetry: m\n"},
      {"bridged origin fields hidden",
       Level::Info,
       "m",
       {{"log.target", "lib"}, {"k", true}, {"log.line", 7}},
       {},
       " INFO dravo_core::telemetry: m k=true\n"},
      {"no message", Level::Info, "", {{"k", 1}}, {}, " INFO dravo_core::telemetry: k=1\n"},
      {"escape codes in a message are written out",
       Level::Info,
       "a\x1b[31mred\r\n\tok",
       {},
       {},
       " INFO dravo_core::telemetry: a\\u{1b}[31mred\\u{d}\n\tok\n"},
  };
  for (const LineCase& c : cases) {
    // The timestamp is added here, so the table's strings start at the level; the name tells which
    // case failed.
    EXPECT_EQ(render(c, LineStyle::Plain), std::string("2025-06-01T08:30:05.123456Z ") + c.plain) << c.name;
  }
}

TEST(LogLine, AnsiLineStylesEachPart) {
  // The name and the expected text are left empty because render doesn't read them. The expected
  // line below shows that the level's padding space lies inside the colour, that each brace has
  // its own reset, and that the message and values carry no codes.
  LineCase c{"", Level::Warn, "saved", {{"n", 3}}, {{"outer", " a=1"}}, ""};
  EXPECT_EQ(render(c, LineStyle::Ansi),
            "\x1b[2m2025-06-01T08:30:05.123456Z\x1b[0m "
            "\x1b[33m WARN\x1b[0m "
            "\x1b[1mouter\x1b[0m\x1b[1m{\x1b[0ma=1\x1b[1m}\x1b[0m\x1b[2m:\x1b[0m "
            "\x1b[2mdravo_core::telemetry:\x1b[0m "
            "saved \x1b[3mn\x1b[0m\x1b[2m=\x1b[0m3\n");
}

}  // namespace
}  // namespace dravo::logging
