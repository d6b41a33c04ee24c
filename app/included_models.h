// The application side of the included-model downloads: `AppEnv`, through which the
// background runner reads and writes the settings, records usage signals, measures
// the disk and reaches the interface, and the start of the runner at launch.
//
// The local language models (clean-up and meeting notes) are fetched through the same
// runner as the recognition models, over the model-hub cache of `core/llm/local_models`.
// Safe for use from the runner thread and start requests at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "asr/included_downloads.h"
#include "core/hotkey/neighbours.h"

namespace dravo::app {

class AppState;
namespace hotkey {
struct HotkeyState;
}
namespace settings {
class LocalModelFiles;
}

struct AppEnvHooks {
  // Sends "settings-changed".
  std::function<void()> settings_changed;
  // Sends an interface event with its JSON payload; unset: logged at debug level
  // (a build without web views).
  std::function<void(std::string_view event, const std::string& payload)> emit;
};

// The local model files over the default model-hub cache: the catalogue's rows, their
// cached entries, their removal.
std::shared_ptr<settings::LocalModelFiles> local_model_files();

// The runner's view of the application. `push_to_talk` may be null (usage signals are
// then not recorded, and the once-only ones are tried again later); without `files`
// the clean-up and meeting-notes roles plan no model ("not_in_this_build").
std::shared_ptr<asr::included::Env> make_app_env(std::shared_ptr<AppState> app,
                                                 std::shared_ptr<hotkey::HotkeyState> push_to_talk, AppEnvHooks hooks,
                                                 std::shared_ptr<settings::LocalModelFiles> files = nullptr);

// The start at every launch: the process's one `IncludedDownloads` state, with its
// runner started over `env`. Stop it before the caches are deleted or at exit.
std::shared_ptr<asr::included::IncludedDownloads> start_included_models(std::shared_ptr<asr::included::Env> env);

// Why the dictation model is not here when its download is not under way: its row
// failed or waits for disk space.
dravo::hotkey::ModelDownloadTrouble dictation_download_trouble(std::span<const asr::included::IncludedRow> rows);

// "host" and port of a hub endpoint ("https://host[:port]/..."), for the network
// probe; none when the text is no http(s) address.
std::optional<std::pair<std::string, uint16_t>> endpoint_host(std::string_view endpoint);

}  // namespace dravo::app
