// The shortcut bindings of dictation: how each binding's setting is validated, which
// bindings refuse to share a chord, and how each is registered at start-up and again by
// the settings commands. A refused or failed registration keeps the binding that was
// in place (dictate) or leaves the binding off (the others); nothing here throws.
//
// Registrations run on the caller's thread; each slot of HotkeyState is locked only
// while its value is read or replaced, never while a source starts or stops.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/hotkey/collisions.h"
#include "app/hotkey/hotkey_state.h"
#include "core/base/result.h"
#include "core/hotkey/x11/chord.h"
#include "core/hotkey/x11/global_shortcuts.h"
#include "core/hotkey/x11/hotkey_source.h"
#include "core/hotkey/x11/key_tap.h"

namespace dravo::app::hotkey {

namespace hk = dravo::hotkey;
using config::HoldToTalkKey;

// What registering a binding reaches of the application.
struct BindingContext {
  AppState* app = nullptr;
  std::shared_ptr<hk::GlobalShortcuts> shortcuts;
  hk::AppHooks hooks;
  hk::KeyTapFactory taps;
  // The window focused now, as the text injector tells it (none when it cannot): the
  // edges of key layers that know no windows carry it.
  std::function<std::optional<uint64_t>()> focus;
};

// Owns a started key source; `stop` or dropping it stops the source (once).
class StartedSource : public HotkeySource {
 public:
  explicit StartedSource(std::unique_ptr<hk::HotkeySource> source) : source_(std::move(source)) {}
  ~StartedSource() override { stop(); }
  void stop() {
    std::lock_guard lock(mu_);
    if (source_) source_->stop();
    source_.reset();
  }

 private:
  std::mutex mu_;
  std::unique_ptr<hk::HotkeySource> source_;
};

Result<std::shared_ptr<HotkeySource>, hk::HotkeyError> build_dictate_source(const BindingContext& ctx,
                                                                            bool prefer_tier0_for_chords,
                                                                            const hk::Chord& chord,
                                                                            std::string_view dictate_text,
                                                                            EventSender events);

// Refuses a key that is the dictate trigger's physical key, and Fn, which X never reports.
Result<std::shared_ptr<HotkeySource>, std::string> register_hold_to_talk_key(
    const BindingContext& ctx, HoldToTalkKey key, std::shared_ptr<hk::SharedCoordinator> coordinator,
    EventSender events, std::shared_ptr<hk::HoldUiProbe> probe, std::shared_ptr<std::atomic<bool>> alive);

// After a change of the clean-to-Markdown settings or of the dictate shortcut.
Status<std::string> apply_markdown_binding(HotkeyState& state, const BindingContext& ctx,
                                           std::optional<hk::Chord> dictate);

// Registers the chord (after unregistering it) with a handler run on presses only.
Status<std::string> register_repaste_shortcut(const BindingContext& ctx, const hk::Chord& chord,
                                              std::function<void()> on_press);

// The set_repaste_shortcut command: none turns re-paste off. On a refusal or a failed
// registration ("failed to register the re-paste shortcut: ...") the previous re-paste
// binding stays.
Status<std::string> set_repaste_binding(HotkeyState& state, const BindingContext& ctx,
                                        const std::optional<std::string>& text, std::function<void()> on_press);

// Whether the push-to-talk warning changed.
bool record_dictate_rebind_outcome(AppState& app, const Status<std::string>& registered,
                                   const Status<std::string>& restored);

// What a dictate rebind did, for the command that reports it.
struct DictateRebindReport {
  bool registration_failed = false;          // the error is the new chord's registration
  std::optional<std::string> restore_error;  // the previous binding could not come back either
  bool warning_changed = false;              // the push-to-talk warning was set or cleared
  std::string stored_text;                   // on success: the text to store (canonical for a chord)
};

// The set_dictate_shortcut command's work: on a refusal the old source stays untouched;
// when the new chord cannot be registered the previous setting is registered again.
Status<std::string> rebind_dictate_shortcut(HotkeyState& state, const BindingContext& ctx, std::string_view text,
                                            DictateRebindReport* report = nullptr);

// The set_hold_to_talk_key command's work; none turns hold-to-talk off.
Status<std::string> rebind_hold_to_talk_key(HotkeyState& state, const BindingContext& ctx,
                                            std::optional<HoldToTalkKey> key);

}  // namespace dravo::app::hotkey
