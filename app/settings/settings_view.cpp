/*
 * Builds one JSON object from the saved settings, current warnings, live shortcut state and the
 * key ring's answers. The shorter settings_snapshot finds the key store and the launch entry and
 * passes them to the longer one, which queries them and writes the fields. For keys it writes
 * flags, not values. A source that cannot answer leads to null or to the saved setting, so the
 * rest of the snapshot is still delivered.
 */
#include "app/settings/settings_view.h"

#include "app/hotkey/hotkey_state.h"
#include "app/shell/autostart.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/config/config_json.h"

namespace dravo::app::settings {
namespace {

constexpr std::string_view kTarget = "dravo_app::settings";

// Where live notes go, from the key flags already read; an unknown key counts as stored.
std::string_view notes_route(const config::AppConfig& c, const std::optional<ApiKeyStatus>& keys) {
  using config::CleanupMode;
  // Notes stay local when they do not share the cleanup provider, and also when cleanup is off or
  // itself local.
  if (!c.meeting_notes_use_cleanup_provider || c.cleanup_mode == CleanupMode::Off ||
      c.cleanup_mode == CleanupMode::Local)
    return "local";
  // The whole `||` is the condition of the `?:`. With Anthropic chosen, unread keys give "cloud",
  // while keys that were read without an Anthropic one give "unavailable".
  if (c.cleanup_mode == CleanupMode::Cloud)
    return !keys || keys->has(c.cleanup_primary_provider) ? "cloud" : "unavailable";
  // Reached once off, local and cloud are ruled out. A saved server without a context size is
  // still "unavailable".
  return c.own_server && c.own_server->context_tokens() ? "own_server" : "unavailable";
}

// Null means the answer is unknown, which a reader must keep apart from false, meaning no key is
// stored.
void write_flag(json::Writer& w, std::string_view key, std::optional<bool> flag) {
  if (flag) w.field(key, *flag);
  else w.key(key).null();
}

}  // namespace

// All or nothing: the first slot that fails returns its error, so a status with some flags unread
// is never handed out.
Result<ApiKeyStatus, config::KeyStoreError> ApiKeyStatus::current(config::KeyStore& keys) {
  ApiKeyStatus out;
  // Each provider is paired with the address of its flag in `out`, so the loop fills the struct in
  // place.
  for (auto [provider, flag] : {std::pair{config::KeyProvider::OpenRouter, &out.openrouter},
                                std::pair{config::KeyProvider::OpenAi, &out.openai},
                                std::pair{config::KeyProvider::Anthropic, &out.anthropic}}) {
    auto set = keys.is_set(provider);
    if (!set) return Err(set.error());
    *flag = *set;
  }
  return out;
}

bool ApiKeyStatus::has(config::CleanupProvider provider) const {
  switch (provider) {
    case config::CleanupProvider::OpenRouter: return openrouter;
    case config::CleanupProvider::OpenAi: return openai;
    case config::CleanupProvider::Anthropic: return anthropic;
  }
  // Reached only by a value outside the listed providers. Without a default case, a compiler
  // warning can point out a provider added later.
  return false;
}

Result<std::string, std::string> settings_snapshot(const commands::ManagedStates& states, const AppState& state,
                                                   const ViewSources& sources) {
  // One copy serves the whole snapshot, so the fields taken from it agree even if the settings
  // change while the JSON is being written.
  const config::AppConfig c = state.config();
  const std::optional<std::string> asr_model = state.asr_model();

  std::optional<ApiKeyStatus> keys;
  std::optional<bool> own_server_key_set;
  // Without a key store the flags stay unknown and nothing is logged. The own-server key is asked
  // for separately, so a failure in one query does not discard the other's answer.
  if (sources.keys) {
    if (auto status = ApiKeyStatus::current(*sources.keys)) keys = *status;
    else log::warn(kTarget, "the key ring could not say which keys it holds", {{"err", status.error().to_string()}});
    if (auto set = sources.keys->is_set(config::KeyProvider::OwnServer)) own_server_key_set = *set;
    else
      log::warn(kTarget, "the key ring could not say whether it holds the own-server key",
                {{"err", set.error().to_string()}});
  }

  // The saved setting is only the fallback. If it says true but the actual entry reads as
  // disabled, the snapshot says false.
  bool launch_at_login = c.launch_at_login;
  if (sources.launch_at_login) {
    if (auto on = sources.launch_at_login()) launch_at_login = *on;
  }

  // These stay false when no HotkeyState is registered, whatever shortcuts the settings hold.
  bool markdown_active = false, hold_active = false, repaste_active = false;
  if (auto hotkeys = states.get<hotkey::HotkeyState>()) {
    // Both checks are needed: the optional can be empty, or hold a null pointer.
    markdown_active = hotkeys->markdown_source.with([](const auto& s) { return s.has_value() && *s != nullptr; });
    hold_active = hotkeys->hold_to_talk_binding_active();
    repaste_active = hotkeys->repaste_chord.get().has_value();
  }

  json::Writer w;
  w.begin_object();
  w.field("launchAtLogin", launch_at_login);
  w.key("apiKeys").begin_object();
  write_flag(w, "openRouter", keys ? std::optional(keys->openrouter) : std::nullopt);
  write_flag(w, "openAi", keys ? std::optional(keys->openai) : std::nullopt);
  write_flag(w, "anthropic", keys ? std::optional(keys->anthropic) : std::nullopt);
  w.end_object();
  w.field("dictateShortcut", c.dictate_shortcut);
  w.field("markdownEnabled", c.markdown_enabled);
  w.field("markdownShortcut", c.markdown_shortcut);
  w.field("markdownBindingActive", markdown_active);
  w.field("holdToTalkKey", c.hold_to_talk_key);
  w.field("holdToTalkBindingActive", hold_active);
  w.field("repasteShortcut", c.repaste_shortcut);
  w.field("repasteBindingActive", repaste_active);
  w.field("vadAutoStopEnabled", c.vad_auto_stop_enabled);
  w.field("configWarning", state.config_warning());
  w.field("pushToTalkWarning", state.push_to_talk_warning());
  const DesktopKeys desktop = state.desktop_keys();
  w.key("desktopKeys").begin_object();
  w.field("route", desktop.route);
  w.field("desktop", desktop.desktop);
  w.field("holdTrigger", desktop.hold_trigger);
  w.field("dictateTrigger", desktop.dictate_trigger);
  w.field("cancelTrigger", desktop.cancel_trigger);
  w.end_object();
  w.field("historyStoreWarning", state.history_store_warning());
  w.field("cleanupCustomPrompt", c.cleanup_custom_prompt);
  w.field("cleanupVocabulary", c.cleanup_vocabulary);
  w.field("cleanupPrimaryProvider", c.cleanup_primary_provider);
  w.field("cleanupPrimaryModel", c.cleanup_primary_model);
  w.field("asrModel", asr_model);
  w.field("pasteCombo", c.paste_combo);
  w.field("telemetryEnabled", c.telemetry_enabled);
  w.field("asrIdleUnloadMinutes", c.asr_idle_unload_minutes);
  w.field("cleanupMode", c.cleanup_mode);
  w.key("vocabulary").begin_array();
  for (const auto& e : c.vocabulary)
    w.begin_object().field("spoken", e.spoken).field("written", e.written).end_object();
  w.end_array();
  w.key("snippets").begin_array();
  for (const auto& e : c.snippets)
    w.begin_object().field("trigger", e.trigger).field("expansion", e.expansion).end_object();
  w.end_array();
  w.field("meetingShortcut", c.meeting_shortcut);
  w.field("userName", c.user_name);
  w.field("meetingAudioRetention", c.meeting_audio_retention);
  w.field("meetingRememberVoices", c.meeting_remember_voices);
  // ReadWrite is shown as ReadOnly and other values pass unchanged. Only the output is affected;
  // the stored setting keeps its value.
  w.field("meetingAssistantAccess", c.meeting_assistant_access == config::MeetingAssistantAccess::ReadWrite
                                        ? config::MeetingAssistantAccess::ReadOnly
                                        : c.meeting_assistant_access);
  w.field("meetingAssistantTranscripts", c.meeting_assistant_transcripts);
  if (c.own_server) {
    w.key("ownServer").begin_object();
    w.field("baseUrl", c.own_server->base_url());
    w.field("model", c.own_server->model());
    w.field("contextTokens", c.own_server->context_tokens());
    w.end_object();
  } else {
    w.key("ownServer").null();
  }
  write_flag(w, "ownServerKeySet", own_server_key_set);
  w.field("meetingNotesUseCleanupProvider", c.meeting_notes_use_cleanup_provider);
  w.field("cleanupPrimaryContextTokens", c.cleanup_primary_context_tokens);
  // Uses the same key flags as "apiKeys" above, so the two fields cannot disagree about a key that
  // changes in between.
  w.field("meetingNotesRoute", notes_route(c, keys));
  w.field("dictationsKept", 20);
  w.field("showInDockWhileOpen", c.show_in_dock_while_open);
  w.field("homeStatsVisible", c.home_stats_visible);
  w.field("homeIntroDismissed", c.home_intro_dismissed);
  w.field("calendarPrompts", c.calendar_prompts);
  w.key("calendarConnected").begin_array();
  // The outer loop fixes the order and the break limits each provider to one entry. Accounts
  // stored as Microsoft, Google, Google give Google once, then Microsoft once.
  for (auto p :
       {config::CalendarProvider::Google, config::CalendarProvider::Microsoft, config::CalendarProvider::Apple}) {
    for (const auto& a : c.calendar_accounts) {
      if (a.provider != p) continue;
      w.value(config::word(p));
      break;
    }
  }
  w.end_array();
  // Writes the number of muted series, not the series themselves.
  w.field("calendarMutedSeriesCount", c.calendar_muted_series.size());
  w.end_object();
  return w.text();
}

Result<std::string, std::string> settings_snapshot(const commands::ManagedStates& states, const AppState& state) {
  // A registered key store comes first, then the one held by the hotkey state. With neither, the
  // pointer stays null and the key flags are written as null.
  std::shared_ptr<config::KeyStore> keys = states.get<config::KeyStore>();
  if (!keys) {
    if (auto hotkeys = states.get<hotkey::HotkeyState>()) keys = hotkeys->keys;
  }
  std::shared_ptr<shell::LaunchAtLogin> entry = states.get<shell::LaunchAtLogin>();
  // With no registered entry, one is made for this session, so the real autostart state can still
  // be asked for.
  if (!entry) entry = std::make_shared<shell::LaunchAtLogin>(shell::LaunchAtLogin::for_this_session());
  // ViewSources holds a plain pointer to the store, so the local `keys` must live until the call
  // returns. The lambda shares ownership of the entry through its own copy.
  ViewSources sources{keys.get(), [entry] { return entry->is_enabled(); }};
  return settings_snapshot(states, state, sources);
}

}  // namespace dravo::app::settings
