#include "app/hotkey/bindings.h"

#include <fmt/format.h>

#include "app/hotkey/portal_keys.h"
#include "app/state/app_state.h"
#include "core/base/log.h"
#include "core/hotkey/hold_session.h"
#include "core/hotkey/wayland/command_shortcuts.h"
#include "core/hotkey/wayland/portal_hotkey_source.h"
#include "core/hotkey/x11/global_shortcut_source.h"
#include "core/hotkey/x11/hold_to_talk_source.h"
#include "core/hotkey/x11/tier1_source.h"

namespace dravo::app::hotkey {
namespace {

constexpr std::string_view kTarget = "dravo_app::hotkey";
constexpr std::string_view kDictationPage = "Dictation › Settings";
constexpr std::string_view kMeetingsPage = "Meetings › Settings";

hk::Chord default_dictate_chord() { return *hk::parse_and_validate_dictate_shortcut(kDefaultDictateShortcut); }

// Stops the source taken out of a slot even when someone else still holds it.
void stop_taken(std::optional<std::shared_ptr<HotkeySource>> taken) {
  if (!taken || !*taken) return;
  if (auto* started = dynamic_cast<StartedSource*>(taken->get())) started->stop();
}

std::optional<hk::Chord> valid(std::string_view text) {
  auto chord = hk::parse_and_validate_dictate_shortcut(text);
  if (!chord) return std::nullopt;
  return *chord;
}

std::optional<hk::Chord> repaste_chord_of(const HotkeyState& state) {
  auto text = state.repaste_chord.get();
  return text ? valid(*text) : std::nullopt;
}

// The first collision of `chord` with the named rows, in order.
struct Row {
  std::optional<hk::Chord> other;
  std::string_view name;
  std::string_view page;
};
Status<std::string> reject_collisions(const hk::Chord& chord, std::initializer_list<Row> rows) {
  for (const Row& row : rows) {
    if (row.other && *row.other == chord) return Err(collision_message(chord, row.name, row.page));
  }
  return {};
}

void send_end_edge(const EventSender& events, std::string_view closed_message, bool with_err) {
  auto sent =
      events.try_send(hk::HotkeyEvent{std::nullopt, hk::Clock::now(), hk::HotkeyRole::Dictate, hk::HotkeyEdge::Ended});
  if (sent) return;
  if (with_err) {
    log::error(kTarget, closed_message, {{"err", std::string("the channel is closed")}});
  } else {
    log::error(kTarget, closed_message);
  }
}

}  // namespace

std::string collision_message(const hk::Chord& refused, std::string_view other, std::string_view page) {
  return fmt::format("{} is the {} shortcut. Change it in {}.", refused.display(), other, page);
}

hk::Chord dictate_chord_in_use(const AppState& app) {
  return valid(app.dictate_shortcut()).value_or(default_dictate_chord());
}

std::optional<hk::Chord> enabled_markdown_chord(const AppState& app) {
  if (!app.config().markdown_enabled) return std::nullopt;
  return valid(app.markdown_shortcut());
}

Result<hk::Chord, std::string> parse_and_validate_meeting_shortcut(std::string_view text, const AppState& app) {
  auto chord = hk::parse_and_validate_dictate_shortcut(text);
  if (!chord) return Err(chord.error());
  auto repaste = app.repaste_shortcut();
  auto collides = reject_collisions(*chord, {{dictate_chord_in_use(app), "dictation", kDictationPage},
                                             {enabled_markdown_chord(app), "clean-to-Markdown", kDictationPage},
                                             {repaste ? valid(*repaste) : std::nullopt, "re-paste", kDictationPage}});
  if (!collides) return Err(collides.error());
  return *chord;
}

Status<std::string> reject_if_dictate_rebind_collides_with_meeting(const hk::Chord& chord, const AppState& app) {
  return reject_collisions(chord, {{valid(app.meeting_shortcut()), "meeting", kMeetingsPage}});
}

Result<std::shared_ptr<HotkeySource>, hk::HotkeyError> build_dictate_source(const BindingContext& ctx,
                                                                            bool prefer_tier0_for_chords,
                                                                            const hk::Chord& chord,
                                                                            std::string_view dictate_text,
                                                                            EventSender events) {
  auto trigger = hk::parse_trigger(dictate_text);
  bool trusted = !ctx.hooks.input_trusted || ctx.hooks.input_trusted();
  bool plain = !trigger || trigger->kind == hk::Tier1Trigger::Kind::Chord;
  if (!(prefer_tier0_for_chords && plain)) {
    if (!trusted) {
      log::warn(kTarget,
                "X input extensions (XTest and XInput2) not available on the display; using tier-0 for the Dictate "
                "binding (decision-table row 1). Run Dravo in an X session to enable hold-mode/Fn-or-modifier-only "
                "dictation.");
    } else {
      hk::Tier1Parts parts;
      parts.trigger = trigger ? *trigger : hk::Tier1Trigger{hk::Tier1Trigger::Kind::Chord, chord, 0};
      parts.fallback = chord;
      parts.events = events;
      parts.shortcuts = ctx.shortcuts;
      parts.app = ctx.hooks;
      parts.taps = ctx.taps;
      auto source = std::make_unique<hk::Tier1Source>(std::move(parts));
      auto started = source->start();
      if (started) return std::shared_ptr<HotkeySource>(std::make_shared<StartedSource>(std::move(source)));
      log::warn(kTarget,
                "X11 tier-1 tap creation failed; falling back to tier-0 for the Dictate binding (decision-table row 2)",
                {{"err", started.error().to_string()}});
    }
  }
  auto source = std::make_unique<hk::GlobalShortcutSource>(ctx.shortcuts, chord, hk::HotkeyRole::Dictate, events);
  auto started = source->start();
  if (!started) return Err(started.error());
  return std::shared_ptr<HotkeySource>(std::make_shared<StartedSource>(std::move(source)));
}

Result<std::shared_ptr<HotkeySource>, std::string> register_hold_to_talk_key(
    const BindingContext& ctx, HoldToTalkKey key, std::shared_ptr<hk::SharedCoordinator> coordinator,
    EventSender events, std::shared_ptr<hk::HoldUiProbe> probe, std::shared_ptr<std::atomic<bool>> alive) {
  if (key == HoldToTalkKey::Fn) {
    return Err(
        fmt::format("{} is a macOS-only hold-to-talk key and cannot be registered on Linux", hk::display_name(key)));
  }
  if (ctx.app) {
    if (auto collision = hk::hold_key_collides_with_dictate(key, ctx.app->dictate_shortcut())) return Err(*collision);
  }
  // Nothing sees keys on this desktop: its bindings of `dravo-app --ptt` hold the dictation.
  if (std::dynamic_pointer_cast<hk::wayland::CommandOnlyShortcuts>(ctx.shortcuts)) {
    alive->store(true);
    return std::shared_ptr<HotkeySource>(std::make_shared<StartedSource>(nullptr));
  }
  if (auto portal = std::dynamic_pointer_cast<hk::wayland::PortalShortcuts>(ctx.shortcuts)) {
    // The desktop's portal reports the hold key's press and release; no key tap.
    auto source = std::make_unique<hk::wayland::PortalHotkeySource>(
        portal, portal_hold_shortcut(key), hk::HotkeyRole::Dictate, std::move(events), ctx.focus);
    auto started = source->start();
    if (!started) return Err(started.error().to_string());
    alive->store(true);
    return std::shared_ptr<HotkeySource>(std::make_shared<StartedSource>(std::move(source)));
  }
  hk::HoldSourceParts parts;
  parts.key = key;
  parts.edges = std::move(events);
  parts.coordinator = std::move(coordinator);
  parts.probe = std::move(probe);
  parts.health = std::make_shared<hk::HookHealth>();
  parts.alive = alive;
  parts.app = ctx.hooks;
  parts.taps = ctx.taps;
  auto source = std::make_unique<hk::HoldToTalkSource>(std::move(parts));
  alive->store(true);
  auto started = source->start();
  if (!started) return Err(started.error().to_string());
  return std::shared_ptr<HotkeySource>(std::make_shared<StartedSource>(std::move(source)));
}

Status<std::string> apply_markdown_binding(HotkeyState& state, const BindingContext& ctx,
                                           std::optional<hk::Chord> dictate) {
  auto old = state.markdown_source.get();
  state.markdown_source.set(std::nullopt);
  stop_taken(std::move(old));
  if (!ctx.app)
    return Err(
        std::string("app settings unavailable (should not happen -- AppState is managed for the app's whole life)"));
  auto settings = ctx.app->config();
  if (!settings.markdown_enabled) return {};
  hk::Chord dictate_chord = dictate ? *dictate : dictate_chord_in_use(*ctx.app);
  auto chord = hk::parse_and_validate_dictate_shortcut(settings.markdown_shortcut);
  if (!chord) return Err(chord.error());
  auto collides = reject_collisions(
      *chord, {{dictate_chord, "dictation", kDictationPage}, {repaste_chord_of(state), "re-paste", kDictationPage}});
  if (!collides) return collides;
  auto source =
      std::make_unique<hk::GlobalShortcutSource>(ctx.shortcuts, *chord, hk::HotkeyRole::Markdown, state.events);
  auto started = source->start();
  if (!started) return Err(fmt::format("failed to register the Markdown shortcut: {}", started.error().to_string()));
  state.markdown_source.set(std::make_shared<StartedSource>(std::move(source)));
  return {};
}

Status<std::string> register_repaste_shortcut(const BindingContext& ctx, const hk::Chord& chord,
                                              std::function<void()> on_press) {
  (void)ctx.shortcuts->unregister_chord(chord);
  return ctx.shortcuts->register_chord(chord, [on_press = std::move(on_press)](hk::HotkeyEdge edge) {
    if (edge == hk::HotkeyEdge::Pressed && on_press) on_press();
  });
}

Status<std::string> set_repaste_binding(HotkeyState& state, const BindingContext& ctx,
                                        const std::optional<std::string>& text, std::function<void()> on_press) {
  auto previous = repaste_chord_of(state);
  std::optional<hk::Chord> chord;
  if (text) {
    auto parsed = hk::parse_and_validate_dictate_shortcut(*text);
    if (!parsed) return Err(parsed.error());
    chord = *parsed;
    if (ctx.app) {
      auto collides =
          reject_collisions(*chord, {{valid(ctx.app->dictate_shortcut()), "dictation", kDictationPage},
                                     {enabled_markdown_chord(*ctx.app), "clean-to-Markdown", kDictationPage}});
      if (!collides) return collides;
    }
    if (previous && *previous == *chord) return {};
    auto registered = register_repaste_shortcut(ctx, *chord, std::move(on_press));
    if (!registered)
      return Err(fmt::format("failed to register the re-paste shortcut: {}",
                             hk::HotkeyError{hk::HotkeyError::Kind::Registration, registered.error()}.to_string()));
  }
  if (previous) (void)ctx.shortcuts->unregister_chord(*previous);
  state.repaste_chord.set(chord ? std::optional<std::string>(chord->display()) : std::nullopt);
  return {};
}

bool record_dictate_rebind_outcome(AppState& app, const Status<std::string>& registered,
                                   const Status<std::string>& restored) {
  if (!registered && !restored) {
    app.set_push_to_talk_warning(
        0, fmt::format("The Dictate key stopped working: a new shortcut could not be registered ({}) and the previous "
                       "one could not be restored ({}). Set a different shortcut in Dictation › Settings, or restart "
                       "Dravo.",
                       registered.error(), restored.error()));
    return true;
  }
  auto shown = app.push_to_talk_warning_full();
  if (shown.kind == 0 && shown.message) {
    app.set_push_to_talk_warning(0, std::nullopt);
    return true;
  }
  return false;
}

Status<std::string> rebind_dictate_shortcut(HotkeyState& state, const BindingContext& ctx, std::string_view text,
                                            DictateRebindReport* report) {
  DictateRebindReport unused;
  if (!report) report = &unused;
  if (!ctx.app)
    return Err(
        std::string("app settings unavailable (should not happen -- AppState is managed for the app's whole life)"));
  // A bare modifier or Fn runs on the tier-1 tap, with the default chord as its fallback.
  auto parsed = hk::parse_and_validate_dictate_shortcut(text);
  auto trigger = hk::parse_trigger(text);
  bool tap_only = trigger && trigger->kind != hk::Tier1Trigger::Kind::Chord;
  if (!parsed && !tap_only) return Err(parsed.error());
  hk::Chord chord = parsed ? *parsed : default_dictate_chord();
  auto collides = reject_collisions(chord, {{enabled_markdown_chord(*ctx.app), "clean-to-Markdown", kDictationPage},
                                            {repaste_chord_of(state), "re-paste", kDictationPage}});
  if (!collides) return collides;
  if (auto meeting = reject_if_dictate_rebind_collides_with_meeting(chord, *ctx.app); !meeting) return meeting;
  if (auto hold = hk::dictate_collides_with_hold_key(text, ctx.app->config().hold_to_talk_key)) return Err(*hold);

  if (state.coordinator && state.coordinator->state() == hk::CoordinatorState::Recording) {
    send_end_edge(
        state.events,
        "failed to enqueue the stop-and-deliver edge while rebinding the dictate shortcut mid-recording; the "
        "driver's event channel is closed (driver thread gone) -- the in-flight dictation will not be finished",
        false);
  }
  auto old = state.dictate_source.get();
  state.dictate_source.set(std::nullopt);
  stop_taken(std::move(old));  // frees its chord for the new registration

  Status<std::string> registered;
  Status<std::string> restored;
  auto built = build_dictate_source(ctx, true, chord, text, state.events);
  if (built) {
    state.dictate_source.set(*built);
  } else {
    registered = Err(built.error().to_string());
    std::string previous_text = ctx.app->dictate_shortcut();
    auto previous = build_dictate_source(ctx, true, dictate_chord_in_use(*ctx.app), previous_text, state.events);
    if (previous) {
      state.dictate_source.set(*previous);
    } else {
      restored = Err(previous.error().to_string());
    }
  }
  report->warning_changed = record_dictate_rebind_outcome(*ctx.app, registered, restored);
  if (!registered) {
    report->registration_failed = true;
    if (!restored) report->restore_error = restored.error();
    return registered;
  }
  report->stored_text = parsed ? parsed->display() : std::string(text);
  auto markdown = apply_markdown_binding(state, ctx, chord);
  if (!markdown)
    log::warn(kTarget,
              "the clean-to-Markdown binding could not be re-registered after the dictation shortcut changed; that key "
              "is inactive until it is rebound",
              {{"err", markdown.error()}});
  return {};
}

Status<std::string> rebind_hold_to_talk_key(HotkeyState& state, const BindingContext& ctx,
                                            std::optional<HoldToTalkKey> key) {
  if (key && ctx.app) {
    if (auto collision = hk::hold_key_collides_with_dictate(*key, ctx.app->dictate_shortcut())) return Err(*collision);
  }
  if (state.probe && state.probe->recording_trigger() == hk::UiTrigger::Hold) {
    send_end_edge(state.events,
                  "hold-to-talk rebind could not enqueue the end edge (driver channel closed) -- the in-flight session "
                  "cannot be handed off",
                  true);
  }
  auto old = state.hold_source.get();
  state.hold_source.set(std::nullopt);
  stop_taken(std::move(old));
  if (state.probe) state.probe->reset();
  if (!key) return {};
  auto registered =
      register_hold_to_talk_key(ctx, *key, state.coordinator, state.events, state.probe, state.hold_alive);
  if (!registered) return Err(fmt::format("failed to register the hold-to-talk key: {}", registered.error()));
  state.hold_source.set(*registered);
  return {};
}

}  // namespace dravo::app::hotkey
