/*
 * Runs notes passes one at a time, with a single slot deciding who may start. `request_if`
 * reserves the slot, marks the row Pending and hands a `Job` to a new thread. The job plans the
 * pass, runs it over the stored transcript, writes the answer and the report, announces the end
 * and only then empties the slot. `cancel` raises a flag shared through the slot and waits on the
 * slot's condition variable. Runner and job share ownership of the slot, so a job that outlives
 * its runner can still lock it.
 */
#include "core/meeting/notes/job.h"

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/meeting/notes/writer.h"

namespace dravo::meeting::notes {
namespace {

constexpr std::string_view kTarget = "dravo_core::meeting";

class NoMeter final : public PhaseMeter {
 public:
  std::optional<PhaseResources> close() override { return std::nullopt; }
};

}  // namespace

struct NotesRunner::InFlight {
  std::string meeting_id;
  // Shared ownership lets `cancel` copy both pointers under the lock and use them after releasing
  // it, even if the job has emptied the slot by then.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  // Holds the pass's backend code plus one, so that 0 can mean that no pass has been planned yet;
  // 1 is local.
  std::shared_ptr<std::atomic<uint8_t>> backend = std::make_shared<std::atomic<uint8_t>>(0);
};

// `mu` guards `held`, and `emptied` is signalled whenever the slot is cleared so that a waiting
// `cancel` wakes.
struct NotesRunner::Slot {
  mutable std::mutex mu;
  std::condition_variable emptied;
  std::optional<InFlight> held;

  // Empties the slot when it holds `meeting_id`; the caller holds `mu`.
  void free_locked(const std::string& meeting_id) {
    if (held && held->meeting_id == meeting_id) {
      held.reset();
      emptied.notify_all();
    }
  }
};

std::string NotesRefusal::to_string() const {
  switch (kind) {
    case Kind::AlreadyRunning: return fmt::format("a notes pass for {} is already running", meeting_id);
    case Kind::CaptureInFlight: return "a capture is in flight";
    case Kind::NotSettled: return "the meeting has not settled";
    case Kind::NotStarted: return fmt::format("the notes pass could not be started: {}", detail);
  }
  return {};
}

PhaseMeterStart no_phase_meter() {
  return [](std::function<std::optional<uint32_t>()>) { return std::make_unique<NoMeter>(); };
}

ThreadStarter named_thread_starter() {
  return [](std::string name, std::function<void()> body) -> Status<std::string> {
    auto started = spawn_thread(std::move(name), std::move(body));
    if (!started) return Err(started.error().to_string());
    return {};
  };
}

void write_notes_state(MeetingStore& store, std::string_view meeting_id, NotesState state, NotesScope scope) {
  auto done = store.update_meeting(meeting_id, [&](MeetingRecord& r) {
    r.notes = state;
    r.notes_scope = scope;
  });
  if (!done)
    log::error(kTarget, "the meeting's notes state could not be written",
               {{"meeting_id", meeting_id}, {"error", done.error().to_string()}});
}

// Replaces callables that were passed in empty. `Job::run` calls the meter starter without testing
// it, so it must be set by then.
NotesRunner::NotesRunner(Parts parts) : parts_(std::move(parts)), slot_(std::make_shared<Slot>()) {
  if (!parts_.wall_ms) parts_.wall_ms = system_wall_ms;
  if (!parts_.meter) parts_.meter = no_phase_meter();
  if (!parts_.start_thread) parts_.start_thread = named_thread_starter();
}

NotesRunner::~NotesRunner() = default;

namespace {

// Carries its own copy of the parts, so the store and callbacks stay alive for the thread's whole
// run. `row` is a snapshot taken at request time and is not refreshed.
struct Job {
  NotesRunner::Parts parts;
  std::shared_ptr<NotesRunner::Slot> slot;
  MeetingRecord row;
  NotesScope scope;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<std::atomic<uint8_t>> backend;

  void write_state(NotesState s) const { write_notes_state(*parts.store, row.id, s, scope); }
  bool local() const { return backend->load(std::memory_order_acquire) == 1; }

