// NotesRunner: decides when a notes pass may run and runs it, at most one at a time in
// the process, each on a thread of its own ("dravo-meeting-notes"). It marks the row
// as owing a pass, moves the row's notes state through writing to its end state,
// stores the pass's answer through a NotesWriter, writes a notes report onto the row
// and hands it to the trace sink, and tells the application when a pass starts and
// ends. A starting capture cancels the running pass; at start-up one owed pass resumes.
//
// Every operation may be called from any thread at any time; `cancel` may block for
// up to 5 seconds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/base/result.h"
#include "core/llm/local_runtime/ready.h"
#include "core/meeting/notes/pass.h"
#include "core/meeting/store/meeting_store.h"
#include "core/pipeline_runner/reports/trace_sink.h"

namespace dravo::meeting::notes {

inline constexpr std::chrono::seconds kCancelWait{5};

struct NotesRefusal {
  enum class Kind : uint8_t { AlreadyRunning, CaptureInFlight, NotSettled, NotStarted };
  Kind kind = Kind::NotSettled;
  std::string meeting_id;  // AlreadyRunning: the running pass's meeting
  std::string detail;      // NotStarted: the system's reason
  std::string to_string() const;
  bool operator==(const NotesRefusal&) const = default;
};

struct NotesEvent {
  enum class Kind : uint8_t { Started, Finished };
  Kind kind = Kind::Started;
  std::string meeting_id;
  NotesState state = NotesState::Writing;  // Finished: the state the row was given
  bool operator==(const NotesEvent&) const = default;
};

// Why the factory planned no pass: 0 the notes model is missing, 1 memory is too low.
using PlannedPass = std::variant<std::unique_ptr<NotesPassRun>, uint8_t>;
using PassFactory = std::function<PlannedPass(const MeetingRecord&)>;

// What the resource meter of the notes phase measures; the real meter belongs to
// the meeting session, and a runner without one reports no resources.
class PhaseMeter {
 public:
  virtual ~PhaseMeter() = default;
  virtual std::optional<PhaseResources> close() = 0;
};
// Starts a meter for the notes phase, sampling the child process the function names.
using PhaseMeterStart = std::function<std::unique_ptr<PhaseMeter>(std::function<std::optional<uint32_t>()> child)>;
PhaseMeterStart no_phase_meter();

// Starts `body` on a new thread named `name`; fails with the system's reason.
using ThreadStarter = std::function<Status<std::string>(std::string name, std::function<void()> body)>;
ThreadStarter named_thread_starter();

// Writes the notes state and scope onto the row; a failure is logged only.
void write_notes_state(MeetingStore& store, std::string_view meeting_id, NotesState state, NotesScope scope);

class NotesRunner {
 public:
  struct Parts {
    std::shared_ptr<MeetingStore> store;
    PassFactory factory;
    std::shared_ptr<llm::NotesSidecar> sidecar;
    std::shared_ptr<pipeline_runner::TraceSink> trace_sink;
    std::function<void(const NotesEvent&)> events;
    std::function<bool()> capture_in_flight;
    PhaseMeterStart meter = no_phase_meter();
    ThreadStarter start_thread = named_thread_starter();
    std::function<uint64_t()> wall_ms;  // empty: the system clock
  };
  explicit NotesRunner(Parts parts);
  ~NotesRunner();
  NotesRunner(const NotesRunner&) = delete;
  NotesRunner& operator=(const NotesRunner&) = delete;

  // Success: a job thread runs for the meeting. A thread that cannot start is the
  // refusal NotStarted and leaves the row pending.
  Status<NotesRefusal> request_if(const std::string& meeting_id, NotesScope scope,
                                  const std::function<bool(const MeetingState&)>& condition);
  // The meeting whose owed pass it requested, or none. One call resumes one meeting.
  std::optional<std::string> resume_pending();
  // Sets the running pass's cancel flag, stops the local server under a local pass
  // and waits up to 5 s for the slot to empty.
  void cancel();
  std::optional<std::string> in_flight() const;

  struct Slot;
  struct InFlight;

 private:
  Parts parts_;
  std::shared_ptr<Slot> slot_;
};

}  // namespace dravo::meeting::notes
