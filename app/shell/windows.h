// The application's two windows as the rest of the program uses them: opening the
// main window (with an optional page), the overlay's placement, show, hide and click
// handling, the overlay's preparation at start-up and the window materials, and the
// single-value states these steps record.
//
// Every function here goes through `Shell`, so it may be called from any thread; the
// states are written during start-up and read afterwards (the pending maximise is
// taken once, atomically).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/shell.h"
#include "core/hotkey/dictation_state.h"

namespace dravo::shell {

// A page of the main window, sent by its page id.
enum class NavTarget : uint8_t {
  Home,
  DictationHistory,
  DictationWords,
  DictationSettings,
  MeetingsRecorder,
  MeetingsPast,
  MeetingsVoices,
  MeetingsSettings,
  SettingsGeneral,
  SettingsDevices,
  SettingsModels,
  SettingsIntegrations,
  SettingsPrivacy,
  SettingsAbout,
};
std::string_view page_id(NavTarget target);
// The page of a notice's click code; none for a code that names no page.
std::optional<NavTarget> nav_target_from_code(uint8_t code);

enum class WindowMaterial : uint8_t { LiquidGlass = 0, Vibrancy = 1, Mica = 2, Solid = 3 };
std::string_view material_name(WindowMaterial material);

// The single-value states of the window steps. A state whose step did not run (its
// window was missing) stays unset, so a reader fails instead of reporting a guess.
class WindowStates {
 public:
  void set_pending_maximize(bool value);
  // Reads and clears the pending maximise in one step (false when never set).
  bool take_pending_maximize();
  bool has_pending_maximize() const;

  void set_overlay_non_activating(bool value);
  std::optional<bool> overlay_non_activating() const;
  void set_main_material(WindowMaterial m);
  std::optional<WindowMaterial> main_material() const;
  void set_overlay_material(WindowMaterial m);
  std::optional<WindowMaterial> overlay_material() const;

 private:
  mutable std::mutex mu_;
  std::optional<bool> pending_maximize_;
  std::optional<bool> overlay_non_activating_;
  std::optional<WindowMaterial> main_material_;
  std::optional<WindowMaterial> overlay_material_;
};

// What opening the main window reads of the rest of the application.
struct WindowNeighbours {
  // Whether a meeting session is live (none registered yet: false).
  std::function<bool()> meeting_live = [] { return false; };
  // The `show_in_dock_while_open` setting (no settings state: on).
  std::function<bool()> show_in_dock_while_open = [] { return true; };
};

bool main_window_is_visible(Shell& shell);
void apply_presence(Shell& shell, const WindowNeighbours& n, bool window_open);
// Unminimises, records the presence, maximises once when a saved maximise is pending,
// shows and focuses the window "main", then emits "app-navigate" with the target (or
// "meetings_recorder" while a meeting is live). Errors are the shell's texts.
Status<std::string> show_app_window(Shell& shell, WindowStates& states, const WindowNeighbours& n,
                                    std::optional<NavTarget> target);

// The overlay, bottom-centre on the work area of the monitor under the pointer.
Status<std::string> show_overlay(Shell& shell);
Status<std::string> hide_overlay(Shell& shell);
void set_overlay_takes_clicks(Shell& shell, bool takes_clicks);
// Start-up: click-through, then records whether the overlay can never take the focus.
void prepare_overlay(Shell& shell, WindowStates& states);
// Start-up: both windows' materials ("solid" on this platform).
void apply_materials(Shell& shell, WindowStates& states);

// The dictation interface over the shell: events to every web view, the overlay.
class ShellUi final : public ::dravo::hotkey::DictationUi {
 public:
  explicit ShellUi(Shell& shell) : shell_(shell) {}
  Status<std::string> emit(std::string_view event, const std::string& payload_json) override;
  void show_overlay() override;
  void hide_overlay() override;
  void set_overlay_takes_clicks(bool takes_clicks) override;

 private:
  Shell& shell_;
};

}  // namespace dravo::shell
