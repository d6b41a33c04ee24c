/*
 * Builds event and participant records from libical objects, with occurrence() at the top: it
 * reads the component, sends its strings through text() and its times through unix_ms(), and hands
 * the organizer and each attendee to participant(). libical and libecal are reached through api(),
 * so load() has to have succeeded before a component is converted. Callers keep ownership of what
 * they pass in, while properties and parameters fetched here are released here.
 */
#include "os-calendar/eds_convert.h"

#include <strings.h>

#include "core/base/unicode.h"
#include "os-calendar/eds_library.h"

namespace dravo::os_calendar::eds {

// Works in whole seconds, so the millisecond remainder is dropped: 1799971200999 gives
// 20270115T000000Z.
std::string ical_utc(uint64_t ms) {
  GDateTime* t = g_date_time_new_from_unix_utc(static_cast<gint64>(ms / 1000));
  gchar* s = g_date_time_format(t, "%Y%m%dT%H%M%SZ");
  std::string out = s;
  g_free(s);
  g_date_time_unref(t);
  return out;
}

std::optional<std::string> text(const char* s) {
  if (!s) return std::nullopt;
  return unicode::from_utf8_lossy(s);
}

// An all-day date takes `local` even if it carries a zone. Negative seconds are cut to 0 before
// the cast, which would otherwise wrap them to a huge unsigned value; a null time also gives 0.
uint64_t unix_ms(ICalTime* t, ICalTimezone* local) {
  if (!t) return 0;
  ICalTimezone* zone = api().i_cal_time_get_timezone(t);
  if (api().i_cal_time_is_date(t) || !zone) zone = local;
  const time_t secs = api().i_cal_time_as_timet_with_zone(t, zone);
  return secs <= 0 ? 0 : static_cast<uint64_t>(secs) * 1000;
}

// Answers without a code of their own, such as DELEGATED or IN-PROCESS, count as not yet answered.
ParticipantStatus status_of(ICalParameterPartstat partstat) {
  switch (partstat) {
    case I_CAL_PARTSTAT_ACCEPTED: return ParticipantStatus::Accepted;
    case I_CAL_PARTSTAT_TENTATIVE: return ParticipantStatus::Tentative;
    case I_CAL_PARTSTAT_DECLINED: return ParticipantStatus::Declined;
    default: return ParticipantStatus::NeedsAction;
  }
}

// Absent and unrecognised differ: no value means a person, while a value outside the listed ones
// gives Unknown.
ParticipantKind kind_of(std::optional<ICalParameterCutype> cutype) {
  if (!cutype) return ParticipantKind::Person;
  switch (*cutype) {
    case I_CAL_CUTYPE_INDIVIDUAL: return ParticipantKind::Person;
    case I_CAL_CUTYPE_ROOM: return ParticipantKind::Room;
    case I_CAL_CUTYPE_RESOURCE: return ParticipantKind::Resource;
    case I_CAL_CUTYPE_GROUP: return ParticipantKind::Group;
    default: return ParticipantKind::Unknown;
  }
}

namespace {

// The first parameter of `kind` on `prop`; owned by the caller.
ICalParameter* first_param(ICalProperty* prop, ICalParameterKind kind) {
  return api().i_cal_property_get_first_parameter(prop, kind);
}

std::string without_mailto(const std::string& address) {
  if (address.size() >= 7 && strncasecmp(address.c_str(), "mailto:", 7) == 0) return address.substr(7);
  return address;
}

}  // namespace

OsParticipant participant(ICalProperty* prop, const std::string& user_address) {
  OsParticipant p;
  // Organizer and attendee addresses have separate getters, so the property's type picks which one
  // is called.
  const bool organizer = api().i_cal_property_isa(prop) == I_CAL_ORGANIZER_PROPERTY;
  p.url = text(organizer ? api().i_cal_property_get_organizer(prop) : api().i_cal_property_get_attendee(prop));
  if (p.url && p.url->empty()) p.url.reset();
  if (ICalParameter* cn = first_param(prop, I_CAL_CN_PARAMETER)) {
    p.name = text(api().i_cal_parameter_get_cn(cn));
    g_object_unref(cn);
  }
  p.status = ParticipantStatus::NeedsAction;
  if (ICalParameter* ps = first_param(prop, I_CAL_PARTSTAT_PARAMETER)) {
    p.status = status_of(api().i_cal_parameter_get_partstat(ps));
    g_object_unref(ps);
  }
  // Stays empty when the property has no CUTYPE, which lets kind_of() tell that from an unknown
  // value.
  std::optional<ICalParameterCutype> cutype;
  if (ICalParameter* cu = first_param(prop, I_CAL_CUTYPE_PARAMETER)) {
    cutype = api().i_cal_parameter_get_cutype(cu);
    g_object_unref(cu);
  }
  p.kind = kind_of(cutype);
  // Both sides lose the prefix for the comparison only; p.url keeps it.
  if (p.url && !user_address.empty())
    p.is_current_user = strcasecmp(without_mailto(*p.url).c_str(), without_mailto(user_address).c_str()) == 0;
  return p;
}

// The times come separately from `comp` because a series component holds only its first start,
// while each repeat has its own.
OsEvent occurrence(ICalComponent* comp, ICalTime* start, ICalTime* end, const std::string& calendar_id,
                   ICalTimezone* local, const std::string& user_address) {
  OsEvent e;
  e.calendar_id = calendar_id;
  e.event_id = text(api().i_cal_component_get_uid(comp)).value_or("");
  e.title = text(api().i_cal_component_get_summary(comp));
  if (e.title && e.title->empty()) e.title.reset();
  e.notes = text(api().i_cal_component_get_description(comp));
  e.start_ms = unix_ms(start, local);
  e.end_ms = unix_ms(end, local);
  // Decided by the start alone; a null start gives false.
  e.all_day = start && api().i_cal_time_is_date(start);
  // A moved occurrence carries RECURRENCE-ID and no rule of its own: still part of a series.
  e.recurring = api().e_cal_util_component_has_recurrences(comp) || api().e_cal_util_component_is_instance(comp);
  e.cancelled = api().i_cal_component_get_status(comp) == I_CAL_STATUS_CANCELLED;
  if (ICalProperty* org = api().i_cal_component_get_first_property(comp, I_CAL_ORGANIZER_PROPERTY)) {
    e.organizer = participant(org, user_address);
    g_object_unref(org);
  }
  // The position of this walk is kept inside `comp`, so a property can be released before the next
  // is fetched, but another property walk over `comp` in the loop body would disturb it.
  for (ICalProperty* att = api().i_cal_component_get_first_property(comp, I_CAL_ATTENDEE_PROPERTY); att;
       att = api().i_cal_component_get_next_property(comp, I_CAL_ATTENDEE_PROPERTY)) {
    e.attendees.push_back(participant(att, user_address));
    g_object_unref(att);
  }
  return e;
}

}  // namespace dravo::os_calendar::eds