  void run();
};

void Job::run() {
  const auto started = std::chrono::steady_clock::now();
  // The meter starts before the factory has chosen a backend, so it gets a function to ask later.
  // That function answers nothing until a local pass has stored its 1.
  auto meter = parts.meter([sidecar = parts.sidecar, backend = backend]() -> std::optional<uint32_t> {
    if (!sidecar || backend->load(std::memory_order_acquire) != 1) return std::nullopt;
    return sidecar->serving_pid();
  });
  MeetingNotesReport report;
  report.context_present = !row.context.text.empty();
  report.items_kept = scope == NotesScope::SummaryOnly;
  NotesState state = NotesState::Failed;

  PlannedPass planned = parts.factory(row);
  // A factory refusal skips the Started event: listeners get just Finished, with the state chosen
  // here.
  if (const uint8_t* refusal = std::get_if<uint8_t>(&planned)) {
    state = *refusal == 1 ? NotesState::MemoryTooLow : NotesState::ModelMissing;
    write_state(state);
  } else {
    std::unique_ptr<NotesPassRun> pass = std::move(std::get<std::unique_ptr<NotesPassRun>>(planned));
    const uint8_t code = pass->backend();
    // Code 0 is stored as 1 and code 1 as 2. From here on `cancel` can tell whether there is a
    // local server to stop.
    backend->store(static_cast<uint8_t>(code + 1), std::memory_order_release);
    report.backend = static_cast<NotesBackend>(code);
    // A profile above 2, such as 255, leaves the report's field unset.
    if (const uint8_t profile = pass->local_profile(); profile <= 2)
      report.local_profile = static_cast<LocalProfile>(profile);
    // The row is written before Started goes out, so a listener that reads it on the event finds
    // Writing, provided the write succeeded.
    write_state(NotesState::Writing);
    if (parts.events) parts.events({NotesEvent::Kind::Started, row.id, NotesState::Writing});

    auto utterances = parts.store->utterances(row.id);
    if (!utterances) {
      log::warn(kTarget, "the stored transcript could not be read, so the notes pass did not run",
                {{"meeting_id", row.id}, {"error", utterances.error().to_string()}});
      state = NotesState::Failed;
      report.reason = "store_error";
      write_state(state);
    } else {
      std::vector<SpeakerAssignment> speakers;
      if (auto read = parts.store->speakers(row.id)) {
        speakers = std::move(*read);
      } else {
        log::warn(kTarget, "the meeting's speaker rows could not be read; the notes pass runs with fallback labels",
                  {{"meeting_id", row.id}, {"error", read.error().to_string()}});
      }
      // An exception leaving this block would skip the report, the Finished event and the release
      // of the slot, and later requests would be refused as AlreadyRunning.
      try {
        auto outcome = pass->run_over(*utterances, speakers, cancel);
        // Usage and route are read before the outcome is examined, so a failed pass still reports
        // the tokens it spent.
        const NotesUsage usage = pass->usage();
        report.tokens_in = usage.tokens_in;
        report.tokens_out = usage.tokens_out;
        report.repairs = usage.repairs;
        report.route = pass->route();
        if (!outcome) {
          const NotesFailure& failure = outcome.error();
          const std::string described = failure.describe(code != 0);
          // The flag decides, not the failure's code: a local pass whose server was stopped may
          // fail with "request_failed" and still counts as Interrupted, which `resume_pending`
          // picks up later. The flag is looked at on failure only, so an answer that arrives
          // despite a cancel is still stored.
          if (cancel->load(std::memory_order_acquire)) {
            log::info(kTarget, "the notes pass was cancelled by a capture start; the row reads interrupted",
                      {{"meeting_id", row.id}, {"error", described}});
            state = NotesState::Interrupted;
            // The cancel stopped the server once; a readiness call racing it may have
            // started it again under the new capture.
            if (code == 0 && parts.sidecar) parts.sidecar->shutdown();
          } else {
            log::warn(kTarget, "the notes pass stopped at its first failure; the transcript is intact",
                      {{"meeting_id", row.id}, {"error", described}});
            state = NotesState::Failed;
          }
          report.reason = std::string(failure.code());
          write_state(state);
        } else {
          NotesWriter writer(row.id, parts.store, parts.wall_ms, row.context.rev, scope);
          auto written = writer.write(*outcome, *utterances, speakers);
          if (!written) {
            log::warn(kTarget, "the notes pass could not write its answer; the transcript is intact",
                      {{"meeting_id", row.id}, {"error", written.error().describe(false)}});
            state = NotesState::Failed;
            report.reason = std::string(written.error().code());
          } else {
            state = NotesState::Written;
            report.summary_written = written->summary_written;
            report.action_items = written->action_items;
            // Failed items leave the state at Written; the report carries the flag.
            if (written->items_failed) report.items_failed = true;
          }
          write_state(state);
        }
      } catch (...) {
        log::error(kTarget, "the notes pass panicked; the meeting says Failed and the transcript is untouched",
                   {{"meeting_id", row.id}});
        state = NotesState::Failed;
        report.reason = "panicked";
        // The throw may have come after these were filled, for example from the writer, so figures
        // such as 10 tokens in are put back to zero. The backend and profile stay.
        report.route.reset();
        report.tokens_in = report.tokens_out = 0;
        report.repairs = 0;
        report.summary_written = false;
        report.action_items = 0;
        write_state(state);
      }
    }
  }

  report.resources = meter ? meter->close() : std::nullopt;
  if (local() && parts.sidecar) report.model = parts.sidecar->placement();
  report.state = state;
  // The steady clock keeps the duration right when the system time is changed during the pass.
  const auto wall = std::chrono::steady_clock::now() - started;
  report.wall_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(wall).count());
  if (parts.trace_sink) parts.trace_sink->record_meeting_notes(report);
  if (auto s = parts.store->set_notes_report(row.id, report); !s)
    log::warn(kTarget, "the notes report could not be written onto the meeting's row",
              {{"meeting_id", row.id}, {"error", s.error().to_string()}});
  // The slot is still held while this callback runs, so a listener that requests another pass from
  // inside it is refused with AlreadyRunning.
  if (parts.events) parts.events({NotesEvent::Kind::Finished, row.id, state});
  std::lock_guard lock(slot->mu);
  slot->free_locked(row.id);
}

}  // namespace

