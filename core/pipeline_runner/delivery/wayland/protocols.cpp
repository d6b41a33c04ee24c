// The interface tables of the compositor protocols in protocols.h, written from the
// protocols' definitions: one wl_message per request and event (name, signature with
// the version it appeared in, and the interface of each object or new-id argument).
#include "core/pipeline_runner/delivery/wayland/protocols.h"

namespace dravo::pipeline_runner::wayland {

// The argument type tables below take the addresses of these interfaces, while the interfaces,
// defined at the end, point back at the message tables, so one side of the cycle has to be
// declared first. A namespace-scope const has internal linkage by default; `extern` allows a
// declaration without a value here and gives the later definitions the same external linkage.
extern const wl_interface wlr_data_control_manager, wlr_data_control_device, wlr_data_control_source,
    wlr_data_control_offer;
// The same forward declarations for the second family; the macro builds both sets of names from
// its `fam` argument.
extern const wl_interface ext_data_control_manager, ext_data_control_device, ext_data_control_source,
    ext_data_control_offer;

namespace {

// Shared by the messages without a typed object argument. libwayland looks up one entry per
// argument, so the array must be at least as long as the longest signature that uses it: "uuuu" of
// `modifiers` needs four, and five are here. A longer signature needs more entries, or the lookup
// runs past the end.
const wl_interface* kNone[] = {nullptr, nullptr, nullptr, nullptr, nullptr};

// Data control: one set of messages per family, the two families differing only in
// their interfaces and in the version that brings the primary selection.
#define DRAVO_DATA_CONTROL_MESSAGES(fam, primary)                                                  \
  const wl_interface* fam##_create_source_types[] = {&fam##_data_control_source};                  \
  const wl_interface* fam##_get_device_types[] = {&fam##_data_control_device, &wl_seat_interface}; \
  const wl_interface* fam##_source_types[] = {&fam##_data_control_source};                         \
  const wl_interface* fam##_offer_types[] = {&fam##_data_control_offer};                           \
  const wl_message fam##_manager_requests[] = {                                                    \
      {"create_data_source", "n", fam##_create_source_types},                                      \
      {"get_data_device", "no", fam##_get_device_types},                                           \
      {"destroy", "", kNone},                                                                      \
  };                                                                                               \
  const wl_message fam##_device_requests[] = {                                                     \
      {"set_selection", "?o", fam##_source_types},                                                 \
      {"destroy", "", kNone},                                                                      \
      {"set_primary_selection", primary "?o", fam##_source_types},                                 \
  };                                                                                               \
  const wl_message fam##_device_events[] = {                                                       \
      {"data_offer", "n", fam##_offer_types},                                                      \
      {"selection", "?o", fam##_offer_types},                                                      \
      {"finished", "", kNone},                                                                     \
      {"primary_selection", primary "?o", fam##_offer_types},                                      \
  };                                                                                               \
  const wl_message fam##_source_requests[] = {                                                     \
      {"offer", "s", kNone},                                                                       \
      {"destroy", "", kNone},                                                                      \
  };                                                                                               \
  const wl_message fam##_source_events[] = {                                                       \
      {"send", "sh", kNone},                                                                       \
      {"cancelled", "", kNone},                                                                    \
  };                                                                                               \
  const wl_message fam##_offer_requests[] = {                                                      \
      {"receive", "sh", kNone},                                                                    \
      {"destroy", "", kNone},                                                                      \
  };                                                                                               \
  const wl_message fam##_offer_events[] = {                                                        \
      {"offer", "s", kNone},                                                                       \
  };

// `primary` is joined to the signature as a neighbouring string literal: "2" "?o" becomes "2?o", a
// nullable object since version 2, while "" leaves "?o", there from version 1. The position of an
// entry is its opcode, so set_primary_selection, third in its table, is
// op::kDeviceSetPrimarySelection = 2.
DRAVO_DATA_CONTROL_MESSAGES(wlr, "2")
DRAVO_DATA_CONTROL_MESSAGES(ext, "")
#undef DRAVO_DATA_CONTROL_MESSAGES

const wl_interface* vk_create_types[] = {&wl_seat_interface, &zwp_virtual_keyboard_v1_interface};
// The types follow the order of the signature: the seat object first, then the new keyboard.
// get_data_device has them the other way round ("no"), so its table starts with the new object.
const wl_message vk_manager_requests[] = {
    {"create_virtual_keyboard", "on", vk_create_types},
};
// The positions 0 to 3 are the op::kVk* values. The `h` in keymap is a file descriptor, which
// travels beside the message and not in its bytes.
const wl_message vk_requests[] = {
    {"keymap", "uhu", kNone},
    {"key", "uuu", kNone},
    {"modifiers", "uuuu", kNone},
    {"destroy", "", kNone},
};

// Serves the `toplevel` event, which creates a handle, and `parent`, which names an existing one:
// the table gives only the interface, and the signature letter, `n` or `o`, tells the two apart.
const wl_interface* toplevel_new_types[] = {&zwlr_foreign_toplevel_handle_v1_interface};
const wl_interface* toplevel_seat_types[] = {&wl_seat_interface};
// Entries are matched by argument position, so the four integers after the surface need their null
// places too: "oiiii" takes five.
const wl_interface* toplevel_rectangle_types[] = {&wl_surface_interface, nullptr, nullptr, nullptr, nullptr};
const wl_interface* toplevel_output_types[] = {&wl_output_interface};
const wl_message toplevel_manager_requests[] = {
    {"stop", "", kNone},
};
// libwayland calls the listener's function by the event's index, so this order has to be that of
// the members of ToplevelManagerListener.
const wl_message toplevel_manager_events[] = {
    {"toplevel", "n", toplevel_new_types},
    {"finished", "", kNone},
};
// Requests that are never sent still hold their place: counted from 0, `destroy` comes after seven
// others and so gets op::kToplevelDestroy = 7. Dropping or moving an earlier entry would turn that
// opcode into another request.
const wl_message toplevel_requests[] = {
    {"set_maximized", "", kNone},
    {"unset_maximized", "", kNone},
    {"set_minimized", "", kNone},
    {"unset_minimized", "", kNone},
    {"activate", "o", toplevel_seat_types},
    {"close", "", kNone},
    {"set_rectangle", "oiiii", toplevel_rectangle_types},
    {"destroy", "", kNone},
    {"set_fullscreen", "2?o", toplevel_output_types},
    {"unset_fullscreen", "2", kNone},
};
// Same order as the members of ToplevelHandleListener, and each signature must fit its function's
// parameters: `a` arrives as a wl_array*, `s` as a const char*. `parent` is nullable, so its
// handler can be given a null proxy.
const wl_message toplevel_events[] = {
    {"title", "s", kNone},
    {"app_id", "s", kNone},
    {"output_enter", "o", toplevel_output_types},
    {"output_leave", "o", toplevel_output_types},
    {"state", "a", kNone},
    {"done", "", kNone},
    {"closed", "", kNone},
    {"parent", "3?o", toplevel_new_types},
};

// Takes the array by reference, so the length comes from the type and the message counts below
// follow the tables when entries are added; a plain pointer does not compile.
template <typename T, int N>
constexpr int count(const T (&)[N]) {
  return N;
}

}  // namespace

// Stands outside the unnamed namespace so that the definitions match the extern declarations at
// the top. The prefix is joined to the rest of the name, "zwlr" giving
// "zwlr_data_control_manager_v1", which must equal the global's name in the registry. The manager
// has no events, hence 0 and a null table.
#define DRAVO_DATA_CONTROL_INTERFACES(fam, prefix, version)                                                           \
  const wl_interface fam##_data_control_manager = {                                                                   \
      prefix "_data_control_manager_v1", version, count(fam##_manager_requests), fam##_manager_requests, 0, nullptr}; \
  const wl_interface fam##_data_control_device = {prefix "_data_control_device_v1", version,                          \
                                                  count(fam##_device_requests),     fam##_device_requests,            \
                                                  count(fam##_device_events),       fam##_device_events};             \
  const wl_interface fam##_data_control_source = {prefix "_data_control_source_v1", version,                          \
                                                  count(fam##_source_requests),     fam##_source_requests,            \
                                                  count(fam##_source_events),       fam##_source_events};             \
  const wl_interface fam##_data_control_offer = {prefix "_data_control_offer_v1", version,                            \
                                                 count(fam##_offer_requests),     fam##_offer_requests,               \
                                                 count(fam##_offer_events),       fam##_offer_events};

// The version here and `max_version` in the matching table below must agree: 2 for wlr, 1 for ext.
DRAVO_DATA_CONTROL_INTERFACES(wlr, "zwlr", 2)
DRAVO_DATA_CONTROL_INTERFACES(ext, "ext", 1)
#undef DRAVO_DATA_CONTROL_INTERFACES

const DataControlInterfaces kWlrDataControl = {
    &wlr_data_control_manager, &wlr_data_control_device, &wlr_data_control_source, &wlr_data_control_offer, 2, 2};
// With `primary_since` 1 the primary selection is there at every version of ext; for wlr it is 2,
// so a manager bound at version 1 has none.
const DataControlInterfaces kExtDataControl = {
    &ext_data_control_manager, &ext_data_control_device, &ext_data_control_source, &ext_data_control_offer, 1, 1};

const wl_interface zwp_virtual_keyboard_manager_v1_interface = {
    "zwp_virtual_keyboard_manager_v1", 1, count(vk_manager_requests), vk_manager_requests, 0, nullptr};
const wl_interface zwp_virtual_keyboard_v1_interface = {
    "zwp_virtual_keyboard_v1", 1, count(vk_requests), vk_requests, 0, nullptr};
// Version 3 covers the newest message described, the handle's `parent` event; handles take their
// version from the manager that creates them.
const wl_interface zwlr_foreign_toplevel_manager_v1_interface = {
    "zwlr_foreign_toplevel_manager_v1", 3,
    count(toplevel_manager_requests),   toplevel_manager_requests,
    count(toplevel_manager_events),     toplevel_manager_events};
// The counts come to 10 requests and 8 events; an event whose opcode is beyond the count cannot be
// decoded.
const wl_interface zwlr_foreign_toplevel_handle_v1_interface = {"zwlr_foreign_toplevel_handle_v1",
                                                                3,
                                                                count(toplevel_requests),
                                                                toplevel_requests,
                                                                count(toplevel_events),
                                                                toplevel_events};

}  // namespace dravo::pipeline_runner::wayland
