// The bridge from the web views to a dispatch, and the dispatch of a build without the
// command router: `get_app_info` and the event subscriptions answer, every other command
// is not found. The overlay's page may call only the overlay's own commands.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

#include "app/base/app_info.h"
#include "app/base/bridge.h"
#include "core/base/json.h"

namespace dravo::app {

namespace {

constexpr std::array<std::string_view, 5> kOverlayCommands = {"keep_recording", "get_applied_overlay_material",
                                                              "get_reduce_transparency_preferred",
                                                              "plugin:event|listen", "plugin:event|unlisten"};

std::string app_info_json(const AppInfo& info) {
  json::Writer w;
  w.begin_object().field("version", info.version).field("gitSha", info.git_sha);
  w.field("buildTimestamp", info.build_timestamp).end_object();
  return w.text();
}

}  // namespace

commands::Dispatch make_standin_dispatch() {
  return [](commands::CommandCall call, commands::Reply reply) {
    if (call.window == shell::kOverlayLabel &&
        std::find(kOverlayCommands.begin(), kOverlayCommands.end(), call.name) == kOverlayCommands.end())
      return reply.reject_text(fmt::format("Command {} not allowed by ACL", call.name));
    if (call.name == "get_app_info") return reply.resolve(app_info_json(AppInfo::current()));
    if (call.name == "plugin:event|listen" || call.name == "plugin:event|unlisten") return reply.resolve("null");
    reply.reject_text(fmt::format("Command {} not found", call.name));
  };
}

shell::BridgeCall bridge_to(commands::Dispatch dispatch) {
  return [dispatch = std::move(dispatch)](std::string name, std::string args, std::string window,
                                          std::function<void(bool, std::string)> answer) {
    commands::Reply reply(name, std::move(answer));
    dispatch(commands::CommandCall{std::move(name), std::move(args), std::move(window)}, std::move(reply));
  };
}

}  // namespace dravo::app
