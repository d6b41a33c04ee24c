// Assistant access in the running application: `AssistantState`, the managed state
// that opens the tool service on the assistant endpoint while access is on and
// closes it when access goes off, stops it for good before the data wipe, and keeps
// the connectors' marks (under their own lock) and repair list.
//
// Locks: `listener_mu_` is held across an apply (settings read, bind, spawn), so two
// applies never interleave; while holding it the state takes, one at a time, the
// settings lock (inside the host) and the registry's lock. Tool calls never take it.
// Safe for concurrent use.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/assistant/clients.h"
#include "app/assistant/connect.h"
#include "app/assistant/connect/connector.h"
#include "app/assistant/tools.h"
#include "app/base/neighbours.h"
#include "core/base/cancel.h"
#include "core/base/result.h"
#include "core/base/runtime.h"

namespace dravo::app::assistant {

// Binds the endpoint in `dir` and spawns the accept loop on the current runtime,
// which serves each same-user connection with a tool server of its own until `token`
// is cancelled (the socket file then goes). The bind's sentence on failure.
Status<std::string> serve(const std::filesystem::path& dir, std::shared_ptr<ToolHost> host,
                          std::shared_ptr<WipeGate> gate, std::shared_ptr<ClientRegistry> registry,
                          rt::CancelToken token);

class AssistantState final : public commands::AssistantConnection, public commands::AssistantWipe {
 public:
  struct Parts {
    std::shared_ptr<ToolHost> host;
    // The endpoint folder; none when there is no home folder.
    std::function<std::optional<std::filesystem::path>()> endpoint_dir;
    // Told every change of the connection facts (the "assistant-connections" event).
    ClientRegistry::OnChange on_change;
    // Where the accept loop and the connections run.
    rt::Handle runtime = rt::Runtime::shared().handle();
  };
  explicit AssistantState(Parts parts);

  // Makes the service match the host's access setting. The error sentence when the
  // service should run but could not be opened (the registry then shows it failed).
  Status<std::string> apply();
  // The same, for an access level just saved (the settings command).
  Status<std::string> apply(config::MeetingAssistantAccess access) override;
  // Stops the service for the rest of the run; returns once no tool call is working.
  void stop_for_wipe() override;

  // The connector lock with the marks it guards; the connector commands hold it from
  // their first step to their answer. Taken before the settings, registry and repairs.
  struct ConnectorMarks {
    std::unique_lock<std::mutex> lock;
    connect::Marks& marks;
  };
  ConnectorMarks lock_connectors();

  bool set_repairs(std::vector<RepairFact> repairs);
  std::vector<RepairFact> repairs() const;

  // Null until the service was first opened.
  std::shared_ptr<ClientRegistry> registry() const;
  // The `assistant_connections` answer.
  std::string connections_json() const override;
  const std::shared_ptr<WipeGate>& gate() const { return gate_; }

 private:
  Status<std::string> apply_locked(bool access_on);
  void stop_locked();

  Parts parts_;
  std::shared_ptr<WipeGate> gate_ = std::make_shared<WipeGate>();
  std::mutex listener_mu_;
  std::optional<rt::CancelSource> listener_;  // the running service's token
  mutable std::mutex registry_mu_;
  std::shared_ptr<ClientRegistry> registry_;
  std::mutex connect_mu_;
  connect::Marks marks_;
  mutable std::mutex repairs_mu_;
  std::vector<RepairFact> repairs_;
};

}  // namespace dravo::app::assistant
