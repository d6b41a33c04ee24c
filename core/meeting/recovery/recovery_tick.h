// The application's recovery tick, run by the idle loop after each of its sleeps: when
// the application is idle it gathers the pass's inputs, runs the pass, and hands each
// finished meeting on like one that stopped (trace stored and recorded, notes asked).
// The application side is reached through `RecoveryHost`.
#pragma once

#include <string>

#include "core/meeting/recovery/recovery.h"

namespace dravo::meeting::recover {

class RecoveryHost {
 public:
  virtual ~RecoveryHost() = default;
  // No live meeting, no capture busy, the meetings folder there, the state in place.
  virtual bool may_run() = 0;
  // The pass's inputs; the text of the store's opening error.
  virtual Result<RecoveryInputs, std::string> inputs() = 0;
  virtual void settle_ended_meeting(const MeetingReport& report) = 0;
};

void recover_unfinished_meetings(RecoveryHost& host);

}  // namespace dravo::meeting::recover
