/*
 * Carries out the window steps on a `Shell`: each step looks its window up by label, acts on it,
 * and returns the shell's error text or logs it. At start-up `prepare_overlay` and
 * `apply_materials` record what they found in a mutex-guarded `WindowStates`, where those values
 * are kept from the first write. Opening the main window later consumes the pending maximise from
 * the same object. `ShellUi` puts the overlay steps behind the dictation interface, turning
 * returned errors into log lines where that interface returns nothing.
 */
#include "app/shell/windows.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "core/base/json.h"
#include "core/base/log.h"

namespace dravo::shell {

namespace {

constexpr std::string_view kAppTarget = "dravo_app";
constexpr std::string_view kWindowTarget = "dravo_app::window";

// Indexed by the numeric value of `NavTarget`, so the order must match the enum:
// `MeetingsRecorder` is 4 and finds "meetings_recorder". The length is also the bound
// `nav_target_from_code` checks against, so a new page needs an entry in both places.
constexpr std::array<std::string_view, 14> kPageIds = {"home",
                                                       "dictation_history",
                                                       "dictation_words",
                                                       "dictation_settings",
                                                       "meetings_recorder",
                                                       "meetings_past",
                                                       "meetings_voices",
                                                       "meetings_settings",
                                                       "settings_general",
                                                       "settings_devices",
                                                       "settings_models",
                                                       "settings_integrations",
                                                       "settings_privacy",
                                                       "settings_about"};

// In the order of the `WindowMaterial` values, since `material_name` indexes it directly.
constexpr std::array<std::string_view, 4> kMaterialNames = {"liquid_glass", "vibrancy", "mica", "solid"};

// The first material of `candidates` this platform offers. Only "solid" exists here: no
// compositor effect is asked for, so the translucent choices are passed over.
WindowMaterial apply_material(Shell& shell, std::initializer_list<WindowMaterial> candidates) {
  // The user's preference is asked first, so it would still win if a translucent candidate were
  // ever accepted below.
  if (shell.reduce_transparency_preferred()) return WindowMaterial::Solid;
  for (WindowMaterial m : candidates) {
    if (m == WindowMaterial::Solid) return m;
  }
  // Reached when the list holds no `Solid`, so a caller gets a usable material for any list, even
  // an empty one.
  return WindowMaterial::Solid;
}

}  // namespace

std::string missing_window_text(std::string_view label) {
  return fmt::format("{} window missing from {}", label, kShellConfigName);
}

// The index is not checked, so `target` must be a declared enumerator; raw numbers go through
// `nav_target_from_code` first.
std::string_view page_id(NavTarget target) { return kPageIds[static_cast<size_t>(target)]; }

// With 14 pages, code 13 gives `SettingsAbout` and code 14 gives nothing.
std::optional<NavTarget> nav_target_from_code(uint8_t code) {
  if (code >= kPageIds.size()) return std::nullopt;
  return static_cast<NavTarget>(code);
}

std::string_view material_name(WindowMaterial material) { return kMaterialNames[static_cast<size_t>(material)]; }

void WindowStates::set_pending_maximize(bool value) {
  std::lock_guard lock(mu_);
  pending_maximize_ = value;
}
// The test and the clearing share one lock, so two threads opening the window cannot both get
// true.
bool WindowStates::take_pending_maximize() {
  std::lock_guard lock(mu_);
  if (!pending_maximize_) return false;
  // Leaves false in the optional rather than emptying it: after `set_pending_maximize(true)`, the
  // first take returns true, the next returns false, and `has_pending_maximize` stays true.
  return std::exchange(*pending_maximize_, false);
}
// Tells whether a value was ever recorded, not whether that value is true.
bool WindowStates::has_pending_maximize() const {
  std::lock_guard lock(mu_);
  return pending_maximize_.has_value();
}
// The first recorded value stays; later calls change nothing. The two material setters below
// follow the same rule.
void WindowStates::set_overlay_non_activating(bool value) {
  std::lock_guard lock(mu_);
  if (!overlay_non_activating_) overlay_non_activating_ = value;
}
std::optional<bool> WindowStates::overlay_non_activating() const {
  std::lock_guard lock(mu_);
  return overlay_non_activating_;
}
void WindowStates::set_main_material(WindowMaterial m) {
  std::lock_guard lock(mu_);
  if (!main_material_) main_material_ = m;
}
std::optional<WindowMaterial> WindowStates::main_material() const {
  std::lock_guard lock(mu_);
  return main_material_;
}
void WindowStates::set_overlay_material(WindowMaterial m) {
  std::lock_guard lock(mu_);
  if (!overlay_material_) overlay_material_ = m;
}
std::optional<WindowMaterial> WindowStates::overlay_material() const {
  std::lock_guard lock(mu_);
  return overlay_material_;
}

bool main_window_is_visible(Shell& shell) {
  ShellWindow* main = shell.window(kMainLabel);
  if (main == nullptr) return false;
  auto visible = main->is_visible();
  // A failed visibility query counts as not visible, the same answer as for a missing window.
  return visible && *visible;
}

void apply_presence(Shell& shell, const WindowNeighbours& n, bool window_open) {
  // A closed window settles it without reading the setting. An empty `show_in_dock_while_open`
  // function counts as the setting being on.
  const bool regular = window_open && (!n.show_in_dock_while_open || n.show_in_dock_while_open());
  // A refusal is logged and goes no further, so it cannot stop the main window from opening.
  if (auto set = shell.set_regular_presence(regular); !set) {
    log::warn(kWindowTarget, "could not set the Dock presence",
              {{"err", set.error()}, {"presence", regular ? "regular" : "accessory"}});
  }
}

Status<std::string> show_app_window(Shell& shell, WindowStates& states, const WindowNeighbours& n,
                                    std::optional<NavTarget> target) {
  ShellWindow* main = shell.window(kMainLabel);
  if (main == nullptr) return Err(missing_window_text(kMainLabel));
  if (auto r = main->unminimize(); !r) return Err(r.error());
  apply_presence(shell, n, true);
  // The flag is consumed before the attempt, so a maximise that fails is logged once and not tried
  // again at the next opening.
  if (states.take_pending_maximize()) {
    if (auto r = main->maximize(); !r)
      log::warn(kWindowTarget, "could not restore the window's zoom", {{"err", r.error()}});
  }
  if (auto r = main->show(); !r) return Err(r.error());
  if (auto r = main->focus(); !r) return Err(r.error());
  // An explicit target wins over a live meeting, and the meeting is not even queried then.
  if (!target && n.meeting_live && n.meeting_live()) target = NavTarget::MeetingsRecorder;
  if (!target) return {};
  (void)shell.emit("app-navigate", json::to_string(std::string(page_id(*target))));
  // The emit result is dropped above: once the window is shown and focused the call succeeds, even
  // if the page was not told to navigate.
  return {};
}

Status<std::string> show_overlay(Shell& shell) {
  ShellWindow* overlay = shell.window(kOverlayLabel);
  if (overlay == nullptr) return Err(missing_window_text(kOverlayLabel));
  std::optional<Monitor> monitor;
  if (auto cursor = shell.cursor_position()) {
    if (auto under = shell.monitor_from_point(*cursor)) monitor = *under;
  }
  // Covers both an unknown pointer position and a pointer that lies on no monitor.
  if (!monitor) {
    if (auto primary = shell.primary_monitor()) monitor = *primary;
  }
  // With no monitor, or with the size or scale unreadable, the overlay is still shown, at the
  // position it already has.
  if (monitor) {
    auto size = overlay->outer_size();
    auto scale = overlay->scale_factor();
    if (size && scale) {
      // `outer_size` is measured at the overlay's current scale, so it is converted to the target
      // monitor's first. A 400x140 overlay at scale 1 going to a 2560x1600 monitor at scale 2
      // counts as 800x280, which puts it at (880, 1320). A scale of zero or less would spoil the
      // division, so the size is then taken unchanged.
      const double k = *scale > 0 ? monitor->scale / *scale : 1.0;
      const auto w = static_cast<int64_t>(std::lround(k * size->width));
      const auto h = static_cast<int64_t>(std::lround(k * size->height));
      // The arithmetic is signed because the overlay can be wider than the work area: width 301
      // against 400 gives -99 / 2 = -49, an equal overhang on both sides bar rounding.
      const int64_t x = monitor->x + (static_cast<int64_t>(monitor->width) - w) / 2;
      const int64_t y = monitor->y + static_cast<int64_t>(monitor->height) - h;
      (void)overlay->set_position({static_cast<int32_t>(x), static_cast<int32_t>(y)});
    }
  }
  if (auto top = overlay->set_always_on_top(true); !top) {
    log::warn(kAppTarget,
              "failed to re-assert always-on-top for the overlay window; it may be covered by other applications",
              {{"err", top.error()}});
  }
  if (auto shown = overlay->show(); !shown) return Err(shown.error());
  return {};
}

Status<std::string> hide_overlay(Shell& shell) {
  ShellWindow* overlay = shell.window(kOverlayLabel);
  if (overlay == nullptr) return Err(missing_window_text(kOverlayLabel));
  return overlay->hide();
}

void set_overlay_takes_clicks(Shell& shell, bool takes_clicks) {
  ShellWindow* overlay = shell.window(kOverlayLabel);
  if (overlay == nullptr) return;
  // The shell's switch has the opposite sense: taking clicks means not ignoring cursor events.
  if (auto r = overlay->set_ignore_cursor_events(!takes_clicks); !r) {
    log::warn(kAppTarget, "failed to change whether the overlay takes clicks",
              {{"err", r.error()}, {"takes_clicks", takes_clicks}});
  }
}

void prepare_overlay(Shell& shell, WindowStates& states) {
  set_overlay_takes_clicks(shell, false);
  ShellWindow* overlay = shell.window(kOverlayLabel);
  if (overlay == nullptr) return;
  // Keep-above and every workspace are set when the shell creates the window.
  const std::optional<bool> native = overlay->native_non_activating();
  bool non_activating = false;
  // An unknown answer is recorded as false without a warning; a definite false is recorded and
  // warned about. A missing window returned earlier, leaving the state unset.
  if (native) {
    non_activating = *native;
    if (!non_activating)
      log::warn(kAppTarget,
                "overlay: this display has no non-activating window tag; the no-sound alert shows no button");
  }
  states.set_overlay_non_activating(non_activating);
}

// The two windows are handled independently, so one that is missing does not keep the other's
// material from being recorded.
void apply_materials(Shell& shell, WindowStates& states) {
  if (shell.window(kMainLabel) == nullptr) {
    log::warn(kAppTarget,
              "main window missing at startup; window materials left unmanaged (get_applied_window_material will be "
              "unavailable, not silently wrong)");
  } else {
    states.set_main_material(apply_material(shell, {WindowMaterial::Vibrancy, WindowMaterial::Solid}));
  }
  if (shell.window(kOverlayLabel) == nullptr) {
    log::warn(kAppTarget,
              "overlay window missing at startup; overlay window materials left unmanaged "
              "(get_applied_overlay_material will be unavailable, not silently wrong)");
  } else {
    states.set_overlay_material(apply_material(shell, {WindowMaterial::LiquidGlass, WindowMaterial::Solid}));
  }
}

Status<std::string> ShellUi::emit(std::string_view event, const std::string& payload_json) {
  return shell_.emit(event, payload_json);
}
// The `shell::` qualifier is needed in these methods: the plain name would find the member itself,
// not the free function.
void ShellUi::show_overlay() {
  if (auto r = shell::show_overlay(shell_); !r)
    log::warn(kAppTarget, "could not show the overlay", {{"err", r.error()}});
}
void ShellUi::hide_overlay() {
  if (auto r = shell::hide_overlay(shell_); !r)
    log::warn(kAppTarget, "could not hide the overlay", {{"err", r.error()}});
}
void ShellUi::set_overlay_takes_clicks(bool takes_clicks) { shell::set_overlay_takes_clicks(shell_, takes_clicks); }

}  // namespace dravo::shell
