// Assistant access wired into the application: the tool host over the settings, the
// meeting store and the trace sink, and the start-up step that registers
// `AssistantState` and opens the service when access is on.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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
std::shared_ptr<ToolHost> make_app_host(std::shared_ptr<AppState> state, std::shared_ptr<commands::ManagedStates> states,
                                        StoreSource store);

// Start-up step: registers `AssistantState` (also as the commands' assistant
// connection) and applies the access setting on the blocking pool.
void start_assistant(Application& app);

}  // namespace dravo::app::assistant
