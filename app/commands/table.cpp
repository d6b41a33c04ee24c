#include "app/commands/table.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/arg_records.h"
#include "app/commands/args.h"
#include "core/config/config_json.h"

namespace dravo::commands {
namespace {

// Argument lists, in decode order.
constexpr Param kAddActionItem[] = {text("meetingId"), text("text")};
// The quoted names are the keys of the JSON arguments, in camel case, while command names use
// underscores. A body asks for an argument by this same key, so renaming one means changing the
// list, the body and the callers together.
constexpr Param kAddCleanupVocabularyTerm[] = {text("term")};
constexpr Param kAddSnippet[] = {text("trigger"), text("expansion")};
constexpr Param kAddVocabularyEntry[] = {text("spoken"), text("written")};
// text reads a plain string, while arg<T> decodes straight into T, so the body gets a typed value
// and has no string to interpret.
constexpr Param kAnswerCalendarPrompt[] = {text("promptId"), arg<CalendarPromptAnswer>("answer")};
constexpr Param kAssistantConnect[] = {arg<config::AssistantClientId>("client"), arg<AssistantAction>("action")};
// The same two arguments as kAssistantConnect, so what was sent for the plan can be sent unchanged
// to connect. Keep the two lists alike.
constexpr Param kAssistantConnectPlan[] = {arg<config::AssistantClientId>("client"), arg<AssistantAction>("action")};
constexpr Param kChooseCalendarMeeting[] = {text("choiceId")};
// The provider is plain text here, where kSetCleanupPrimary decodes an enum. An unknown name
// therefore gets past decoding and is left to the command.
constexpr Param kClearApiKey[] = {text("provider")};
// The speaker is given by a number next to the meeting's id; the naming and rejecting lists use
// the same pair with the same types.
constexpr Param kConfirmMeetingSpeaker[] = {text("meetingId"), u64("localId")};
constexpr Param kConnectCalendar[] = {arg<config::CalendarProvider>("provider")};
constexpr Param kCopyMeetingMarkdown[] = {text("meetingId"), flag("withTranscript")};
constexpr Param kCopyProjectMarkdown[] = {text("project"), flag("withTranscript")};
constexpr Param kDeleteMeeting[] = {text("meetingId")};
// A 32-bit id, unlike the 64-bit localId of the speaker lists; the body has to ask for the
// matching width.
constexpr Param kDeleteVoiceprint[] = {text("personId"), u32("voiceprintId")};
constexpr Param kDisconnectCalendar[] = {arg<config::CalendarProvider>("provider")};
constexpr Param kDownloadLocalModel[] = {text("modelId")};
constexpr Param kExportMeetingMarkdown[] = {text("meetingId"), flag("withTranscript")};
constexpr Param kExportProjectFolder[] = {text("project"), flag("withTranscript")};
// traceId may be null or left out, and the body then sees an empty optional; includeContent has to
// be given.
constexpr Param kExportReproBundle[] = {flag("includeContent"), opt_text("traceId")};
constexpr Param kForgetInputDevice[] = {text("key")};
constexpr Param kForgetOutputDevice[] = {text("key")};
constexpr Param kForgetSavedVoice[] = {text("personId")};
constexpr Param kGetDiagnosticsHistoryEntry[] = {text("traceId")};
// The meeting is optional in both of these getters, as it is in their setters, so a call without
// an id decodes and the body must handle that case.
constexpr Param kGetMeetingContext[] = {opt_text("meetingId")};
constexpr Param kGetMeetingProject[] = {opt_text("meetingId")};
// Takes a whole list of pieces and one target in a single call, each decoded into its own record
// type.
constexpr Param kGiveMeetingWords[] = {text("meetingId"), arg<std::vector<GivePiece>>("pieces"),
                                       arg<MeetingRowsTarget>("to")};
constexpr Param kKeepRecording[] = {u64("epoch")};
constexpr Param kLinkMeetingInvite[] = {text("meetingId"), opt_text("choiceId")};
// Minutes are signed, since zones west of UTC are negative: UTC-5 is -300 and UTC+5:30 is 330.
// Real offsets run from -720 to 840, well inside 16 bits.
constexpr Param kListCalendarAroundNow[] = {i16("utcOffsetMinutes")};
constexpr Param kListCalendarToday[] = {i16("utcOffsetMinutes")};
constexpr Param kMarkReleaseNotesSeen[] = {text("version")};
constexpr Param kMeetingDetail[] = {text("meetingId")};
constexpr Param kMeetingInvite[] = {text("meetingId")};
constexpr Param kMeetingSpeakers[] = {text("meetingId")};
// Both numbers have the same type, so only the keys tell source from destination; a mix-up would
// compile and merge the wrong way round.
constexpr Param kMergeMeetingSpeakers[] = {text("meetingId"), u64("fromLocal"), u64("intoLocal")};
// Like the speaker merge, but with text ids, and again only the keys give the direction.
constexpr Param kMergeSavedVoices[] = {text("from"), text("into")};
constexpr Param kNameMeetingSpeaker[] = {text("meetingId"), u64("localId"), text("name"), flag("remember")};
constexpr Param kOpenSystemPane[] = {arg<SystemPane>("pane")};
constexpr Param kPasteCheckFacts[] = {flag("opened")};
constexpr Param kRecordSetupSignal[] = {arg<SetupSignal>("signal")};
constexpr Param kRegenerateMeetingNotes[] = {text("meetingId"), flag("keepItems")};
constexpr Param kRejectMeetingSpeakerSuggestion[] = {text("meetingId"), u64("localId")};
constexpr Param kRemoveCleanupVocabularyTerm[] = {text("term")};
constexpr Param kRemoveSnippet[] = {text("trigger")};
constexpr Param kRemoveVocabularyEntry[] = {text("spoken")};
constexpr Param kRenameSavedVoice[] = {text("personId"), text("name")};
// The key "draft" is also used by kVerifyOwnServer, but with another record: OwnServerSave here,
// OwnServerDraft there. A field added to one does not reach the other.
constexpr Param kSaveOwnServer[] = {arg<OwnServerSave>("draft"), flag("activate")};
constexpr Param kSavedVoiceDetail[] = {text("personId")};
constexpr Param kScheduleRecording[] = {text("choiceId"), i16("utcOffsetMinutes")};
// An item is found by its meeting and its seq together, here and in kSetActionItemState.
constexpr Param kSetActionItemAssignee[] = {text("meetingId"), u64("seq"), arg<ActionItemAssignee>("assignee")};
constexpr Param kSetActionItemState[] = {text("meetingId"), u64("seq"), arg<ActionItemState>("state")};
constexpr Param kSetApiKey[] = {text("provider"), text("key")};
// Unsigned, so a negative number of minutes does not fit the type; any upper limit is up to the
// command.
constexpr Param kSetAsrIdleUnloadMinutes[] = {u32("minutes")};
constexpr Param kSetAsrModel[] = {text("modelId")};
constexpr Param kSetCalendarPrompts[] = {flag("value")};
constexpr Param kSetCalendarSelected[] = {arg<config::CalendarProvider>("provider"), text("calendarId"), flag("on")};
constexpr Param kSetCleanupCustomPrompt[] = {text("prompt")};
constexpr Param kSetCleanupMode[] = {arg<config::CleanupMode>("mode")};
constexpr Param kSetCleanupPrimary[] = {arg<config::CleanupProvider>("provider"), text("model")};
// The optional number makes null a valid choice, distinct from 0, which arrives as a real value.
constexpr Param kSetCleanupPrimaryContextTokens[] = {opt<uint32_t>("tokens")};
// Required text: dictation has no off state here, unlike re-paste, whose shortcut is optional.
constexpr Param kSetDictateShortcut[] = {text("shortcut")};
// An optional enum: null decodes as no key, while a given key has to be one that HoldToTalkKey
// knows.
constexpr Param kSetHoldToTalkKey[] = {opt<config::HoldToTalkKey>("key")};
constexpr Param kSetHomeStatsVisible[] = {flag("value")};
// A list of strings under one key; the list is sent whole, not as single moves.
constexpr Param kSetInputDeviceOrder[] = {texts("keys")};
constexpr Param kSetLaunchAtLogin[] = {flag("enabled")};
constexpr Param kSetLocalCleanupSize[] = {arg<config::LocalCleanupSize>("size")};
constexpr Param kSetMarkdownEnabled[] = {flag("enabled")};
// Decoding checks only that this is a string. Whether it is a usable chord comes out when the
// binding is made.
constexpr Param kSetMarkdownShortcut[] = {text("shortcut")};
constexpr Param kSetMeetingAssistantAccess[] = {arg<config::MeetingAssistantAccess>("access")};
constexpr Param kSetMeetingAssistantTranscripts[] = {flag("enabled")};
constexpr Param kSetMeetingAudioRetention[] = {arg<config::MeetingAudioRetention>("retention")};
// The meeting may be left out but the text may not.
constexpr Param kSetMeetingContext[] = {opt_text("meetingId"), text("text")};
constexpr Param kSetMeetingNotesUseCleanupProvider[] = {arg<MeetingNotesSwitch>("choice")};
// Both arguments are optional, so even an empty object decodes; the body has to tell apart a
// missing meeting and a missing project.
constexpr Param kSetMeetingProject[] = {opt_text("meetingId"), opt_text("project")};
constexpr Param kSetMeetingRememberVoices[] = {flag("enabled")};
constexpr Param kSetMeetingShortcut[] = {text("shortcut")};
constexpr Param kSetMeetingTags[] = {text("meetingId"), texts("tags")};
constexpr Param kSetOutputDeviceOrder[] = {texts("keys")};
constexpr Param kSetPasteCombo[] = {text("combo")};
// Must stay optional: set_repaste_shortcut reads it as std::optional<std::string>, and null is how
// the binding is turned off.
constexpr Param kSetRepasteShortcut[] = {opt_text("shortcut")};
constexpr Param kSetSetupName[] = {text("name")};
constexpr Param kSetSetupProgress[] = {arg<config::SetupStep>("step")};
constexpr Param kSetShowInDockWhileOpen[] = {flag("value")};
constexpr Param kSetTelemetryEnabled[] = {flag("enabled")};
constexpr Param kSetUserName[] = {text("name")};
constexpr Param kSetVadAutoStopEnabled[] = {flag("enabled")};
constexpr Param kUninstallLocalModel[] = {text("modelId")};
// The original trigger is sent beside the new one, so an update can change the trigger itself and
// still say which snippet is meant.
constexpr Param kUpdateSnippet[] = {text("originalTrigger"), text("trigger"), text("expansion")};
// Works as for snippets: originalSpoken names the entry, and the other two are its new contents.
constexpr Param kUpdateVocabularyEntry[] = {text("originalSpoken"), text("spoken"), text("written")};
// An 8-bit count, so days can be 0 to 255; 365 would not fit. Zero does fit, so the body has to
// cope with it.
constexpr Param kUsageSummary[] = {arg<uint8_t>("days"), i16("utcOffsetMinutes")};
constexpr Param kUseInputDeviceNow[] = {text("key")};
constexpr Param kUseOutputDeviceNow[] = {text("key")};
// Takes the draft alone, without the activate flag that saving has.
constexpr Param kVerifyOwnServer[] = {arg<OwnServerDraft>("draft")};

// Sorted by name: lookup is a binary search.
constexpr CommandSpec kTable[] = {
    {"add_action_item", Kind::Async, kAddActionItem},
    {"add_cleanup_vocabulary_term", Kind::Sync, kAddCleanupVocabularyTerm},
    {"add_snippet", Kind::Sync, kAddSnippet},
    {"add_vocabulary_entry", Kind::Sync, kAddVocabularyEntry},
    {"answer_calendar_prompt", Kind::Async, kAnswerCalendarPrompt},
    {"assistant_clients", Kind::Async, {}},
    {"assistant_connect", Kind::Async, kAssistantConnect},
    {"assistant_connect_plan", Kind::Async, kAssistantConnectPlan},
    {"assistant_connections", Kind::Sync, {}},
    {"cancel_calendar_connect", Kind::Sync, {}},
    {"cancel_scheduled_recording", Kind::Sync, {}},
    {"check_for_updates", Kind::Async, {}},
    {"choose_calendar_meeting", Kind::Async, kChooseCalendarMeeting},
    {"clear_api_key", Kind::Sync, kClearApiKey},
    {"clear_calendar_muted_series", Kind::Sync, {}},
    {"clear_own_server", Kind::Sync, {}},
    {"confirm_meeting_speaker", Kind::Async, kConfirmMeetingSpeaker},
    {"connect_calendar", Kind::Async, kConnectCalendar},
    {"copy_meeting_markdown", Kind::Async, kCopyMeetingMarkdown},
    {"copy_project_markdown", Kind::Async, kCopyProjectMarkdown},
    {"delete_meeting", Kind::Async, kDeleteMeeting},
    {"delete_voiceprint", Kind::Async, kDeleteVoiceprint},
    {"disconnect_calendar", Kind::Async, kDisconnectCalendar},
    {"dismiss_config_warning", Kind::Sync, {}},
    {"dismiss_home_intro", Kind::Sync, {}},
    {"dismiss_paste_check", Kind::Sync, {}},
    {"download_local_model", Kind::Async, kDownloadLocalModel},
    {"export_debug_bundle", Kind::Async, {}},
    {"export_meeting_markdown", Kind::Async, kExportMeetingMarkdown},
    {"export_project_folder", Kind::Async, kExportProjectFolder},
    {"export_repro_bundle", Kind::Async, kExportReproBundle},
    {"finish_setup", Kind::Sync, {}},
    {"forget_input_device", Kind::Async, kForgetInputDevice},
    {"forget_output_device", Kind::Async, kForgetOutputDevice},
    {"forget_saved_voice", Kind::Async, kForgetSavedVoice},
    {"get_app_info", Kind::Sync, {}},
    {"get_applied_overlay_material", Kind::Sync, {}},
    {"get_applied_window_material", Kind::Sync, {}},
    {"get_attention_items", Kind::Async, {}},
    {"get_calendar_facts", Kind::Sync, {}},
    {"get_calendar_prompt", Kind::Sync, {}},
    {"get_diagnostics_history_entry", Kind::Sync, kGetDiagnosticsHistoryEntry},
    {"get_diagnostics_snapshot", Kind::Async, {}},
    {"get_local_cleanup_info", Kind::Async, {}},
    {"get_meeting_context", Kind::Async, kGetMeetingContext},
    {"get_meeting_project", Kind::Async, kGetMeetingProject},
    {"get_meeting_prompt_preview", Kind::Sync, {}},
    {"get_permission_guidance_snapshot", Kind::Async, {}},
    {"get_prompt_preview", Kind::Sync, {}},
    {"get_reduce_transparency_preferred", Kind::Sync, {}},
    {"get_release_notes", Kind::Sync, {}},
    {"get_settings", Kind::Sync, {}},
    {"get_updater_check_status", Kind::Sync, {}},
    {"give_meeting_words", Kind::Async, kGiveMeetingWords},
    {"hide_overlay", Kind::Sync, {}},
    {"included_downloads_status", Kind::Sync, {}},
    {"install_update", Kind::Async, {}},
    {"keep_recording", Kind::Sync, kKeepRecording},
    {"link_meeting_invite", Kind::Async, kLinkMeetingInvite},
    {"list_asr_models", Kind::Sync, {}},
    {"list_calendar_around_now", Kind::Sync, kListCalendarAroundNow},
    {"list_calendar_today", Kind::Sync, kListCalendarToday},
    {"list_input_devices", Kind::Async, {}},
    {"list_local_cleanup_models", Kind::Async, {}},
    {"list_meetings", Kind::Async, {}},
    {"list_output_devices", Kind::Async, {}},
    {"list_saved_voices", Kind::Async, {}},
    {"mark_release_notes_seen", Kind::Sync, kMarkReleaseNotesSeen},
    {"meeting_detail", Kind::Async, kMeetingDetail},
    {"meeting_invite", Kind::Async, kMeetingInvite},
    {"meeting_notes_model_status", Kind::Async, {}},
    {"meeting_projects", Kind::Async, {}},
    {"meeting_speakers", Kind::Async, kMeetingSpeakers},
    {"merge_meeting_speakers", Kind::Async, kMergeMeetingSpeakers},
    {"merge_saved_voices", Kind::Async, kMergeSavedVoices},
    {"name_meeting_speaker", Kind::Async, kNameMeetingSpeaker},
    {"note_practice_arrival", Kind::Async, {}},
    {"open_setup_at_try", Kind::Async, {}},
    {"open_system_pane", Kind::Sync, kOpenSystemPane},
    {"paste_check_facts", Kind::Async, kPasteCheckFacts},
    {"pause_meeting", Kind::Sync, {}},
    {"quit_dravo", Kind::Sync, {}},
    {"record_setup_signal", Kind::Sync, kRecordSetupSignal},
    {"refresh_calendar_now", Kind::Sync, {}},
    {"regenerate_meeting_notes", Kind::Async, kRegenerateMeetingNotes},
    {"reject_meeting_speaker_suggestion", Kind::Async, kRejectMeetingSpeakerSuggestion},
    {"remove_all_data", Kind::Async, {}},
    {"remove_cleanup_vocabulary_term", Kind::Sync, kRemoveCleanupVocabularyTerm},
    {"remove_snippet", Kind::Sync, kRemoveSnippet},
    {"remove_vocabulary_entry", Kind::Sync, kRemoveVocabularyEntry},
    {"rename_saved_voice", Kind::Async, kRenameSavedVoice},
    {"request_microphone", Kind::Async, {}},
    {"request_notification_permission", Kind::Async, {}},
    {"reset_accessibility_grant", Kind::Async, {}},
    {"restart_dravo", Kind::Sync, {}},
    {"resume_meeting", Kind::Sync, {}},
    {"save_own_server", Kind::Sync, kSaveOwnServer},
    {"saved_voice_detail", Kind::Async, kSavedVoiceDetail},
    {"schedule_recording", Kind::Sync, kScheduleRecording},
    {"set_action_item_assignee", Kind::Async, kSetActionItemAssignee},
    {"set_action_item_state", Kind::Async, kSetActionItemState},
    {"set_api_key", Kind::Sync, kSetApiKey},
    {"set_asr_idle_unload_minutes", Kind::Sync, kSetAsrIdleUnloadMinutes},
    {"set_asr_model", Kind::Sync, kSetAsrModel},
    {"set_calendar_prompts", Kind::Sync, kSetCalendarPrompts},
    {"set_calendar_selected", Kind::Async, kSetCalendarSelected},
    {"set_cleanup_custom_prompt", Kind::Sync, kSetCleanupCustomPrompt},
    {"set_cleanup_mode", Kind::Sync, kSetCleanupMode},
    {"set_cleanup_primary", Kind::Sync, kSetCleanupPrimary},
    {"set_cleanup_primary_context_tokens", Kind::Sync, kSetCleanupPrimaryContextTokens},
    {"set_dictate_shortcut", Kind::Sync, kSetDictateShortcut},
    {"set_hold_to_talk_key", Kind::Sync, kSetHoldToTalkKey},
    {"set_home_stats_visible", Kind::Sync, kSetHomeStatsVisible},
    {"set_input_device_order", Kind::Async, kSetInputDeviceOrder},
    {"set_launch_at_login", Kind::Sync, kSetLaunchAtLogin},
    {"set_local_cleanup_size", Kind::Sync, kSetLocalCleanupSize},
    {"set_markdown_enabled", Kind::Sync, kSetMarkdownEnabled},
    {"set_markdown_shortcut", Kind::Sync, kSetMarkdownShortcut},
    {"set_meeting_assistant_access", Kind::Async, kSetMeetingAssistantAccess},
    {"set_meeting_assistant_transcripts", Kind::Sync, kSetMeetingAssistantTranscripts},
    {"set_meeting_audio_retention", Kind::Sync, kSetMeetingAudioRetention},
    {"set_meeting_context", Kind::Async, kSetMeetingContext},
    {"set_meeting_notes_use_cleanup_provider", Kind::Sync, kSetMeetingNotesUseCleanupProvider},
    {"set_meeting_project", Kind::Async, kSetMeetingProject},
    {"set_meeting_remember_voices", Kind::Sync, kSetMeetingRememberVoices},
    {"set_meeting_shortcut", Kind::Sync, kSetMeetingShortcut},
    {"set_meeting_tags", Kind::Async, kSetMeetingTags},
    {"set_output_device_order", Kind::Async, kSetOutputDeviceOrder},
    {"set_paste_combo", Kind::Sync, kSetPasteCombo},
    {"set_repaste_shortcut", Kind::Sync, kSetRepasteShortcut},
    {"set_setup_name", Kind::Sync, kSetSetupName},
    {"set_setup_progress", Kind::Async, kSetSetupProgress},
    {"set_show_in_dock_while_open", Kind::Sync, kSetShowInDockWhileOpen},
    {"set_telemetry_enabled", Kind::Sync, kSetTelemetryEnabled},
    {"set_user_name", Kind::Sync, kSetUserName},
    {"set_vad_auto_stop_enabled", Kind::Sync, kSetVadAutoStopEnabled},
    {"setup_facts", Kind::Async, {}},
    {"setup_state", Kind::Sync, {}},
    {"show_overlay", Kind::Sync, {}},
    {"start_included_downloads", Kind::Sync, {}},
    {"start_level_monitor", Kind::Sync, {}},
    {"start_meeting", Kind::Sync, {}},
    {"stop_level_monitor", Kind::Sync, {}},
    {"stop_meeting", Kind::Sync, {}},
    {"take_whats_new_reopen", Kind::Sync, {}},
    {"test_meeting_audio", Kind::Async, {}},
    {"test_meeting_levels", Kind::Async, {}},
    {"third_party_licences", Kind::Sync, {}},
    {"uninstall_local_model", Kind::Sync, kUninstallLocalModel},
    {"update_snippet", Kind::Sync, kUpdateSnippet},
    {"update_vocabulary_entry", Kind::Sync, kUpdateVocabularyEntry},
    {"usage_summary", Kind::Async, kUsageSummary},
    {"use_input_device_now", Kind::Async, kUseInputDeviceNow},
    {"use_output_device_now", Kind::Async, kUseOutputDeviceNow},
    {"verify_own_server", Kind::Async, kVerifyOwnServer},
};

}  // namespace

// The span covers the table itself, in name order, and stays valid for the life of the program.
std::span<const CommandSpec> command_table() { return kTable; }

// The match is exact and case-sensitive. The result points into the constant table, so callers
// must not free it and may keep it; nullptr means there is no such command.
const CommandSpec* find_command(std::string_view name) {
  // Needs the rows in plain character order, or an existing command may not be found. The
  // underscore sorts before lowercase letters, so assistant_connect_plan comes before
  // assistant_connections, and the set_ rows come before setup_facts.
  auto it = std::lower_bound(std::begin(kTable), std::end(kTable), name,
                             [](const CommandSpec& c, std::string_view n) { return c.name < n; });
  // lower_bound gives the first name that is not smaller, which need not be equal: "get_setting"
  // lands on get_settings and is turned down by the comparison. A name past verify_own_server
  // gives the end, which must be tested first because it cannot be read.
  if (it == std::end(kTable) || it->name != name) return nullptr;
  return &*it;
}

}  // namespace dravo::commands
