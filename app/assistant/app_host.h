// Assistant access wired into the application: the tool host over the settings, the
// meeting store and the trace sink, and the start-up step that registers
// `AssistantState` and opens the service when access is on.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/assistant/tools.h"
#include "core/base/result.h"

namespace dravo::commands {
class ManagedStates;
}
namespace dravo::shell {
class Shell;
}

namespace dravo::app {
class AppState;
struct Application;
}  // namespace dravo::app

namespace dravo::app::assistant {

using StoreSource = std::function<Result<std::shared_ptr<meeting::MeetingStore>, std::string>()>;

// The host: access and sharing from the settings (no when `state` is null), the store
// from `store` (none: "Meetings are not available this session."), usage through the
// push-to-talk trace sink once it is registered in `states`.
std::shared_ptr<ToolHost> make_app_host(std::shared_ptr<AppState> state,
                                        std::shared_ptr<commands::ManagedStates> states, StoreSource store);

// What assistant access is started over: the settings (none: no connectors), the
// managed states it registers in, the sender of its "assistant-connections" event, the
// program the assistants' entries start (none: this executable) and the socket's folder
// (none: the endpoint's, under HOME); a driver names the last two.
struct AssistantStart {
  std::shared_ptr<AppState> state;
  std::shared_ptr<commands::ManagedStates> states;
  std::function<Status<std::string>(std::string_view event, std::string payload_json)> emit;
  std::function<Result<std::string, std::string>()> executable = nullptr;
  std::function<std::optional<std::filesystem::path>()> endpoint_dir = nullptr;
};

// Registers `AssistantState` (also as the commands' assistant connection and the wipe's
// stop) and the connectors, then, on the blocking pool, applies the access setting and
// stores the repairs of the recorded connections.
void start_assistant(AssistantStart start);
// The application's start-up step: the above over the application's shell.
void start_assistant(Application& app);

}  // namespace dravo::app::assistant