// The slot's mutex is held from the first check until the job is built, so two callers cannot both
// get through. `capture_in_flight` and `condition` run under that mutex, which is not recursive,
// and must not call back into the runner.
Status<NotesRefusal> NotesRunner::request_if(const std::string& meeting_id, NotesScope scope,
                                             const std::function<bool(const MeetingState&)>& condition) {
  using K = NotesRefusal::Kind;
  std::unique_lock lock(slot_->mu);
  if (slot_->held) return Err(NotesRefusal{K::AlreadyRunning, slot_->held->meeting_id, {}});
  // Reserved under the same lock as the capture check. If a capture marks itself in flight before
  // calling `cancel`, either the check below sees it or `cancel` finds this entry and raises its
  // flag.
  slot_->held = InFlight{meeting_id};
  auto refuse = [&](K kind) {
    slot_->held.reset();
    slot_->emptied.notify_all();
    return Err(NotesRefusal{kind, {}, {}});
  };
  if (parts_.capture_in_flight && parts_.capture_in_flight()) return refuse(K::CaptureInFlight);
  auto read = parts_.store->meeting(meeting_id);
  if (!read) {
    log::warn(kTarget, "the meeting's row could not be read, so its notes pass was not requested",
              {{"meeting_id", meeting_id}, {"error", read.error().to_string()}});
    return refuse(K::NotSettled);
  }
  // A meeting without a row gets the same refusal as one whose state fails the condition.
  if (!*read || !condition((*read)->state)) return refuse(K::NotSettled);
  // Pending is stored before a thread exists, so the debt survives a failed start or the end of
  // the process.
  auto updated = parts_.store->update_meeting(meeting_id, [&](MeetingRecord& r) {
    r.notes = NotesState::Pending;
    r.notes_scope = scope;
  });
  if (!updated) {
    // NoMeeting means the row vanished after the read above; that is refused without a warning.
    if (updated.error().kind() != MeetingStoreError::Kind::NoMeeting)
      log::warn(kTarget, "the meeting's row could not be written, so its notes pass was not requested",
                {{"meeting_id", meeting_id}, {"error", updated.error().to_string()}});
    return refuse(K::NotSettled);
  }
  auto job =
      std::make_shared<Job>(Job{parts_, slot_, std::move(*updated), scope, slot_->held->cancel, slot_->held->backend});
  // Released before the start, because the job's last step takes this mutex; a starter that ran
  // the body inline would otherwise deadlock.
  lock.unlock();

  auto started = parts_.start_thread("dravo-meeting-notes", [job] { job->run(); });
  if (!started) {
    log::error(kTarget, "the notes job thread could not be spawned; the row keeps saying a pass is owed",
               {{"meeting_id", meeting_id}, {"error", started.error()}});
    std::lock_guard relock(slot_->mu);
    slot_->free_locked(meeting_id);
    return Err(NotesRefusal{K::NotStarted, {}, started.error()});
  }
  return {};
}

