// The assistants page's commands over the connectors: the facts read before each, the
// rows, the plan, the action with its recording in the settings and its mark, and the
// repairs kept for the attention items. Every command holds the connector lock of
// `AssistantState` from its first step to its answer, so they run one at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/assistant/connect/connector.h"
#include "app/base/neighbours.h"
#include "core/base/result.h"

namespace dravo::app {
class AppState;
}
namespace dravo::config {
struct AppConfig;
}

namespace dravo::app::assistant {
class AssistantState;
}

namespace dravo::app::assistant::connect {

// The repairs of the recorded connections, read afresh: empty with access off or
// without this program's path.
std::vector<RepairFact> recorded_repairs(const config::AppConfig& config, const Result<std::string, std::string>& exe,
                                         const Roots& roots);

class Connectors final : public commands::AssistantConnectors {
 public:
  struct Parts {
    std::shared_ptr<AssistantState> assistant;
    std::shared_ptr<AppState> settings;
    std::function<Result<std::string, std::string>()> executable = assistant::executable;
    std::function<Roots()> roots = &Roots::current;
    std::shared_ptr<Runner> runner = nullptr;  // none: the system's, 20 s per command
    OpenInSystem open = nullptr;               // none: the desktop's opener
    // The stored repairs changed: the attention items are recomputed.
    std::function<void()> repairs_changed = nullptr;
  };
  explicit Connectors(Parts parts);

  Result<std::string, std::string> clients() override;
  Result<std::string, std::string> plan(config::AssistantClientId client, commands::AssistantAction action) override;
  Result<std::string, std::string> connect(config::AssistantClientId client, commands::AssistantAction action) override;

  // The start-up task: stores the repairs of the recorded connections.
  void store_recorded_repairs();

 private:
  Result<Facts, std::string> read_facts(Marks& marks);
  void record(Channel channel, AssistantClientId client, ConnectAction action);
  void merge_repairs(const std::vector<ClientRow>& rows, const std::vector<AssistantClientId>& recorded);
  ClientRow row_of(const ConnectClient& c, const Facts& facts, const Marks& marks,
                   const std::vector<AssistantClientId>& recorded) const;

  Parts parts_;
};

}  // namespace dravo::app::assistant::connect
