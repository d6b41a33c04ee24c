// `get_prompt_preview`: the clean-up prompt the user's settings build, rendered over
// the last real transcript, or over a fixed sample when there is none. Changes
// nothing and emits nothing.
#include <array>

#include "app/commands/bodies.h"
#include "app/hotkey/hotkey_state.h"
#include "app/settings/words.h"
#include "app/state/app_state.h"
#include "core/llm/prompt.h"

namespace dravo::commands {
namespace {

// Contains a filler word and loose phrasing, so the preview has something to clean up.
constexpr std::string_view kSample = "so anyway I think we should um push the release to friday";

// Converts by number, so both enums must give the same version the same value. Reordering one of
// them would preview the wrong prompt.
llm::PromptVersion prompt_version(config::PromptVersion v) {
  return static_cast<llm::PromptVersion>(static_cast<uint8_t>(v));
}

Outcome get_prompt_preview(Context& ctx) {
  auto state = ctx.state<app::AppState>();
  const config::AppConfig settings = state->config();
  const app::CleanupSettings cleanup = state->cleanup_settings();
  // Markdown is tested first and wins over the mode: with markdown on and the mode Local, the
  // markdown prompt is shown. Without markdown, modes other than Local keep CleanupV3.
  llm::PromptVersion version = llm::PromptVersion::CleanupV3;
  if (settings.markdown_enabled) {
    version = prompt_version(cleanup.local_model.markdown_prompt);
  } else if (settings.cleanup_mode == config::CleanupMode::Local) {
    version = prompt_version(cleanup.local_model.cleanup_prompt);
  }

  std::optional<std::string> transcript;
  // Without the hotkey state or its history the transcript stays empty, and the sample is used.
  if (auto push_to_talk = ctx.state<app::hotkey::HotkeyState>(); push_to_talk && push_to_talk->history) {
    transcript = app::settings::last_real_transcript(*push_to_talk->history,
                                                     push_to_talk->remove_all_data->load(std::memory_order_acquire));
  }
  const bool is_sample = !transcript;
  // The sample passes through the same normalizing stage as a real transcript, so both reach the
  // prompt in the same form.
  const std::string normalized = state->normalize_stage().run(transcript ? *transcript : kSample).text;
  const llm::RenderedPrompt prompt =
      llm::render(version, normalized, cleanup.cleanup_vocabulary, cleanup.custom_prompt);

  json::Writer w;
  w.begin_object();
  // The version is taken from the rendered prompt, so it describes the text sent beside it.
  w.field("promptVersion", prompt.version);
  w.field("system", prompt.system);
  w.field("user", prompt.user);
  w.field("transcriptIsSample", is_sample);
  w.field("editable", false);
  w.end_object();
  return w.text();
}

// Needed because the body uses the app state without testing the pointer.
constexpr StateParam kAppState[] = {state_param<app::AppState>("state")};
constexpr std::array<Body, 1> kBodies{{{"get_prompt_preview", &get_prompt_preview, nullptr, kAppState}}};

}  // namespace

std::span<const Body> prompt_preview_bodies() { return kBodies; }

}  // namespace dravo::commands
