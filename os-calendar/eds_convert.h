// Turns the desktop calendar service's iCalendar components into the bridge's plain
// records: one occurrence of an event with its organiser and attendees. Pure functions
// over libical objects; they run on the bridge's owner thread, and the unit tests feed
// them components parsed from text. Every text leaves as valid UTF-8 (U+FFFD for bad
// bytes), since calendar files come from outside.
//
// Include only from the bridge and its tests: it pulls in the libecal headers.
#pragma once

#include <libecal/libecal.h>

#include <optional>
#include <string>

#include "os-calendar/os_calendar.h"

namespace dravo::os_calendar::eds {

// A C string from the library as valid UTF-8; none for a null pointer.
std::optional<std::string> text(const char* s);

// `ms` as an iCalendar UTC time ("20250307T090500Z"), as time-range queries take it.
std::string ical_utc(uint64_t ms);

// Unix milliseconds of `t`; a floating time or an all-day date is read in `local`.
// Before 1970: 0.
uint64_t unix_ms(ICalTime* t, ICalTimezone* local);

// PARTSTAT and CUTYPE onto the bridge's codes (no CUTYPE: a person, as iCalendar says).
ParticipantStatus status_of(ICalParameterPartstat partstat);
ParticipantKind kind_of(std::optional<ICalParameterCutype> cutype);

// One ORGANIZER or ATTENDEE property. `user_address` (without "mailto:") marks the
// current user, compared without letter case; empty: nobody is.
OsParticipant participant(ICalProperty* prop, const std::string& user_address);

// One occurrence of `comp` from `start` to `end`, in the calendar `calendar_id`.
OsEvent occurrence(ICalComponent* comp, ICalTime* start, ICalTime* end, const std::string& calendar_id,
                   ICalTimezone* local, const std::string& user_address);

}  // namespace dravo::os_calendar::eds
