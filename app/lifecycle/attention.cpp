/*
 * Turns one snapshot of facts into an ordered list of items, and such a list into JSON text.
 * attention_items tests the facts in a fixed order and builds its items through item(), which adds
 * the notice flag and the action kind from a table. The tables and the client and provider lookups
 * are indexed by enum value, so their rows must keep the order of the enums in the header. No
 * state is kept between calls, so a caller can compare two lists to see whether anything changed.
 */
#include "app/lifecycle/attention.h"

#include <array>

#include <fmt/format.h>

#include "core/base/json.h"

namespace dravo::app::lifecycle {

namespace {

using shell::NavTarget;
using Kind = AttentionKind;

// Indexed by AttentionKind: ConfigWarning has value 6 and gives "config_warning". A kind inserted
// in the middle of the enum needs its name at the same place here. With the size fixed at 11, a
// missing name would still compile and leave an empty last entry.
constexpr std::array<std::string_view, 11> kKindNames = {
    "microphone_blocked",    "no_microphone",          "try_first_dictation", "accessibility_off",
    "paste_check",           "hold_key_inactive",      "config_warning",      "included_model_fetching",
    "included_model_failed", "assistant_needs_repair", "calendar_reconnect"};
// Indexed by AttentionActionKind, so the order must match that enum.
constexpr std::array<std::string_view, 5> kActionNames = {"navigate", "retry_downloads", "dismiss_config_warning",
                                                          "open_paste_check", "open_setup_at_try"};

// The part of an item that follows from its kind alone.
struct Fixed {
  bool notice;
  AttentionActionKind action;
};
// One row per AttentionKind, in enum order. A row left out at the end would compile and be
// zero-initialised, which reads as no notice and Navigate.
constexpr std::array<Fixed, 11> kFixed = {{
    {true, AttentionActionKind::Navigate},              // microphone_blocked
    {true, AttentionActionKind::Navigate},              // no_microphone
    {false, AttentionActionKind::OpenSetupAtTry},       // try_first_dictation
    {false, AttentionActionKind::Navigate},             // accessibility_off
    {true, AttentionActionKind::OpenPasteCheck},        // paste_check
    {true, AttentionActionKind::Navigate},              // hold_key_inactive
    {true, AttentionActionKind::DismissConfigWarning},  // config_warning
    {false, AttentionActionKind::Navigate},             // included_model_fetching
    {true, AttentionActionKind::RetryDownloads},        // included_model_failed
    {true, AttentionActionKind::Navigate},              // assistant_needs_repair
    {true, AttentionActionKind::Navigate},              // calendar_reconnect
}};

// The label opens the progress sentence; the target goes into the item for the models page.
struct ModelText {
  std::string_view label;
  std::string_view target;
};
// Dictation and MeetingSpeech have different labels but share the target "speech".
ModelText model_text(asr::included::ModelRole role) {
  switch (role) {
    case asr::included::ModelRole::Dictation: return {"Getting the dictation model", "speech"};
    case asr::included::ModelRole::MeetingSpeech: return {"Getting the meeting speech model", "speech"};
    case asr::included::ModelRole::Cleanup: return {"Getting the cleanup model", "cleanup"};
    case asr::included::ModelRole::MeetingNotes: return {"Getting the notes model", "meetings"};
  }
  // Reached by a role that no case names; it falls back to the dictation text.
  return {"Getting the dictation model", "speech"};
}

struct Named {
  std::string_view name;
  std::string_view id;
};
// The enum value is the index, so a new client needs its row at the matching place. The id becomes
// part of the item's target.
Named assistant(AssistantClient c) {
  constexpr std::array<Named, 5> kClients = {{{"Claude Desktop", "claude_desktop"},
                                              {"Claude Code", "claude_code"},
                                              {"Codex", "codex"},
                                              {"Cursor", "cursor"},
                                              {"VS Code", "vs_code"}}};
  return kClients[static_cast<size_t>(c)];
}
// Follows the order of CalendarProvider, as assistant() follows its own enum.
Named provider(CalendarProvider p) {
  constexpr std::array<Named, 3> kProviders = {
      {{"Google", "google"}, {"Microsoft", "microsoft"}, {"Apple Calendar", "apple"}}};
  return kProviders[static_cast<size_t>(p)];
}

// The list must not be empty, because front() is read at once; attention_items checks that before
// the call. Several repairs become one item that gives their number but leads to the first client.
AttentionItem assistant_item(const std::vector<RepairFact>& repairs) {
  const Named first = assistant(repairs.front().client);
  std::string sentence, action, target;
  if (repairs.size() > 1) {
    sentence = fmt::format("{} assistants can't reach Dravo.", repairs.size());
    action = "Fix";
    // No ":repair" or ":reconnect" suffix here, since the counted entries can need different
    // actions.
    target = fmt::format("connect-{}", first.id);
  } else if (repairs.front().action == RepairAction::Repair) {
    sentence = fmt::format("{} is set to start an old copy of Dravo.", first.name);
    action = "Repair";
    target = fmt::format("connect-{}:repair", first.id);
  } else {
    sentence = fmt::format("{} no longer lists Dravo.", first.name);
    action = "Reconnect";
    target = fmt::format("connect-{}:reconnect", first.id);
  }
  // The short text is the same in all three cases and names no client.
  return item(Kind::AssistantNeedsRepair, std::move(sentence), "An assistant can't reach Dravo", std::move(action),
              NavTarget::MeetingsSettings, std::move(target));
}

// Built like assistant_item, with the same need for a non-empty list: one row gets its own
// sentence, several get a count and the first provider's target.
AttentionItem calendar_item(const std::vector<CalendarNeed>& rows) {
  const Named first = provider(rows.front().provider);
  std::string sentence, action, target;
  if (rows.size() > 1) {
    sentence = fmt::format("{} calendars need you.", rows.size());
    action = "Fix";
    target = fmt::format("calendar-{}", first.id);
  } else if (rows.front().state == CalendarRowState::NeedsAdmin) {
    sentence = fmt::format("Your organisation has to approve Dravo for {}.", first.name);
    action = "Integrations";
    // An approval is not a new sign-in, so the target carries no ":reconnect".
    target = fmt::format("calendar-{}", first.id);
  } else {
    sentence = fmt::format("Sign in to {} again to keep reading your calendar.", first.name);
    action = "Reconnect";
    target = fmt::format("calendar-{}:reconnect", first.id);
  }
  return item(Kind::CalendarReconnect, std::move(sentence), "A calendar needs you", std::move(action),
              NavTarget::SettingsIntegrations, std::move(target));
}

}  // namespace

AttentionItem item(AttentionKind kind, std::string sentence, std::string short_text, std::string action,
                   shell::NavTarget page, std::optional<std::string> target) {
  // The kind picks the row, so callers cannot pass a notice flag or action kind that disagrees
  // with it.
  const Fixed fixed = kFixed[static_cast<size_t>(kind)];
  // Positional initialisation: the values must stay in the order in which AttentionItem declares
  // its members.
  return AttentionItem{std::move(sentence),
                       std::move(short_text),
                       std::move(action),
                       std::move(target),
                       fixed.notice,
                       fixed.action,
                       kind,
                       page};
}

// The order of the blocks is the order of the list. It matters beyond display, because the
// publisher gives the tray the first notice it finds, so an earlier block wins.
std::vector<AttentionItem> attention_items(const AttentionFacts& f) {
  using capture::MicAuthorization;
  using pipeline_runner::ClipboardFallbackCause;
  std::vector<AttentionItem> out;
  // Tested apart from no_microphone, so both items can appear together.
  if (f.microphone == MicAuthorization::Denied || f.microphone == MicAuthorization::Restricted)
    out.push_back(item(Kind::MicrophoneBlocked, "Microphone is off, so Dravo can't hear you.", "Microphone is off",
                       "Fix", NavTarget::SettingsDevices, std::nullopt));
  if (f.no_microphone)
    out.push_back(item(Kind::NoMicrophone, "No microphone found.", "No microphone found.", "Devices",
                       NavTarget::SettingsDevices, std::nullopt));
  if (f.first_dictation_pending)
    out.push_back(item(Kind::TryFirstDictation, "Try your first dictation.", "Try your first dictation",
                       "Try dictation", NavTarget::Home, std::nullopt));
  // A failed paste is reported only while Accessibility is trusted; otherwise the Accessibility
  // item takes its place. Other causes, or no cause, add nothing.
  if (f.accessibility_trusted) {
    if (f.last_paste_failure == ClipboardFallbackCause::PasteKeystrokeFailed ||
        f.last_paste_failure == ClipboardFallbackCause::TimedOut)
      out.push_back(item(Kind::PasteCheck, "Your last dictation went to the clipboard.",
                         "Your last dictation went to the clipboard", "Check pasting", NavTarget::Home, std::nullopt));
  } else if (f.no_delivery) {
    // The same kind as the item below, with other words, because here the clipboard is out of
    // reach too.
    out.push_back(item(Kind::AccessibilityOff,
                       "Dictated text can't reach any window this session: without XWayland this desktop gives Dravo "
                       "neither the paste nor the clipboard.",
                       "Dictated text can't be delivered", "Fix", NavTarget::SettingsDevices, std::nullopt));
  } else {
    out.push_back(item(Kind::AccessibilityOff, "Accessibility is off, so text goes to the clipboard.",
                       "Accessibility is off", "Fix", NavTarget::SettingsDevices, std::nullopt));
  }
  if (f.push_to_talk_warning) {
    // With Accessibility on, the fix lies at the "hold" target of the dictation settings. With it
    // off, the item leads to the same page as the Accessibility item and has no target.
    const bool trusted = f.accessibility_trusted;
    out.push_back(item(Kind::HoldKeyInactive, *f.push_to_talk_warning, "A dictation key isn't working", "Fix",
                       trusted ? NavTarget::DictationSettings : NavTarget::SettingsDevices,
                       trusted ? std::optional<std::string>("hold") : std::nullopt));
  }
  if (f.config_warning)
    out.push_back(item(Kind::ConfigWarning, *f.config_warning, "Settings had a problem", "Got it", NavTarget::Home,
                       std::nullopt));
  for (const auto& row : f.included_downloads) {
    if (row.fetch.kind != asr::included::FetchKind::Fetching) continue;
    const ModelText text = model_text(row.role);
    // A known percentage of 0 still prints "0%"; only an absent one gives the ellipsis.
    const std::string progress = row.fetch.percent ? fmt::format("{}%", *row.fetch.percent) : "\u2026";
    std::string sentence = fmt::format("{} \u00b7 {}", text.label, progress);
    out.push_back(item(Kind::IncludedModelFetching, sentence, sentence, "Models", NavTarget::SettingsModels,
                       std::string(text.target)));
    // One item at most, for the first row that is fetching.
    break;
  }
  // A second pass, so a failed row is reported even while another is fetching, and the fetching
  // item comes first whatever the row order.
  for (const auto& row : f.included_downloads) {
    if (row.fetch.kind != asr::included::FetchKind::Failed) continue;
    out.push_back(item(Kind::IncludedModelFailed, "A model didn't download.", "A model didn't download.", "Try again",
                       NavTarget::SettingsModels, std::string(model_text(row.role).target)));
    break;
  }
  if (!f.assistant_repairs.empty()) out.push_back(assistant_item(f.assistant_repairs));
  if (!f.calendars.empty()) out.push_back(calendar_item(f.calendars));
  return out;
}

// An empty list gives "[]".
std::string attention_json(const std::vector<AttentionItem>& items) {
  json::Writer w;
  w.begin_array();
  for (const AttentionItem& i : items) {
    w.begin_object();
    w.key("kind").value(kKindNames[static_cast<size_t>(i.kind)]);
    w.key("sentence").value(i.sentence);
    w.key("short").value(i.short_text);
    w.key("action").value(i.action);
    w.key("actionKind").value(kActionNames[static_cast<size_t>(i.action_kind)]);
    w.key("page").value(shell::page_id(i.page));
    // The key is written before the choice, so "target" is present in every object, as text or
    // null.
    w.key("target");
    if (i.target) w.value(*i.target);
    else w.null();
    w.key("notice").value(i.notice);
    w.end_object();
  }
  w.end_array();
  return w.text();
}

}  // namespace dravo::app::lifecycle
