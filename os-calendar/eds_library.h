// The desktop calendar service's client libraries (libecal, with libedataserver and
// libical-glib beneath it), loaded when the bridge first reaches the service rather than
// with the application: most desktops' runs never open a calendar, and the libraries
// and theirs are many. Every function the bridge calls goes through `api()`.
//
// `load` may be called from any thread; the library is loaded once per process and kept.
// Include only from the bridge and its tests: it pulls in the libecal headers.
#pragma once

#include <libecal/libecal.h>

#include <string>

#include "core/base/result.h"

namespace dravo::os_calendar::eds {

#define DRAVO_EDS_FUNCTIONS(X)                  \
  X(e_cal_client_connect_sync)                  \
  X(e_cal_client_get_object_list_as_comps_sync) \
  X(e_cal_client_get_objects_for_uid_sync)      \
  X(e_cal_client_get_view_sync)                 \
  X(e_cal_client_set_default_timezone)          \
  X(e_cal_client_tzlookup_cb)                   \
  X(e_cal_client_view_set_flags)                \
  X(e_cal_client_view_start)                    \
  X(e_cal_component_get_icalcomponent)          \
  X(e_cal_component_get_uid)                    \
  X(e_cal_recur_generate_instances_sync)        \
  X(e_cal_util_component_has_recurrences)       \
  X(e_cal_util_component_is_instance)           \
  X(e_cal_util_get_system_timezone)             \
  X(e_client_get_backend_property_sync)         \
  X(e_source_get_display_name)                  \
  X(e_source_get_parent)                        \
  X(e_source_get_uid)                           \
  X(e_source_registry_list_enabled)             \
  X(e_source_registry_new_sync)                 \
  X(e_source_registry_ref_default_calendar)     \
  X(e_source_registry_ref_source)               \
  X(i_cal_component_get_description)            \
  X(i_cal_component_get_first_property)         \
  X(i_cal_component_get_next_property)          \
  X(i_cal_component_get_status)                 \
  X(i_cal_component_get_summary)                \
  X(i_cal_component_get_uid)                    \
  X(i_cal_parameter_get_cn)                     \
  X(i_cal_parameter_get_cutype)                 \
  X(i_cal_parameter_get_partstat)               \
  X(i_cal_parameter_get_tzid)                   \
  X(i_cal_property_get_attendee)                \
  X(i_cal_property_get_dtend)                   \
  X(i_cal_property_get_dtstart)                 \
  X(i_cal_property_get_first_parameter)         \
  X(i_cal_property_get_organizer)               \
  X(i_cal_property_get_recurrenceid)            \
  X(i_cal_property_isa)                         \
  X(i_cal_time_as_timet_with_zone)              \
  X(i_cal_time_get_timezone)                    \
  X(i_cal_time_is_date)                         \
  X(i_cal_time_is_utc)                          \
  X(i_cal_time_new_from_timet_with_zone)        \
  X(i_cal_time_set_timezone)                    \
  X(i_cal_timezone_get_utc_timezone)

// The libraries' functions the bridge calls, by their own names.
struct Api {
#define DRAVO_EDS_MEMBER(name) decltype(&::name) name = nullptr;
  DRAVO_EDS_FUNCTIONS(DRAVO_EDS_MEMBER)
#undef DRAVO_EDS_MEMBER
};

// The library the bridge opens; libedataserver and libical-glib come as its own needs.
inline constexpr const char* kLibrary = "libecal-2.0.so.2";

// Loads the libraries (once; later calls give the first answer). Fails with a sentence
// naming the library that could not be loaded or the function it lacks.
Status<std::string> load();

// Loads `library` and its functions into `api`, failing at the first that is missing.
// `load` does this once for kLibrary; tests call it with other libraries.
Status<std::string> load_into(const char* library, Api& api);

// The loaded functions (loading them at the first call); null when `load` fails, so a
// caller that may run without the libraries asks `load` first.
const Api& api();

}  // namespace dravo::os_calendar::eds
