/*
 * Builds a new set of connectors on each call and picks from it the one that may act. offered()
 * works out the client's row again from the facts and marks passed in, and hands over the
 * connector when that row still lists the action. A request from a page that has since gone stale
 * therefore ends in changed_since().
 */
#include "app/assistant/connect/connectors.h"

#include <algorithm>

#include "app/assistant/connect/claude_desktop.h"
#include "app/assistant/connect/cli.h"
#include "app/assistant/connect/deeplink.h"

namespace dravo::app::assistant::connect {

std::vector<std::unique_ptr<ConnectClient>> clients() {
  std::vector<std::unique_ptr<ConnectClient>> out;
  out.push_back(std::make_unique<ClaudeDesktop>());
  out.push_back(std::make_unique<CliClient>(kClaudeCode));
  out.push_back(std::make_unique<CliClient>(kCodex));
  out.push_back(std::make_unique<LinkClient>(LinkClient::cursor()));
  out.push_back(std::make_unique<LinkClient>(LinkClient::vs_code()));
  return out;
}

Result<std::unique_ptr<ConnectClient>, std::string> offered(const Facts& facts, const Marks& marks,
                                                            AssistantClientId client, ConnectAction action,
                                                            bool needs_confirm) {
  for (auto& c : clients()) {
    if (c->id() != client) continue;
    const auto mark = marks.find(client);
    const ClientRow r =
        row(*c, facts.roots, facts.exe, facts.is_recorded(client),
            mark == marks.end() ? std::nullopt : std::optional<Mark>(mark->second), facts.claude_desktop_seen);
    // With needs_confirm, an action that is listed without its confirm flag does not count;
    // without it, both kinds do.
    const bool on_offer = std::any_of(r.actions.begin(), r.actions.end(), [&](const OfferedAction& a) {
      return a.action == action && (!needs_confirm || a.confirm);
    });
    // Moved out because the vector, and each connector left in it, is destroyed on return.
    if (on_offer) return std::move(c);
    break;
  }
  return Err(changed_since(client));
}

}  // namespace dravo::app::assistant::connect
