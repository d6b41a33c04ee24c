// Between the shell's web views and the commands: the bridge that turns a page call
// into a command call, and the stand-in dispatch of a build without the router.
#pragma once

#include "app/base/call.h"
#include "app/shell/shell.h"

namespace dravo::app {

// The command dispatch used until the command router is part of the build: answers
// `get_app_info`, lets the overlay call only its own commands and refuses the rest.
commands::Dispatch make_standin_dispatch();

// The shell's bridge over a dispatch: each page call becomes a CommandCall with a Reply
// that answers exactly once.
shell::BridgeCall bridge_to(commands::Dispatch dispatch);

}  // namespace dravo::app
