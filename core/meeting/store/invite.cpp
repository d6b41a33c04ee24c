/*
 * Copies a calendar event into the invite a meeting keeps, and turns that invite back into
 * calendar attendees when names are needed. The copy drops resources and caps the list; the name
 * functions go through one conversion, so the calendar code alone decides who is named.
 */
#include "core/meeting/store/invite.h"

#include "core/base/unicode.h"
#include "core/calendar/context.h"

namespace dravo::meeting {
namespace {

std::vector<calendar::Attendee> as_attendees(const MeetingInvite& invite) {
  std::vector<calendar::Attendee> out;
  out.reserve(invite.attendees.size());
  for (const InvitePerson& p : invite.attendees) {
    calendar::Attendee a;
    a.name = p.name;
    a.email = p.email;
    a.is_self = p.is_self;
    a.is_resource = false;
    // Cast by number here and back in invite_from: the two response enums must keep equal values,
    // or answers change silently.
    a.response = static_cast<calendar::AttendeeResponse>(p.response);
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace

MeetingInvite invite_from(const calendar::CalendarEvent& event) {
  MeetingInvite invite;
  invite.provider = event.provider;
  invite.event_id = event.event_id;
  invite.series_id = event.series_id;
  // Both sides keep times as unsigned Unix milliseconds, so no stored invite can
  // hold a time before 1970.
  invite.start_ms = event.start_ms;
  invite.end_ms = event.end_ms;
  invite.attendees_omitted = event.attendees_omitted;
  if (event.title) {
    // A title of only white space stays absent rather than becoming an empty string.
    const std::string_view t = unicode::trim_white_space(*event.title);
    if (!t.empty()) invite.title = std::string(t);
  }
  if (event.organizer)
    invite.organizer = Organizer{event.organizer->name, event.organizer->email, event.organizer->is_self};
  for (const calendar::Attendee& a : event.attendees) {
    if (a.is_resource) continue;
    // Tested after the resource skip, so rooms use up no places. The cut leaves attendees_omitted
    // as the event had it.
    if (invite.attendees.size() >= kInviteMaxAttendees) break;
    invite.attendees.push_back({a.name, a.email, a.is_self, static_cast<InviteResponse>(a.response)});
  }
  if (event.description) invite.description = calendar::context::invite_description(*event.description);
  return invite;
}

std::vector<std::string> people_names(const MeetingInvite& invite) {
  return calendar::context::people_names(as_attendees(invite));
}

std::string names(const MeetingInvite& invite) { return calendar::context::invite_names(as_attendees(invite)); }

}  // namespace dravo::meeting
