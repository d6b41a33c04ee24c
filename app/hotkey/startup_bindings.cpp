/*
 * Registers the hotkeys at start-up in a fixed order: dictation, clean-to-Markdown, hold-to-talk,
 * then re-paste. Dictation comes first because the Markdown and re-paste steps are given the chord
 * it really uses, which is the default one when the setting cannot be parsed. A failure to start
 * dictation ends the function with an error before another binding is tried. Later failures are
 * logged and passed over, so the caller still gets success. The handles and the re-paste chord are
 * kept in the shared hotkey state.
 */
#include "app/hotkey/startup_bindings.h"

#include <fmt/format.h>

#include "app/state/app_state.h"
#include "core/base/log.h"
#include "core/hotkey/hold_session.h"

namespace dravo::app::hotkey {
namespace {

constexpr std::string_view kTarget = "dravo_app::hotkey";

// Goes through three hurdles: the text must parse, the chord must be free, and the registration
// must succeed. Each failure logs one warning and returns, with the caller told nothing.
void start_repaste(HotkeyState& state, const BindingContext& ctx, const std::string& configured,
                   const hk::Chord& dictate, std::function<void()> on_press) {
  // Cleared first, so that each early return below leaves no chord recorded as active.
  state.repaste_chord.set(std::nullopt);
  auto chord = hk::parse_and_validate_dictate_shortcut(configured);
  if (!chord) {
    log::warn(kTarget,
              "the re-paste shortcut is not a valid chord; that key is inactive for this session -- pre-dictation "
              "startup config recovery, not a pipeline-stage failure (F-86 fix batch A, ARCH-6)",
              {{"configured", configured}, {"err", chord.error()}});
    return;
  }
  std::optional<std::string> collision;
  // Compares parsed chords rather than setting texts, against the dictation chord in use. If the
  // dictate setting was rejected and the default took over, a re-paste setting equal to that
  // default is still caught here. Dictation is checked before Markdown, so a chord equal to both
  // is reported as the dictation shortcut.
  if (*chord == dictate) {
    collision = collision_message(*chord, "dictation", "Dictation › Settings");
  } else if (auto markdown = enabled_markdown_chord(*ctx.app); markdown && *markdown == *chord) {
    collision = collision_message(*chord, "clean-to-Markdown", "Dictation › Settings");
  }
  if (collision) {
    log::warn(kTarget, "the re-paste shortcut is inactive for this session", {{"err", *collision}});
    return;
  }
  // The callback is handed over only here, after the checks, so a rejected chord never has a
  // handler attached.
  auto registered = register_repaste_shortcut(ctx, *chord, std::move(on_press));
  if (!registered) {
    log::warn(kTarget,
              "the re-paste shortcut could not be registered; that key is inactive for this session -- pre-dictation "
              "startup config recovery, not a pipeline-stage failure (same posture as the Markdown/hold-to-talk "
              "bindings, F-86 fix batch A, ARCH-6)",
              {{"configured", configured}, {"err", registered.error()}});
    return;
  }
  // Recorded last, so a stored chord means that the registration succeeded. It is the display form
  // of the chord, which can order the modifiers differently from the configured text.
  state.repaste_chord.set(chord->display());
}

}  // namespace

Status<std::string> start_bindings(HotkeyState& state, const BindingContext& ctx, std::function<void()> repaste_press) {
  // The settings below are all read through this pointer, so the check has to come before them.
  if (!ctx.app)
    return Err(std::string(
        "app settings unavailable (should not happen -- AppState is managed before HotkeyState::init ever runs)"));
  const std::string dictate_text = ctx.app->dictate_shortcut();
  const bool markdown_enabled = ctx.app->config().markdown_enabled;
  const std::string markdown_text = ctx.app->markdown_shortcut();
  const auto hold_key = ctx.app->config().hold_to_talk_key;
  const auto repaste_text = ctx.app->repaste_shortcut();

  // Dereferenced without a check, so the default shortcut must itself pass this validation;
  // whoever changes that constant has to keep it so.
  hk::Chord dictate = *hk::parse_and_validate_dictate_shortcut(kDefaultDictateShortcut);
  if (auto parsed = hk::parse_and_validate_dictate_shortcut(dictate_text)) {
    dictate = *parsed;
  } else {
    log::warn(kTarget,
              "configured dictate_shortcut is not a valid tier-0/win-tier1 chord; using the default chord for that "
              "path -- pre-dictation startup config recovery, not a pipeline-stage failure (no dictation exists yet; "
              "F-86 fix batch A, ARCH-6). On Linux, tier1::parse_trigger still parses this same string independently "
              "and may accept it as a bare Fn/modifier-only trigger even though this warning fired.",
              {{"configured", dictate_text}, {"err", parsed.error()}});
  }

  // Takes both the parsed chord and the raw setting, because the text may still be accepted as a
  // trigger that the chord parser rejects, as the warning above explains.
  auto source = build_dictate_source(ctx, true, dictate, dictate_text, state.events);
  if (!source) return Err(fmt::format("failed to start hotkey source: {}", source.error().to_string()));
  // Stored before the optional bindings are tried, so that their failures leave the dictation
  // source in place.
  state.dictate_source.set(*source);

  if (markdown_enabled) {
    // Works on the state directly, so a success needs nothing stored here. The dictation chord is
    // passed along because a Markdown shortcut equal to it is refused.
    auto markdown = apply_markdown_binding(state, ctx, dictate);
    if (!markdown) {
      log::warn(kTarget,
                "the clean-to-Markdown binding could not be registered; that key is inactive for this session and "
                "dictation is unaffected -- pre-dictation startup config recovery, not a pipeline-stage failure (F-86 "
                "fix batch A, ARCH-6)",
                {{"configured", markdown_text}, {"err", markdown.error()}});
    }
  }

  if (hold_key) {
    // The coordinator, event channel, probe and alive flag come from the state, so they must be
    // set up before start-up reaches this call.
    auto hold =
        register_hold_to_talk_key(ctx, *hold_key, state.coordinator, state.events, state.probe, state.hold_alive);
    if (hold) {
      state.hold_source.set(*hold);
    } else {
      log::warn(kTarget,
                "the hold-to-talk key binding could not be registered; that key is inactive for this session and "
                "dictation is unaffected -- pre-dictation startup config recovery, not a pipeline-stage failure (same "
                "posture as the Markdown binding, F-86 fix batch A, ARCH-6)",
                {{"key", std::string(hk::log_name(*hold_key))}, {"err", hold.error()}});
      // Besides the log entry, this failure leaves a message worded for the user in the app state,
      // naming the key, the reason and what still works.
      ctx.app->set_push_to_talk_warning(
          1, fmt::format("The hold-to-talk key ({}) could not be registered ({}). Your regular dictate shortcut still "
                         "works; try a different hold-to-talk key in Dictation › Settings, or restart Dravo.",
                         hk::display_name(*hold_key), hold.error()));
    }
  }

  // Runs last, when the dictation chord is settled. With no re-paste shortcut configured the
  // callback is simply dropped.
  if (repaste_text) start_repaste(state, ctx, *repaste_text, dictate, std::move(repaste_press));
  return {};
}

}  // namespace dravo::app::hotkey