std::optional<std::string> NotesRunner::resume_pending() {
  {
    std::lock_guard lock(slot_->mu);
    // An early exit only. The lock is dropped before the list is read, and `request_if` tests the
    // slot again.
    if (slot_->held) return std::nullopt;
  }
  auto list = parts_.store->list_meetings();
  if (!list) {
    log::warn(kTarget, "the meeting list could not be read, so no pending notes pass was resumed",
              {{"error", list.error().to_string()}});
    return std::nullopt;
  }
  // The store lists the newest meeting first: the latest owed row is resumed.
  for (const MeetingRecord& r : *list) {
    if (r.state.kind != MeetingState::Kind::Complete) continue;
    if (r.notes != NotesState::Pending && r.notes != NotesState::Interrupted) continue;
    // The state is tested again inside the request, since the row may have changed after it was
    // listed.
    auto requested =
        request_if(r.id, r.notes_scope, [](const MeetingState& s) { return s.kind == MeetingState::Kind::Complete; });
    if (requested) return r.id;
    log::debug(kTarget, "a refused request left the owed row where it was",
               {{"refused", requested.error().to_string()}, {"meeting_id", r.id}});
    // The search ends at the first refusal; older owed rows are not tried in this call.
    return std::nullopt;
  }
  return std::nullopt;
}

void NotesRunner::cancel() {
  std::shared_ptr<std::atomic<bool>> flag;
  std::shared_ptr<std::atomic<uint8_t>> backend;
  {
    std::lock_guard lock(slot_->mu);
    if (!slot_->held) return;
    flag = slot_->held->cancel;
    backend = slot_->held->backend;
  }
  // The flag goes up before the server stops. In the other order the pass could fail on the dead
  // server, find the flag down and record Failed instead of Interrupted.
  flag->store(true, std::memory_order_release);
  if (backend->load(std::memory_order_acquire) == 1 && parts_.sidecar) parts_.sidecar->shutdown();
  // The lock was not held during the shutdown, so the job could finish and empty the slot
  // meanwhile; the predicate then returns without waiting.
  std::unique_lock lock(slot_->mu);
  if (!slot_->emptied.wait_for(lock, kCancelWait, [&] { return !slot_->held.has_value(); }))
    log::warn(kTarget,
              "the notes job did not free its slot within 5s; its thread may still write through the store "
              "clone it holds");
}

std::optional<std::string> NotesRunner::in_flight() const {
  std::lock_guard lock(slot_->mu);
  if (!slot_->held) return std::nullopt;
  return slot_->held->meeting_id;
}

}  // namespace dravo::meeting::notes
