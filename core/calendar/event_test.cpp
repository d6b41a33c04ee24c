/*
 * Checks the calendar model's free functions, prompt key ordering and error rendering by direct
 * calls, with no fixture or shared state between the tests.
 */
#include "core/calendar/event.h"

#include <gtest/gtest.h>

namespace dravo::calendar {
namespace {

TEST(NormalizeEmail, TrimsAndLowerCases) {
  EXPECT_EQ(normalize_email("  Ann.Lee@Example.COM \t"), "ann.lee@example.com");
  // U+00A0 and U+2003 are not ASCII white space and É takes two UTF-8 bytes, so a byte-wise trim
  // or lower-casing would fail here.
  EXPECT_EQ(normalize_email("\u00A0ÉLODIE@EXAMPLE.FR\u2003"), "élodie@example.fr");
  EXPECT_EQ(normalize_email(""), std::nullopt);
  EXPECT_EQ(normalize_email(" \t\u3000 "), std::nullopt);
}

TEST(PromptKeyTest, AllFieldsMatterAndOrderIsProviderIdStart) {
  CalendarEvent e;
  e.event_id = "ev";
  e.start_ms = 1000;
  PromptKey k = prompt_key(e);
  e.start_ms = 2000;  // the occurrence moved
  EXPECT_NE(k, prompt_key(e));
  EXPECT_LT(k, prompt_key(e));
  EXPECT_LT((PromptKey{CalendarProvider::Google, "z", 9}), (PromptKey{CalendarProvider::Microsoft, "a", 0}));
  // "ab" is a prefix of "abc" and sorts first although its start, 9, is larger: the start decides
  // only between equal providers and ids.
  EXPECT_LT((PromptKey{CalendarProvider::Google, "ab", 9}), (PromptKey{CalendarProvider::Google, "abc", 0}));
  // Byte order: a byte above 0x7F sorts after ASCII.
  EXPECT_LT((PromptKey{CalendarProvider::Google, "z", 0}), (PromptKey{CalendarProvider::Google, "\xC3\xA9", 0}));
}

TEST(SourceErrorTest, DiagnosticRenderingHidesCalendarIds) {
  EXPECT_EQ(SourceError::calendar_removed("secret@group.calendar").to_string(), "CalendarRemoved { .. }");
  // Two different ids must give the same text, so nothing of the id, not even its length, shows.
  EXPECT_EQ(SourceError::calendar_removed("other").to_string(),
            SourceError::calendar_removed("secret@group.calendar").to_string());
  EXPECT_EQ(SourceError::auth().to_string(), "Auth");
  EXPECT_EQ(SourceError::offline().to_string(), "Offline { retry_after: None }");
  EXPECT_EQ(SourceError::offline(std::chrono::seconds(30)).to_string(), "Offline { retry_after: Some(30s) }");
}

TEST(AttendeeResponseTest, StoredWords) {
  for (auto r : {AttendeeResponse::Accepted, AttendeeResponse::Tentative, AttendeeResponse::Declined,
                 AttendeeResponse::NeedsAction})
    EXPECT_EQ(attendee_response_from(to_string(r)), r);
  EXPECT_EQ(to_string(AttendeeResponse::NeedsAction), "needs_action");
  // Google's own spelling is not a stored word; the match is exact.
  EXPECT_EQ(attendee_response_from("needsAction"), std::nullopt);
}

}  // namespace
}  // namespace dravo::calendar
