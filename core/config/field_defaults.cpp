/*
 * Builds the table of default values, one JSON value per settings key, and a complete settings
 * object made from it. The table is created on first use and shared by reference afterwards, while
 * the object is assembled afresh on each call and belongs to the caller.
 */
#include "core/config/field_defaults.h"

#include "core/config/app_config.h"

namespace dravo::config::migrate {
namespace {

// The stored form of a device order holding only the system default.
json::Value default_device_order() {
  // Builds an array with one object, [{"kind": "system_default"}], used for both the input and the
  // output order.
  json::Value entry = json::Value::object();
  entry.set("kind", "system_default");
  json::Value order = json::Value::array();
  order.push_back(std::move(entry));
  return order;
}

}  // namespace

// The order differs from visit_app_config(), where markdown_enabled comes before vocabulary and
// local_cleanup_size before meeting_shortcut, so entries of the two lists must be paired by key,
// not by position. Initialisation of the local static is thread-safe, and callers get a const
// reference that stays valid until program exit.
const std::vector<FieldDefault>& field_defaults() {
  static const std::vector<FieldDefault> list = [] {
    json::Value none;
    json::Value empty = json::Value::array();
    std::string_view endpoint = default_telemetry_endpoint();
    // Each key is a string_view that owns nothing, so it must be a literal or other text that
    // outlives the table. `none` and `empty` are copied into every entry that names them.
    return std::vector<FieldDefault>{
        {"launch_at_login", true},
        {"asr_idle_unload_minutes", 10},
        {"history_retention_days", 90},
        {"paste_combo", "standard"},
        {"dictate_shortcut", "super+shift+Space"},
        {"vad_auto_stop_enabled", true},
        {"cleanup_custom_prompt", none},
        {"cleanup_vocabulary", empty},
        {"cleanup_primary_provider", "openai"},
        {"cleanup_primary_model", "gpt-5.6-luna"},
        {"cleanup_fallback_provider", "openrouter"},
        {"cleanup_fallback_model", "openai/gpt-5.6-luna"},
        {"asr_model", none},
        {"telemetry_enabled", true},
        {"telemetry_endpoint", endpoint},
        {"cleanup_mode", "local"},
        {"vocabulary", empty},
        {"markdown_enabled", false},
        {"markdown_shortcut", "super+shift+KeyM"},
        {"snippets", empty},
        // The X server never sees a PC keyboard's Fn key, so Linux holds right Ctrl.
        {"hold_to_talk_key", "right_ctrl"},
        {"repaste_shortcut", none},
        {"meeting_shortcut", "alt+shift+KeyM"},
        {"meeting_audio_retention", "thirty_days"},
        {"meeting_remember_voices", true},
        {"own_server", none},
        {"meeting_notes_use_cleanup_provider", false},
        {"cleanup_primary_context_tokens", none},
        {"show_in_dock_while_open", true},
        {"home_stats_visible", true},
        {"home_intro_dismissed", false},
        {"input_device_order", default_device_order()},
        {"input_device_order_edited_ms", none},
        {"output_device_order", default_device_order()},
        {"output_device_order_edited_ms", none},
        {"user_name", none},
        {"meeting_assistant_access", "off"},
        {"meeting_assistant_transcripts", false},
        {"meeting_assistant_connected", empty},
        {"calendar_prompts", true},
        {"calendar_accounts", empty},
        {"calendar_muted_series", empty},
        {"local_cleanup_size", none},
        {"setup_step", none},
        {"first_dictation_pending", false},
        {"dictation_model", "follows_release"},
    };
  }();
  return list;
}

json::Value current_field_defaults() {
  json::Value out = json::Value::object();
  // The version is not in the table, so it is added here; with the 46 defaults the object has 47
  // keys, matching kAppConfigFieldCount.
  out.set("version", kSchemaVersion);
  for (const FieldDefault& d : field_defaults()) out.set(std::string(d.key), d.value);
  return out;
}

}  // namespace dravo::config::migrate
