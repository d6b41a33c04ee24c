// The copy of a calendar event's invitation that a meeting keeps: made from the event
// when a meeting starts from it, stored on the meeting row (without the description),
// and read by the notes, the meeting detail, the invitation links and the export.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "core/calendar/event.h"
#include "core/meeting_records/records.h"

namespace dravo::meeting {

inline constexpr size_t kInviteMaxAttendees = 100;

// Never fails: a missing piece of the event gives an absent or empty field.
MeetingInvite invite_from(const calendar::CalendarEvent& event);
// The attendees' display names as the calendar gives them (never the user).
std::vector<std::string> people_names(const MeetingInvite& invite);
// The calendar's attendee line ("Attendees: ..."), empty when nobody is named.
std::string names(const MeetingInvite& invite);

}  // namespace dravo::meeting
