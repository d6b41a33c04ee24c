// Interface commands whose bodies are not part of this build yet. Each decodes its
// arguments as the table says and then answers "`{cmd}` is not available in this build
// yet". The work that builds a body removes its name from this list.
#include <array>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/commands/bodies.h"

namespace dravo::commands {
namespace {

constexpr std::string_view kUnbuilt[] = {
    "add_action_item",
    "answer_calendar_prompt",
    "assistant_clients",
    "assistant_connect",
    "assistant_connect_plan",
    "cancel_calendar_connect",
    "check_for_updates",
    "choose_calendar_meeting",
    "confirm_meeting_speaker",
    "connect_calendar",
    "copy_meeting_markdown",
    "copy_project_markdown",
    "delete_meeting",
    "delete_voiceprint",
    "disconnect_calendar",
    "export_meeting_markdown",
    "export_project_folder",
    "forget_saved_voice",
    "get_calendar_facts",
    "get_calendar_prompt",
    "get_meeting_context",
    "get_meeting_project",
    "get_meeting_prompt_preview",
    "get_release_notes",
    "get_updater_check_status",
    "give_meeting_words",
    "install_update",
    "link_meeting_invite",
    "list_calendar_around_now",
    "list_calendar_today",
    "list_meetings",
    "list_saved_voices",
    "meeting_detail",
    "meeting_invite",
    "meeting_notes_model_status",
    "meeting_projects",
    "meeting_speakers",
    "merge_meeting_speakers",
    "merge_saved_voices",
    "name_meeting_speaker",
    "pause_meeting",
    "refresh_calendar_now",
    "regenerate_meeting_notes",
    "reject_meeting_speaker_suggestion",
    "rename_saved_voice",
    "resume_meeting",
    "saved_voice_detail",
    "schedule_recording",
    "set_action_item_assignee",
    "set_action_item_state",
    "set_calendar_selected",
    "set_meeting_context",
    "set_meeting_project",
    "set_meeting_tags",
    "start_meeting",
    "stop_meeting",
    "test_meeting_audio",
    "test_meeting_levels",
};

Outcome unbuilt_body(Context& ctx) { return not_available(ctx.command); }

rt::Task<Outcome> unbuilt_body_async(Context& ctx) { co_return not_available(ctx.command); }

}  // namespace

Outcome not_available(std::string_view command) {
  return reject_with(fmt::format("`{}` is not available in this build yet", command));
}

std::span<const Body> unbuilt_bodies() {
  static const std::vector<Body> kBodies = [] {
    std::vector<Body> bodies;
    for (std::string_view name : kUnbuilt) bodies.push_back(Body{name, &unbuilt_body, &unbuilt_body_async});
    return bodies;
  }();
  return kBodies;
}

}  // namespace dravo::commands
