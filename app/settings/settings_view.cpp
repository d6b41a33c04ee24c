#include "app/settings/settings_view.h"

#include "app/hotkey/hotkey_state.h"
#include "core/base/json.h"
#include "core/config/config_json.h"

namespace dravo::app::settings {
namespace {

std::string_view notes_route(const config::AppConfig& c) {
  using config::CleanupMode;
  if (!c.meeting_notes_use_cleanup_provider || c.cleanup_mode == CleanupMode::Off ||
      c.cleanup_mode == CleanupMode::Local)
    return "local";
  // A key whose presence is unknown counts as stored.
  if (c.cleanup_mode == CleanupMode::Cloud) return "cloud";
  return c.own_server && c.own_server->context_tokens() ? "own_server" : "unavailable";
}

}  // namespace

Result<std::string, std::string> settings_snapshot(const commands::ManagedStates& states, const AppState& state) {
  const config::AppConfig c = state.config();
  const std::optional<std::string> asr_model = state.asr_model();
  bool markdown_active = false, hold_active = false, repaste_active = false;
  if (auto hotkeys = states.get<hotkey::HotkeyState>()) {
    markdown_active = hotkeys->markdown_source.with([](const auto& s) { return s.has_value() && *s != nullptr; });
    hold_active = hotkeys->hold_to_talk_binding_active();
    repaste_active = hotkeys->repaste_chord.get().has_value();
  }

  json::Writer w;
  w.begin_object();
  w.field("launchAtLogin", c.launch_at_login);
  w.key("apiKeys").begin_object();
  w.key("openRouter").null().key("openAi").null().key("anthropic").null();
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
  for (const auto& e : c.vocabulary) w.begin_object().field("spoken", e.spoken).field("written", e.written).end_object();
  w.end_array();
  w.key("snippets").begin_array();
  for (const auto& e : c.snippets)
    w.begin_object().field("trigger", e.trigger).field("expansion", e.expansion).end_object();
  w.end_array();
  w.field("meetingShortcut", c.meeting_shortcut);
  w.field("userName", c.user_name);
  w.field("meetingAudioRetention", c.meeting_audio_retention);
  w.field("meetingRememberVoices", c.meeting_remember_voices);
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
  w.key("ownServerKeySet").null();
  w.field("meetingNotesUseCleanupProvider", c.meeting_notes_use_cleanup_provider);
  w.field("cleanupPrimaryContextTokens", c.cleanup_primary_context_tokens);
  w.field("meetingNotesRoute", notes_route(c));
  w.field("dictationsKept", 20);
  w.field("showInDockWhileOpen", c.show_in_dock_while_open);
  w.field("homeStatsVisible", c.home_stats_visible);
  w.field("homeIntroDismissed", c.home_intro_dismissed);
  w.field("calendarPrompts", c.calendar_prompts);
  w.key("calendarConnected").begin_array();
  for (auto p : {config::CalendarProvider::Google, config::CalendarProvider::Microsoft, config::CalendarProvider::Apple}) {
    for (const auto& a : c.calendar_accounts) {
      if (a.provider != p) continue;
      w.value(config::word(p));
      break;
    }
  }
  w.end_array();
  w.field("calendarMutedSeriesCount", c.calendar_muted_series.size());
  w.end_object();
  return w.text();
}

}  // namespace dravo::app::settings
