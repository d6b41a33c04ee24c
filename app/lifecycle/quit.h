// Quitting: at once when no meeting records; otherwise the Recorder is shown and a
// dialog asks "Stop the meeting and quit?". "Stop and quit" stops the meeting on the
// thread "quit-stop-meeting", waits up to 4 s for its row to seal and up to 15 s more
// for the meeting captures to end, then asks for the exit. Also the delayed exit after
// the removal of all data.
//
// `quit_with_confirm` returns without waiting for the user; the waits never run on the
// main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/base/lifecycle_neighbours.h"
#include "app/base/managed_states.h"
#include "app/shell/windows.h"
#include "core/base/clock.h"

namespace dravo::app::lifecycle {

inline constexpr std::chrono::milliseconds kQuitSealWait{4000};
inline constexpr std::chrono::milliseconds kQuitCaptureWait{15000};
inline constexpr std::chrono::milliseconds kQuitCapturePoll{100};
inline constexpr std::chrono::milliseconds kExitAfterRemoval{600};

// The question asked before quitting during a meeting.
inline constexpr std::string_view kQuitQuestion = "Stop the meeting and quit?";
inline constexpr std::string_view kStopAndQuit = "Stop and quit";
inline constexpr std::string_view kKeepRecording = "Keep recording";

class QuitDialog {
 public:
  virtual ~QuitDialog() = default;
  // Shows the question and returns at once; `answer` gets true for "Stop and quit",
  // false for "Keep recording" or a dismissal.
  virtual void ask(std::function<void(bool stop_and_quit)> answer) = 0;
};

struct QuitEnv {
  std::shared_ptr<commands::ManagedStates> states;  // MeetingControl
  std::function<Status<std::string>(std::optional<shell::NavTarget>)> show_window;
  std::function<void(int code)> request_exit;
  std::shared_ptr<QuitDialog> dialog;
  // The running meeting captures (the process-wide MEETING_ACTIVE count by default).
  std::function<uint64_t()> meeting_captures;
  // Time for the waits (the tests' clock moves on demand).
  const Clock* clock = &Clock::system();
  // Starts `body` on a thread called `name`; the error text when it cannot.
  std::function<Status<std::string>(std::string name, std::function<void()> body)> start_thread;
};

// The defaults for the parts a caller leaves empty (captures, threads).
QuitEnv with_defaults(QuitEnv env);

void quit_with_confirm(const QuitEnv& env);
// Stops the live meeting with reason Stopped and waits up to 4 s for it to seal.
void stop_meeting_and_wait(const commands::ManagedStates& states);
// The thread the removal of all data starts: 600 ms, then the exit with code 0.
Status<std::string> exit_after_removal(const QuitEnv& env);

}  // namespace dravo::app::lifecycle
