// The body lists, one per file that builds bodies; the router joins them. A command
// appears in exactly one list (the router's tests check this against the table).
#pragma once

#include <span>
#include <string_view>

#include "app/commands/command.h"

namespace dravo::commands {

// The commands carried out inside the router (in_router.cpp).
std::span<const Body> in_router_bodies();
// The information commands built so far (info.cpp).
std::span<const Body> info_bodies();
// `mark_release_notes_seen` (release_notes_seen.cpp).
std::span<const Body> release_notes_seen_bodies();
// `get_updater_check_status`, `check_for_updates`, `install_update` (updater_commands.cpp).
std::span<const Body> updater_bodies();
// The overlay, materials and onboarding commands (window_commands.cpp).
std::span<const Body> window_bodies();
// The dismissals, the restart and the level monitor (control_commands.cpp).
std::span<const Body> control_bodies();
// The five model commands (model_commands.cpp).
std::span<const Body> model_bodies();
// `get_prompt_preview` (prompt_preview.cpp).
std::span<const Body> prompt_preview_bodies();
// The simple setting commands (setting_setters.cpp).
std::span<const Body> setting_setter_bodies();
// The dictate, re-paste, clean-to-Markdown and meeting shortcuts (shortcut_commands.cpp).
std::span<const Body> shortcut_bodies();
// The hold-to-talk key, the no-sound safety net and its alert (hold_key_commands.cpp).
std::span<const Body> hold_key_bodies();
// The clean-up settings (cleanup_commands.cpp).
std::span<const Body> cleanup_bodies();
// The API keys and the own server (key_commands.cpp).
std::span<const Body> key_bodies();
// Snippets and vocabulary entries (word_commands.cpp).
std::span<const Body> word_bodies();
// `get_settings` (settings_snapshot.cpp).
std::span<const Body> settings_snapshot_bodies();
// The setup progress, practice and setup-facts commands (setup_progress.cpp).
std::span<const Body> setup_progress_bodies();
// The device-order commands (input_device.cpp).
std::span<const Body> device_bodies();
// The microphone request, the Accessibility reset and the settings panes
// (permission_guidance.cpp).
std::span<const Body> permission_guidance_bodies();
// The attention list and the paste check (attention.cpp).
std::span<const Body> attention_bodies();
// `remove_all_data` (remove_all_data.cpp).
std::span<const Body> removal_bodies();
// The local clean-up model list, info and download (local_cleanup.cpp).
std::span<const Body> local_cleanup_bodies();
// The project, tag and description commands, the project exports and the notes
// prompt preview (meeting_projects.cpp).
std::span<const Body> meeting_project_bodies();
// Notes regeneration and the notes-writer status (meeting_notes.cpp).
std::span<const Body> meeting_notes_bodies();
// The meeting list and detail, invitations, deletion and one meeting's Markdown
// (meeting_records.cpp).
std::span<const Body> meeting_record_bodies();
// The action item commands (meeting_items.cpp).
std::span<const Body> meeting_item_bodies();
// One meeting's speakers and giving words (meeting_speakers.cpp).
std::span<const Body> meeting_speaker_bodies();
// The saved voices (meeting_voices.cpp).
std::span<const Body> meeting_voice_bodies();
// `usage_summary` (usage.cpp).
std::span<const Body> usage_bodies();
// `verify_own_server` (own_server_check.cpp).
std::span<const Body> own_server_check_bodies();
// The diagnostics snapshot and the support bundles (diagnostics.cpp).
std::span<const Body> diagnostics_bodies();
// `third_party_licences` (credits.cpp).
std::span<const Body> credits_bodies();
// The meeting-audio test (meeting_audio.cpp).
std::span<const Body> meeting_audio_bodies();
// The assistants page: rows, plans and actions (assistant_connect.cpp).
std::span<const Body> assistant_connect_bodies();
// The calendar's commands (calendar_commands.cpp).
std::span<const Body> calendar_bodies();
// Commands whose bodies are not part of this build yet (unbuilt.cpp): they decode their
// arguments and answer "`{cmd}` is not available in this build yet".
std::span<const Body> unbuilt_bodies();
// "`{command}` is not available in this build yet", as a rejection.
Outcome not_available(std::string_view command);

}  // namespace dravo::commands
