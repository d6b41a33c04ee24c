// AppConfig: every setting of the application that is not a secret.
//
// One plain value; the settings state hands out copies. The declaration order of the
// 47 fields is the order of the settings file and of the record's array form. Field
// defaults live once, in `migrate::field_defaults()`; `AppConfig::defaults()` decodes
// them so that a new install, a backfill and a repair all agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/enums.h"
#include "core/config/records.h"

namespace dravo::config {

inline constexpr uint32_t kSchemaVersion = 28;
inline constexpr size_t kMaxMutedSeries = 200;
inline constexpr size_t kMaxUserNameChars = 40;

struct AppConfig {
  uint32_t version = kSchemaVersion;
  bool launch_at_login = true;
  uint32_t asr_idle_unload_minutes = 10;
  uint32_t history_retention_days = 90;
  PasteCombo paste_combo = PasteCombo::Standard;
  std::string dictate_shortcut;
  bool vad_auto_stop_enabled = true;
  std::optional<std::string> cleanup_custom_prompt;
  std::vector<std::string> cleanup_vocabulary;
  CleanupProvider cleanup_primary_provider = CleanupProvider::OpenAi;
  std::string cleanup_primary_model;
  std::optional<CleanupProvider> cleanup_fallback_provider;
  std::optional<std::string> cleanup_fallback_model;
  std::optional<std::string> asr_model;
  bool telemetry_enabled = true;
  std::string telemetry_endpoint;
  CleanupMode cleanup_mode = CleanupMode::Local;
  bool markdown_enabled = false;
  std::string markdown_shortcut;
  std::vector<VocabularyEntry> vocabulary;
  std::vector<SnippetEntry> snippets;
  std::optional<HoldToTalkKey> hold_to_talk_key;
  std::optional<std::string> repaste_shortcut;
  std::optional<LocalCleanupSize> local_cleanup_size;
  std::string meeting_shortcut;
  MeetingAudioRetention meeting_audio_retention = MeetingAudioRetention::ThirtyDays;
  bool meeting_remember_voices = true;
  std::optional<OwnServerConfig> own_server;
  bool meeting_notes_use_cleanup_provider = false;
  std::optional<uint32_t> cleanup_primary_context_tokens;
  bool show_in_dock_while_open = true;
  bool home_stats_visible = true;
  bool home_intro_dismissed = false;
  std::vector<InputDeviceEntry> input_device_order;
  std::optional<uint64_t> input_device_order_edited_ms;
  std::vector<InputDeviceEntry> output_device_order;
  std::optional<uint64_t> output_device_order_edited_ms;
  std::optional<std::string> user_name;
  MeetingAssistantAccess meeting_assistant_access = MeetingAssistantAccess::Off;
  bool meeting_assistant_transcripts = false;
  std::vector<AssistantClientId> meeting_assistant_connected;
  bool calendar_prompts = true;
  std::vector<CalendarAccount> calendar_accounts;
  std::vector<SeriesKey> calendar_muted_series;
  std::optional<SetupProgress> setup_step;
  bool first_dictation_pending = false;
  DictationModelChoice dictation_model;

  // The new-install record: the field defaults with onboarding switched on
  // (first_dictation_pending true, setup_step at "welcome").
  static AppConfig defaults();

  // The record used when the settings file could not be used: the field defaults,
  // onboarding not restarted, and telemetry off (the file may have said no).
  static AppConfig fallback();

  // Moves the series to the end (most recent), forgetting the oldest beyond 200.
  void mute_calendar_series(const SeriesKey& key);

  bool operator==(const AppConfig&) const = default;
};

// The stored form of a user name: trimmed, at most 40 characters, none when blank.
std::optional<std::string> stored_user_name(std::string_view name);

// The default telemetry endpoint of this build ("" when the build has none).
std::string_view default_telemetry_endpoint();

}  // namespace dravo::config
