/*
 * Checks logging with no sink, the exact line and fields a capture records, and the escaping of
 * control characters.
 */
#include "core/base/log.h"

#include <gtest/gtest.h>

#include "core/base/log_capture.h"

namespace dravo::log {
namespace {

TEST(Log, EventsBeforeAnySinkGoNowhere) {
  // Clears the process-wide sink so the result does not depend on what ran earlier.
  set_sink(nullptr);
  EXPECT_FALSE(enabled(Level::Error, "dravo_core::x"));
  info("dravo_core::x", "dropped");  // must not crash
}

TEST(Log, CaptureKeepsMessageFieldsAndDebugForms) {
  ScopedCapture cap(Level::Info);
  info("dravo_core::config", "saved", {{"path", "/tmp/a \"b\""}, {"count", 3}, {"ok", true}});
  // Debug (4) is above the Info (3) limit, so the count below stays at one.
  debug("dravo_core::config", "not captured");
  ASSERT_EQ(cap->events().size(), 1u);
  EXPECT_EQ(cap->lines()[0], "INFO dravo_core::config: saved path=\"/tmp/a \\\"b\\\"\" count=3 ok=true");
  EXPECT_EQ(cap->events()[0].field("count"), "3");
  EXPECT_TRUE(cap->contains_message("saved"));
}

TEST(Log, QuoteDebugEscapesControlCharacters) { EXPECT_EQ(quote_debug("a\nb\t\x01"), "\"a\\nb\\t\\u{1}\""); }

}  // namespace
}  // namespace dravo::log
