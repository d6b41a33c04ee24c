/*
 * Checks `choose_backends` on hand-written session facts, one row per kind of desktop, without
 * reading the environment, a registry or a bus. Each row holds the facts and the whole expected
 * `BackendChoice`, and the loop compares the two with the defaulted `==`, so a change in a single
 * field fails the row. Facts and choices are positional aggregates, which ties the table to the
 * order of the fields in the header.
 */
#include "core/hotkey/wayland/session_probe.h"

#include <gtest/gtest.h>

namespace dravo::hotkey::wayland {
namespace {

// What each kind of desktop gets: X11 stays as it is; on Wayland the portal, the
// compositor's protocols or the `--ptt` command, each with what it can do.
TEST(SessionBackends, OneBackendPerFacilityForEachDesktop) {
  // Both sway rows use this registry. The row with data control alone shows what the rest adds:
  // there the paste falls to XWaylandXTest and the focused app is unknown.
  const std::map<std::string, uint32_t> wlroots = {{"wl_seat", 8},
                                                   {"zwlr_data_control_manager_v1", 2},
                                                   {"zwp_virtual_keyboard_manager_v1", 1},
                                                   {"zwlr_foreign_toplevel_manager_v1", 3},
                                                   {"zwlr_layer_shell_v1", 4}};
  // Values left off the end of a row keep their default member initializers: the sway rows give
  // seven of the eight, so windows_on_xwayland is expected to be false.
  struct Case {
    const char* name;
    SessionFacts facts;
    BackendChoice want;
  };
  using H = HoldKeyBackend;
  using P = PasteBackend;
  using C = ClipboardBackend;
  // windows_on_xwayland is expected where a Wayland row has an X display and no
  // zwlr_layer_shell_v1; the two KDE rows differ in their globals alone.
  const std::vector<Case> cases = {
      {"X11 session", {"x11", "XFCE", false, true, {}, {}}, BackendChoice{}},
      {"no session type, no Wayland display", {"", "", false, true, {}, {}}, BackendChoice{}},
      {"sway",
       {"wayland", "sway", true, true, wlroots, {}},
       {H::PttChannel, true, P::VirtualKeyboard, true, C::DataControl, true, true}},
      {"sway found by WAYLAND_DISPLAY alone",
       {"", "", true, false, wlroots, {}},
       {H::PttChannel, true, P::VirtualKeyboard, true, C::DataControl, true, true}},
      {"KDE Plasma with both portals",
       {"wayland", "KDE", true, true, {{"wl_seat", 8}}, {{"GlobalShortcuts", 1}, {"RemoteDesktop", 2}}},
       {H::GlobalShortcutsPortal, true, P::RemoteDesktopPortal, true, C::XWaylandBridge, false, false, true}},
      {"GNOME 43: RemoteDesktop only, press-only shortcuts",
       {"wayland", "GNOME", true, true, {{"wl_seat", 8}}, {{"RemoteDesktop", 1}}},
       {H::PttChannel, false, P::RemoteDesktopPortal, true, C::XWaylandBridge, false, false, true}},
      {"GNOME with the Clipboard portal",
       {"wayland", "ubuntu:GNOME", true, true, {}, {{"RemoteDesktop", 2}, {"Clipboard", 1}}},
       {H::PttChannel, false, P::RemoteDesktopPortal, true, C::ClipboardPortal, false, false, true}},
      {"bare compositor: nothing to paste with",
       {"wayland", "", true, false, {{"wl_seat", 8}}, {}},
       {H::PttChannel, true, P::ClipboardOnly, false, C::XWaylandBridge, false, false}},
      {"a compositor with XWayland only",
       {"wayland", "", true, true, {{"wl_seat", 8}}, {}},
       {H::PttChannel, true, P::XWaylandXTest, true, C::XWaylandBridge, false, false, true}},
      {"data control without a virtual keyboard",
       {"wayland", "", true, true, {{"zwlr_data_control_manager_v1", 2}}, {}},
       {H::PttChannel, true, P::XWaylandXTest, true, C::DataControl, true, false, true}},
      {"newer data control",
       {"wayland", "", true, false, {{"ext_data_control_manager_v1", 1}}, {}},
       {H::PttChannel, true, P::ClipboardOnly, false, C::DataControl, true, false}},
      {"KDE Plasma's layer shell keeps its windows native",
       {"wayland", "KDE", true, true, {{"zwlr_layer_shell_v1", 4}}, {{"GlobalShortcuts", 1}, {"RemoteDesktop", 2}}},
       {H::GlobalShortcutsPortal, true, P::RemoteDesktopPortal, true, C::XWaylandBridge, false, false, false}},
  };
  for (const auto& c : cases) {
    // The trace names the row in a failure, and EXPECT lets the rows after it run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_backends(c.facts), c.want);
  }
}

}  // namespace
}  // namespace dravo::hotkey::wayland
