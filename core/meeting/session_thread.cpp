/*
 * Runs a session between its Recording and Ended events, waiting for a command that ends it.
 */
#include "core/meeting/session_thread.h"

namespace dravo::meeting::detail {

MeetingReport run_session(SessionStartup startup) {
  SealGuard seal(startup.seal);
  count_live_session(1);
  startup.bus->publish({SessionEvent::Phase{MeetingPhase::Recording}});
  MeetingReport report;
  report.meeting_id = startup.config.meeting_id;
  for (;;) {
    auto command = startup.commands.recv_timeout(startup.config.timings.tick);
    if (!command) {
      // A closed command channel ends the session like a stop; a timeout only starts the next
      // wait.
      if (command.error().kind == rt::RecvTimeoutError::Kind::Disconnected) break;
      continue;
    }
    if (*command == SessionCommand::StopStopped || *command == SessionCommand::StopDurationCap ||
        *command == SessionCommand::StopSystemSleep || *command == SessionCommand::Woke)
      break;
  }
  // Published before the bus closes, so subscribers get the report as an event.
  startup.bus->publish({SessionEvent::Ended{std::make_shared<const MeetingReport>(report)}});
  startup.bus->close();
  startup.claim.release_meeting_mark();
  startup.claim.release_lease();
  count_live_session(-1);
  return report;
}

}  // namespace dravo::meeting::detail
