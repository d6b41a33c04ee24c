/*
 * Feeds small VEVENT texts through the real libical parser and checks the records that come out.
 * Most tests go through convert(), which wraps the given property lines in a component, takes the
 * times from that component and calls occurrence() with UTC as the local zone. The bad-bytes test
 * calls occurrence() itself, since it has to alter the component after parsing.
 */
#include "os-calendar/eds_convert.h"

#include <gtest/gtest.h>

#include <memory>

namespace dravo::os_calendar::eds {
namespace {

// Lets unique_ptr drop the GObject reference; unique_ptr skips the deleter for null, so a failed
// parse needs no special case.
struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using Component = std::unique_ptr<ICalComponent, Unref>;

// Each property in `lines` must end with its own CRLF, because END:VEVENT is appended directly
// after it.
Component vevent(const std::string& lines) {
  const std::string ics = "BEGIN:VEVENT\r\nUID:series-1\r\n" + lines + "END:VEVENT\r\n";
  return Component(i_cal_component_new_from_string(ics.c_str()));
}

OsEvent convert(const std::string& lines, const std::string& user = "") {
  Component c = vevent(lines);
  // EXPECT rather than ASSERT, since ASSERT returns without a value and this function returns an
  // event.
  EXPECT_TRUE(c);
  ICalTimezone* utc = i_cal_timezone_get_utc_timezone();
  ICalTime* start = i_cal_component_get_dtstart(c.get());
  ICalTime* end = i_cal_component_get_dtend(c.get());
  OsEvent e = occurrence(c.get(), start, end, "cal-1", utc, user);
  if (start) g_object_unref(start);
  if (end) g_object_unref(end);
  return e;
}

// The rows also cover what is left out: DELEGATED comes without a CUTYPE and must give a person,
// and the last row has no PARTSTAT and must give NeedsAction.
TEST(EdsConvert, AttendeesMapOntoTheBridgeCodes) {
  struct Case {
    std::string params;
    ParticipantStatus status;
    ParticipantKind kind;
  } cases[] = {
      {";PARTSTAT=TENTATIVE;CUTYPE=ROOM", ParticipantStatus::Tentative, ParticipantKind::Room},
      {";PARTSTAT=DELEGATED", ParticipantStatus::NeedsAction, ParticipantKind::Person},
      {";PARTSTAT=ACCEPTED;CUTYPE=INDIVIDUAL", ParticipantStatus::Accepted, ParticipantKind::Person},
      {";PARTSTAT=DECLINED;CUTYPE=RESOURCE", ParticipantStatus::Declined, ParticipantKind::Resource},
      {";PARTSTAT=IN-PROCESS;CUTYPE=GROUP", ParticipantStatus::NeedsAction, ParticipantKind::Group},
      {";CUTYPE=UNKNOWN", ParticipantStatus::NeedsAction, ParticipantKind::Unknown},
  };
  for (const auto& c : cases) {
    OsEvent e = convert("DTSTART:20270115T100000Z\r\nDTEND:20270115T103000Z\r\nATTENDEE;CN=Talia Vance" + c.params +
                        ":mailto:talia@example.org\r\n");
    // Stops the test here on a wrong count, because the checks below index the first attendee.
    ASSERT_EQ(e.attendees.size(), 1u) << c.params;
    EXPECT_EQ(e.attendees[0].status, c.status) << c.params;
    EXPECT_EQ(e.attendees[0].kind, c.kind) << c.params;
    EXPECT_EQ(e.attendees[0].name, "Talia Vance");
    EXPECT_EQ(e.attendees[0].url, "mailto:talia@example.org");
  }
}

// The attendee's address differs from the user's in letter case and in its uppercase MAILTO
// prefix, so a match proves that both are ignored.
TEST(EdsConvert, TheEventsFieldsAndTheCurrentUser) {
  OsEvent e = convert(
      "SUMMARY:Weekly sync\r\nDESCRIPTION:Agenda\r\nSTATUS:CANCELLED\r\n"
      "DTSTART:20270115T100000Z\r\nDTEND:20270115T103000Z\r\n"
      "ORGANIZER;CN=Omar Reyes:mailto:omar@example.org\r\n"
      "ATTENDEE;PARTSTAT=ACCEPTED:MAILTO:Me@Example.org\r\n",
      "me@example.org");
  EXPECT_EQ(e.calendar_id, "cal-1");
  EXPECT_EQ(e.event_id, "series-1");
  EXPECT_EQ(e.title, "Weekly sync");
  EXPECT_EQ(e.notes, "Agenda");
  // Midnight of 15 January 2027 is 1799971200000; ten hours add 36000000, and the end lies 1800000
  // (30 minutes) later.
  EXPECT_EQ(e.start_ms, 1'800'007'200'000u);
  EXPECT_EQ(e.end_ms, 1'800'009'000'000u);
  EXPECT_TRUE(e.cancelled);
  EXPECT_FALSE(e.recurring);
  EXPECT_FALSE(e.all_day);
  ASSERT_TRUE(e.organizer);
  EXPECT_EQ(e.organizer->name, "Omar Reyes");
  EXPECT_FALSE(e.organizer->is_current_user);
  ASSERT_EQ(e.attendees.size(), 1u);
  EXPECT_TRUE(e.attendees[0].is_current_user);
  EXPECT_EQ(e.attendees[0].name, std::nullopt);
}

TEST(EdsConvert, EdgeCases) {
  // SUMMARY is present but empty and DESCRIPTION is absent; both must come out as no value.
  OsEvent untitled = convert("SUMMARY:\r\nDTSTART:19600101T000000Z\r\nDTEND:19600101T010000Z\r\n");
  EXPECT_EQ(untitled.title, std::nullopt);
  EXPECT_EQ(untitled.notes, std::nullopt);
  EXPECT_EQ(untitled.start_ms, 0u);  // before 1970
  EXPECT_FALSE(untitled.organizer);

  OsEvent series = convert("RRULE:FREQ=WEEKLY\r\nDTSTART:20270115T100000Z\r\nDTEND:20270115T103000Z\r\n");
  EXPECT_TRUE(series.recurring);
  // Has no RRULE, so only the RECURRENCE-ID can mark it as recurring.
  OsEvent moved = convert("RECURRENCE-ID:20270122T100000Z\r\nDTSTART:20270122T140000Z\r\nDTEND:20270122T143000Z\r\n");
  EXPECT_TRUE(moved.recurring);

  // An all-day date is read in the local zone given (UTC here).
  OsEvent day = convert("DTSTART;VALUE=DATE:20270115\r\nDTEND;VALUE=DATE:20270116\r\n");
  EXPECT_TRUE(day.all_day);
  EXPECT_EQ(day.start_ms, 1'799'971'200'000u);
  // DTEND of an all-day event is the day after the last one, so a single day spans 24 hours.
  EXPECT_EQ(day.end_ms - day.start_ms, 86'400'000u);
}

TEST(EdsConvert, BadBytesBecomeTheReplacementCharacter) {
  // Each bad byte gets its own U+FFFD, which is ef bf bd in UTF-8, so two bad bytes become six.
  EXPECT_EQ(text("Plan\xff\xfe review"), "Plan\xef\xbf\xbd\xef\xbf\xbd review");
  EXPECT_EQ(text(nullptr), std::nullopt);
  Component c = vevent("SUMMARY:ok\r\nDTSTART:20270115T100000Z\r\n");
  ASSERT_TRUE(c);
  // Set on the parsed component, so the bytes reach occurrence() without passing through the
  // parser.
  i_cal_component_set_summary(c.get(), "Caf\xe9");  // Latin-1 bytes from a foreign file
  ICalTime* start = i_cal_component_get_dtstart(c.get());
  OsEvent e = occurrence(c.get(), start, start, "cal-1", i_cal_timezone_get_utc_timezone(), "");
  g_object_unref(start);
  EXPECT_EQ(e.title, "Caf\xef\xbf\xbd");
}

}  // namespace
}  // namespace dravo::os_calendar::eds
