// The information commands built so far: `get_app_info`.
#include <array>

#include "app/app_info.h"
#include "app/commands/bodies.h"

namespace dravo::commands {
namespace {

Outcome get_app_info(Context&) {
  const app::AppInfo info = app::AppInfo::current();
  json::Writer w;
  w.begin_object();
  w.field("version", info.version);
  w.field("gitSha", info.git_sha);
  w.field("buildTimestamp", info.build_timestamp);
  w.end_object();
  return w.text();
}

constexpr std::array<Body, 1> kBodies{{{"get_app_info", &get_app_info, nullptr, {}}}};

}  // namespace

std::span<const Body> info_bodies() { return kBodies; }

}  // namespace dravo::commands
