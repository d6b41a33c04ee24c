// The one list of AppConfig's fields, in declaration order, for the code that walks
// them all (decoder, writer, environment overlay). `visit(key, member, presence)`:
// Required and Optional fields must appear in the array form; Defaulted ones (from
// own_server on) may be left out and then keep their field default.
#pragma once

#include <cstdint>

#include "core/config/app_config.h"

namespace dravo::config::detail {

// Says how a field missing from the array form is to be taken, and nothing about its default
// value: cleanup_fallback_provider is Optional, yet field_defaults() gives it "openrouter", while
// own_server is Defaulted and has no value there.
enum class Presence : uint8_t { Required, Optional, Defaulted };

// Kept by hand, so it must change together with the calls below: 27 fields up to
// meeting_remember_voices plus 20 from own_server on make 47. It also equals version plus the 46
// entries of field_defaults().
inline constexpr size_t kAppConfigFieldCount = 47;

// Calls `v` once per field and ignores what it returns, so a visitor can't stop the walk and must
// keep any error in its own state. Config is deduced: a const AppConfig hands out const members, a
// mutable one can be written through the reference. Member types differ, so the visitor needs a
// generic parameter, as in text_keys(). `v` is called as an lvalue because forwarding it could let
// the first call consume it.
template <typename Config, typename Visitor>
void visit_app_config(Config& c, Visitor&& v) {
  using P = Presence;
  v("version", c.version, P::Required);
  v("launch_at_login", c.launch_at_login, P::Required);
  v("asr_idle_unload_minutes", c.asr_idle_unload_minutes, P::Required);
  v("history_retention_days", c.history_retention_days, P::Required);
  v("paste_combo", c.paste_combo, P::Required);
  v("dictate_shortcut", c.dictate_shortcut, P::Required);
  v("vad_auto_stop_enabled", c.vad_auto_stop_enabled, P::Required);
  v("cleanup_custom_prompt", c.cleanup_custom_prompt, P::Optional);
  v("cleanup_vocabulary", c.cleanup_vocabulary, P::Required);
  v("cleanup_primary_provider", c.cleanup_primary_provider, P::Required);
  v("cleanup_primary_model", c.cleanup_primary_model, P::Required);
  v("cleanup_fallback_provider", c.cleanup_fallback_provider, P::Optional);
  v("cleanup_fallback_model", c.cleanup_fallback_model, P::Optional);
  v("asr_model", c.asr_model, P::Optional);
  v("telemetry_enabled", c.telemetry_enabled, P::Required);
  v("telemetry_endpoint", c.telemetry_endpoint, P::Required);
  v("cleanup_mode", c.cleanup_mode, P::Required);
  v("markdown_enabled", c.markdown_enabled, P::Required);
  v("markdown_shortcut", c.markdown_shortcut, P::Required);
  v("vocabulary", c.vocabulary, P::Required);
  v("snippets", c.snippets, P::Required);
  v("hold_to_talk_key", c.hold_to_talk_key, P::Optional);
  v("repaste_shortcut", c.repaste_shortcut, P::Optional);
  v("local_cleanup_size", c.local_cleanup_size, P::Optional);
  v("meeting_shortcut", c.meeting_shortcut, P::Required);
  v("meeting_audio_retention", c.meeting_audio_retention, P::Required);
  v("meeting_remember_voices", c.meeting_remember_voices, P::Required);
  // The Defaulted fields form one unbroken tail, which lets an array end early: 27 elements cover
  // everything above this call. A Required or Optional field placed after this point would break
  // that.
  v("own_server", c.own_server, P::Defaulted);
  v("meeting_notes_use_cleanup_provider", c.meeting_notes_use_cleanup_provider, P::Defaulted);
  v("cleanup_primary_context_tokens", c.cleanup_primary_context_tokens, P::Defaulted);
  v("show_in_dock_while_open", c.show_in_dock_while_open, P::Defaulted);
  v("home_stats_visible", c.home_stats_visible, P::Defaulted);
  v("home_intro_dismissed", c.home_intro_dismissed, P::Defaulted);
  v("input_device_order", c.input_device_order, P::Defaulted);
  v("input_device_order_edited_ms", c.input_device_order_edited_ms, P::Defaulted);
  v("output_device_order", c.output_device_order, P::Defaulted);
  v("output_device_order_edited_ms", c.output_device_order_edited_ms, P::Defaulted);
  v("user_name", c.user_name, P::Defaulted);
  v("meeting_assistant_access", c.meeting_assistant_access, P::Defaulted);
  v("meeting_assistant_transcripts", c.meeting_assistant_transcripts, P::Defaulted);
  v("meeting_assistant_connected", c.meeting_assistant_connected, P::Defaulted);
  v("calendar_prompts", c.calendar_prompts, P::Defaulted);
  v("calendar_accounts", c.calendar_accounts, P::Defaulted);
  v("calendar_muted_series", c.calendar_muted_series, P::Defaulted);
  v("setup_step", c.setup_step, P::Defaulted);
  v("first_dictation_pending", c.first_dictation_pending, P::Defaulted);
  v("dictation_model", c.dictation_model, P::Defaulted);
}

}  // namespace dravo::config::detail
