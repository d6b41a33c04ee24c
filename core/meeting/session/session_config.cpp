/*
 * Supplies the echo pair for a meeting without a canceller and takes an invite's details into a
 * config before the session starts.
 */
#include "core/meeting/session/session_config.h"

#include <utility>

#include "core/calendar/context.h"

namespace dravo::meeting {

EchoPair pass_through_echo() {
  return {std::make_unique<PassThroughEchoStage>(), std::make_unique<PassThroughReference>()};
}

void MeetingConfig::start_from(StartedFrom from, std::optional<MeetingInvite> given) {
  started_from = from;
  if (!given) {
    title.reset();
    invite.reset();
    return;
  }
  if (given->title) title = given->title;
  if (context.empty()) context = calendar::context::invite_description(given->description);
  // Moved last, because the lines above still read the invite's fields.
  invite = std::move(given);
}

}  // namespace dravo::meeting
