// The five connectors in id order, and the one of them that may carry out an action
// the page offers now. Connectors hold no state: see connector.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/assistant/connect/connector.h"

namespace dravo::app::assistant::connect {

// The five connectors, in id order.
std::vector<std::unique_ptr<ConnectClient>> clients();

// The connector that may carry out `action` for `client` now, or changed_since(client).
Result<std::unique_ptr<ConnectClient>, std::string> offered(const Facts& facts, const Marks& marks,
                                                            AssistantClientId client, ConnectAction action,
                                                            bool needs_confirm);

}  // namespace dravo::app::assistant::connect
