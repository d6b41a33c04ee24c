// Interface commands whose bodies are not part of this build yet. Each decodes its
// arguments as the table says and then answers "`{cmd}` is not available in this build
// yet". The work that builds a body removes its name from this list.
#include <array>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/commands/bodies.h"

namespace dravo::commands {
namespace {

// Every command has its body now; a name added here needs the array's size raised.
constexpr std::array<std::string_view, 0> kUnbuilt{};

Outcome unbuilt_body(Context& ctx) { return not_available(ctx.command); }

rt::Task<Outcome> unbuilt_body_async(Context& ctx) { co_return not_available(ctx.command); }

}  // namespace

Outcome not_available(std::string_view command) {
  return reject_with(fmt::format("`{}` is not available in this build yet", command));
}

std::span<const Body> unbuilt_bodies() {
  static const std::vector<Body> kBodies = [] {
    std::vector<Body> bodies;
    for (std::string_view name : kUnbuilt) bodies.push_back(Body{name, &unbuilt_body, &unbuilt_body_async});
    return bodies;
  }();
  return kBodies;
}

}  // namespace dravo::commands
