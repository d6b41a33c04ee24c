// The meeting start, pause, resume and stop commands of the Recorder; their entries are
// in in_router.cpp. Each answers at once: the meeting's progress reaches the interface as
// meeting events.
#pragma once

#include "app/commands/command.h"

namespace dravo::commands {

// Starts with the window as trigger; a refusal rejects with {"sentence", "exit"}.
Outcome start_meeting(Context& ctx);
// Each answers null once the running meeting was told, else "Meetings are not available
// this session." or "No meeting is being recorded.".
Outcome pause_meeting(Context& ctx);
Outcome resume_meeting(Context& ctx);
Outcome stop_meeting(Context& ctx);

}  // namespace dravo::commands
