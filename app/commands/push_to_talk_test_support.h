// Test rig for the shortcut and hold-key commands: the router rig plus push-to-talk's
// state, bound as start-up binds it over in-memory global shortcuts and key taps.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string_view>

#include "app/commands/router_test_support.h"
#include "app/hotkey/bindings.h"
#include "core/config/config_file.h"
#include "core/hotkey/x11/fake_global_shortcuts.h"
#include "core/hotkey/x11/fake_key_tap.h"

namespace dravo::commands::testing {

namespace hk = dravo::hotkey;

// Dereferences the parse result unchecked, so `text` must be a valid shortcut.
inline hk::Chord chord(std::string_view text) { return *hk::parse_shortcut(text); }

// The desktop the bindings register with; empty: in-memory shortcuts and key taps.
struct Desktop {
  // Each member falls back on its own: a Desktop with only `shortcuts` set still gets the
  // in-memory key taps.
  std::shared_ptr<hk::GlobalShortcuts> shortcuts;
  hk::KeyTapFactory taps;
};

class PushToTalkRig : public RouterRig {
 public:
  // `configure` sets the stored bindings before they are bound.
  explicit PushToTalkRig(const std::function<void(config::AppConfig&)>& configure = {}, Desktop desktop = {}) {
    // The defaults go in first and `configure` runs last, so a test overrides only what it cares
    // about. Clearing `hold_to_talk_key` there, for example, skips the hold-key binding below.
    EXPECT_TRUE(app_state->update_config([&](config::AppConfig& c) {
      c.dictate_shortcut = "shift+super+Space";
      c.markdown_enabled = true;
      c.markdown_shortcut = "shift+super+KeyM";
      c.meeting_shortcut = "shift+alt+KeyM";
      c.repaste_shortcut = "shift+super+KeyR";
      c.hold_to_talk_key = config::HoldToTalkKey::RightCtrl;
      if (configure) configure(c);
    }));
    // The sender must be in place before the dictate source is built, since that takes
    // `hotkeys->events`. The receiving end stays in `driver` for the test to read.
    auto [tx, rx] = rt::unbounded_channel<hk::HotkeyEvent>();
    hotkeys->events = tx;
    driver.emplace(std::move(rx));
    hotkeys->coordinator = std::make_shared<hk::SharedCoordinator>(false);
    // Captures the rig itself, so the callback must not run after the rig is gone.
    hotkeys->repaste_press = [this] { ++repastes; };
    bindings->app = app_state.get();
    bindings->shortcuts = desktop.shortcuts ? desktop.shortcuts : shortcuts;
    bindings->taps = desktop.taps ? desktop.taps : taps->factory();
    // Read back after the update, so what gets bound includes the changes made by `configure`.
    const config::AppConfig c = app_state->config();
    // A binding that cannot be made here or below does not fail the rig; a test that depends on
    // one has to check it.
    if (auto dictate = app::hotkey::build_dictate_source(*bindings, true, chord(c.dictate_shortcut), c.dictate_shortcut,
                                                         hotkeys->events))
      hotkeys->dictate_source.set(*dictate);
    (void)app::hotkey::apply_markdown_binding(*hotkeys, *bindings, std::nullopt);
    (void)app::hotkey::set_repaste_binding(*hotkeys, *bindings, c.repaste_shortcut, hotkeys->repaste_press);
    if (c.hold_to_talk_key) (void)app::hotkey::rebind_hold_to_talk_key(*hotkeys, *bindings, c.hold_to_talk_key);
    states->manage(hotkeys);
    states->manage(bindings);
  }

  // Asks the rig's own in-memory shortcuts. When a test passes `desktop.shortcuts`, the bindings
  // go there instead and this does not see them.
  bool registered(std::string_view text) const { return shortcuts->registered(chord(text)); }
  // Reads the settings file afresh, so a test can tell what was saved from what `app_state` holds
  // in memory.
  config::AppConfig on_file() const { return config::load_or_default(config_path()).config; }

  std::shared_ptr<app::hotkey::HotkeyState> hotkeys = std::make_shared<app::hotkey::HotkeyState>();
  std::shared_ptr<app::hotkey::BindingContext> bindings = std::make_shared<app::hotkey::BindingContext>();
  std::shared_ptr<hk::FakeGlobalShortcuts> shortcuts = std::make_shared<hk::FakeGlobalShortcuts>();
  std::shared_ptr<hk::FakeKeyTapControl> taps = hk::FakeKeyTapControl::create();
  std::optional<hk::EventReceiver> driver;
  int repastes = 0;
};

}  // namespace dravo::commands::testing
