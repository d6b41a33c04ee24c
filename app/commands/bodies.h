// The body lists, one per file that builds bodies; the router joins them. A command
// appears in exactly one list (the router's tests check this against the table).
#pragma once

#include <span>
#include <string_view>

#include "app/commands/command.h"

namespace dravo::commands {

// The ten commands carried out inside the router (in_router.cpp).
std::span<const Body> in_router_bodies();
// The information commands built so far (info.cpp).
std::span<const Body> info_bodies();
// Commands whose bodies are not part of this build yet (unbuilt.cpp): they decode their
// arguments and answer "`{cmd}` is not available in this build yet".
std::span<const Body> unbuilt_bodies();
// "`{command}` is not available in this build yet", as a rejection.
Outcome not_available(std::string_view command);

}  // namespace dravo::commands
