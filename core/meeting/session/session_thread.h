// The session thread's body: start sequence, run loop, stop sequence and post-stop
// passes over one meeting. Internal to the meeting session.
#pragma once

#include <memory>

#include "core/meeting/report/outcomes.h"
#include "core/meeting/session/session_bus.h"
#include "core/meeting/session/session_config.h"
#include "core/meeting/session/session_start.h"

namespace dravo::meeting::detail {

struct SessionStartup {
  MeetingConfig config;
  rt::Receiver<SessionCommand> commands;
  std::shared_ptr<SealLatch> seal;
  std::shared_ptr<SessionBus> bus;
  StartClaim claim;
};

MeetingReport run_session(SessionStartup startup);

// Raises or lowers the process-wide count of live sessions.
void count_live_session(int delta);

}  // namespace dravo::meeting::detail
