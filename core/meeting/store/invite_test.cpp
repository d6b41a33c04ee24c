/*
 * Checks the invite made from a calendar event, then the names drawn from it and its trip through
 * the meeting row codec. Most cases start from one sample event holding the user, a room and a
 * guest, so a single fixture exercises the self and resource rules together.
 */
#include "core/meeting/store/invite.h"

#include <gtest/gtest.h>

#include "core/calendar/context.h"
#include "core/meeting/store/row_codec.h"

namespace dravo::meeting {
namespace {

calendar::Attendee person(std::string name, bool self = false, bool room = false) {
  calendar::Attendee a;
  a.name = std::move(name);
  // Reads the name just set, so the assignment above must come first.
  a.email = *a.name + "@example.com";
  a.is_self = self;
  a.is_resource = room;
  a.response = calendar::AttendeeResponse::Tentative;
  return a;
}

calendar::CalendarEvent event() {
  calendar::CalendarEvent e;
  e.provider = CalendarProvider::Microsoft;
  e.event_id = "ev-1";
  e.series_id = " series ";
  e.title = "  Roadmap review \n";
  // The passcode line is here so that FromAnEvent can check it is gone from the kept description.
  e.description = "Agenda: the roadmap\nMeeting ID: 123 456 789\nPasscode: abc";
  e.start_ms = 1'700'000'000'000;
  e.end_ms = 1'700'000'360'000;
  e.organizer = calendar::Organizer{"Ana", "ana@example.com", false};
  e.attendees = {person("Me", true), person("Room 4", false, true), person("Bo")};
  e.attendees_omitted = true;
  return e;
}

TEST(MeetingInvite, FromAnEvent) {
  const MeetingInvite i = invite_from(event());
  EXPECT_EQ(i.provider, CalendarProvider::Microsoft);
  EXPECT_EQ(i.event_id, "ev-1");
  EXPECT_EQ(i.series_id, " series ");  // not trimmed
  EXPECT_EQ(i.title, "Roadmap review");
  EXPECT_EQ(i.start_ms, 1'700'000'000'000u);
  EXPECT_EQ(i.end_ms, 1'700'000'360'000u);
  ASSERT_TRUE(i.organizer);
  EXPECT_EQ(i.organizer->name, "Ana");
  ASSERT_EQ(i.attendees.size(), 2u);  // the room is left out
  EXPECT_EQ(i.attendees[0].name, "Me");
  EXPECT_TRUE(i.attendees[0].is_self);
  EXPECT_EQ(i.attendees[1].response, InviteResponse::Tentative);
  EXPECT_TRUE(i.attendees_omitted);
  // This expectation calls the same function as the code under test; the Passcode check below is
  // what pins the content.
  EXPECT_EQ(i.description, calendar::context::invite_description(*event().description));
  EXPECT_EQ(i.description.find("Passcode"), std::string::npos);
}

TEST(MeetingInvite, BlankTitleAndMissingPieces) {
  calendar::CalendarEvent e;
  e.title = " \t ";
  const MeetingInvite i = invite_from(e);
  EXPECT_FALSE(i.title);
  EXPECT_FALSE(i.organizer);
  EXPECT_EQ(i.description, "");
  EXPECT_EQ(names(i), "");
  EXPECT_TRUE(people_names(i).empty());
}

TEST(MeetingInvite, KeepsTheFirstHundredPeopleAndTheOmittedFlag) {
  calendar::CalendarEvent e;
  // Every fifteenth entry is a room: 10 of 150, leaving 140 people, 40 over the cap. Up to P107
  // there are 108 entries less 8 rooms, exactly 100.
  for (int n = 0; n < 150; ++n) e.attendees.push_back(person("P" + std::to_string(n), false, n % 15 == 0));
  const MeetingInvite i = invite_from(e);
  ASSERT_EQ(i.attendees.size(), 100u);
  EXPECT_EQ(i.attendees.front().name, "P1");
  EXPECT_EQ(i.attendees.back().name, "P107");  // 8 rooms among P0..P107
  EXPECT_FALSE(i.attendees_omitted);
}

TEST(MeetingInvite, NamesLeaveOutTheUser) {
  const MeetingInvite i = invite_from(event());
  // "Room 4" went when the invite was made and "Me" goes here as the user, which leaves Bo.
  EXPECT_EQ(people_names(i), std::vector<std::string>{"Bo"});
  EXPECT_EQ(names(i), "Attendees: Bo");
}

TEST(MeetingInvite, StoredAndReadBackLosesOnlyTheDescription) {
  MeetingRecord row;
  row.id = "01HZZZZZZZZZZZZZZZZZZZZZZZ";
  row.invite = invite_from(event());
  // Without a description to lose, the comparison at the end would not show that the row leaves it
  // out.
  ASSERT_FALSE(row.invite->description.empty());
  auto bytes = encode_row(row);
  ASSERT_TRUE(bytes);
  auto back = decode_meeting_row(*bytes);
  ASSERT_TRUE(back) << back.error().to_string();
  MeetingInvite expected = *row.invite;
  expected.description.clear();
  EXPECT_EQ(back->invite, expected);
}

}  // namespace
}  // namespace dravo::meeting
