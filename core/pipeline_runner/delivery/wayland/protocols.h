// The compositor protocols the wlroots paste speaks, described for libwayland-client
// by hand (no protocol files of these ship with the system): clipboard access without
// a focused surface (wlr data control, version 2, and its successor ext data control,
// version 1, which has the same requests and events), a virtual keyboard (version 1)
// and the list of toplevel windows with their app id and state (version 3).
//
// Requests are sent with `wl_proxy_marshal_flags`; the opcodes and event orders below
// are the protocols' own.
#pragma once

#include <wayland-client.h>

#include <cstdint>

namespace dravo::pipeline_runner::wayland {

// Data control. `wlr` is zwlr_data_control_*_v1, `ext` is ext_data_control_*_v1.
struct DataControlInterfaces {
  const wl_interface* manager;
  const wl_interface* device;
  const wl_interface* source;
  const wl_interface* offer;
  uint32_t max_version;    // the highest version described here
  uint32_t primary_since;  // the version that brings the primary selection
};
extern const DataControlInterfaces kWlrDataControl;
extern const DataControlInterfaces kExtDataControl;

extern const wl_interface zwp_virtual_keyboard_manager_v1_interface;
extern const wl_interface zwp_virtual_keyboard_v1_interface;
extern const wl_interface zwlr_foreign_toplevel_manager_v1_interface;
extern const wl_interface zwlr_foreign_toplevel_handle_v1_interface;

// Request opcodes.
namespace op {
inline constexpr uint32_t kManagerCreateDataSource = 0, kManagerGetDataDevice = 1, kManagerDestroy = 2;
inline constexpr uint32_t kDeviceSetSelection = 0, kDeviceDestroy = 1, kDeviceSetPrimarySelection = 2;
inline constexpr uint32_t kSourceOffer = 0, kSourceDestroy = 1;
inline constexpr uint32_t kOfferReceive = 0, kOfferDestroy = 1;
inline constexpr uint32_t kVkManagerCreate = 0;
inline constexpr uint32_t kVkKeymap = 0, kVkKey = 1, kVkModifiers = 2, kVkDestroy = 3;
inline constexpr uint32_t kToplevelManagerStop = 0;
inline constexpr uint32_t kToplevelDestroy = 7;
}  // namespace op

// Event listeners, in the protocols' event order.
struct DataControlDeviceListener {
  void (*data_offer)(void* data, wl_proxy* device, wl_proxy* offer);
  void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);
  void (*finished)(void* data, wl_proxy* device);
  void (*primary_selection)(void* data, wl_proxy* device, wl_proxy* offer);
};
struct DataControlSourceListener {
  void (*send)(void* data, wl_proxy* source, const char* mime_type, int32_t fd);
  void (*cancelled)(void* data, wl_proxy* source);
};
struct DataControlOfferListener {
  void (*offer)(void* data, wl_proxy* offer, const char* mime_type);
};
struct ToplevelManagerListener {
  void (*toplevel)(void* data, wl_proxy* manager, wl_proxy* handle);
  void (*finished)(void* data, wl_proxy* manager);
};
struct ToplevelHandleListener {
  void (*title)(void* data, wl_proxy* handle, const char* title);
  void (*app_id)(void* data, wl_proxy* handle, const char* app_id);
  void (*output_enter)(void* data, wl_proxy* handle, wl_proxy* output);
  void (*output_leave)(void* data, wl_proxy* handle, wl_proxy* output);
  void (*state)(void* data, wl_proxy* handle, wl_array* state);
  void (*done)(void* data, wl_proxy* handle);
  void (*closed)(void* data, wl_proxy* handle);
  void (*parent)(void* data, wl_proxy* handle, wl_proxy* parent);
};

// zwlr_foreign_toplevel_handle_v1.state values.
inline constexpr uint32_t kToplevelStateActivated = 2;
// zwp_virtual_keyboard_v1.keymap format: xkb v1 text.
inline constexpr uint32_t kKeymapFormatXkbV1 = 1;

}  // namespace dravo::pipeline_runner::wayland
