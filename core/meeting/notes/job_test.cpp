/*
 * Exercises the runner over a real store, first with scripted passes and then with a local server
 * running a tiny model. `Script` is the control shared by a test and its pass: it sets the ending,
 * can hold the pass inside `run_over` and exposes the cancel flag the runner handed over. The
 * fixture gathers events from the job thread, and tests wait for Finished and an empty slot before
 * they read rows or reports. `LocalNotes` swaps in the real pass and uses progress callbacks to
 * place a cancel in the middle of it.
 */
#include "core/meeting/notes/job.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "core/llm/local_runtime/guard.h"
#include "core/llm/local_runtime/supervisor.h"
#include "core/meeting/notes/notes_test_support.h"
#include "core/meeting_records/timeline.h"

namespace dravo::meeting::notes {
namespace {

using testing::TinyServer;

// A pass whose outcome the test sets; it may hold until released.
struct Script {
  enum class End : uint8_t { Answer, Fail, Throw };
  End end = End::Answer;
  NotesFailure failure = NotesFailure::runtime("x", "request_failed");
  // Code 1 appears as "cloud" in the report, so by default the fake sidecar is never asked to
  // stop.
  uint8_t backend = 1;
  // Above the highest profile the runner accepts, so the report names none.
  uint8_t profile = 255;
  bool hold = false;
  std::mutex mu;
  std::condition_variable cv;
  bool running = false, released = false;
  CancelFlag flag;
  // False until `run_over` has stored the flag, so polling may begin before the pass does.
  bool cancel_seen() {
    std::lock_guard lock(mu);
    return flag && flag->load();
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  // Returns once the pass is inside `run_over`, by which time the slot is held and the row says
  // Writing.
  void wait_running() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return running; });
  }
};

// Ends the way its `Script` says, without reading the transcript or speakers.
class ScriptedPass final : public NotesPassRun {
 public:
  explicit ScriptedPass(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  NotesResultOf<NotesResult> run_over(const std::vector<Utterance>&, const std::vector<SpeakerAssignment>&,
                                      CancelFlag cancel) override {
    {
      std::unique_lock lock(s_->mu);
      s_->flag = cancel;
      s_->running = true;
      s_->cv.notify_all();
      // A held pass ignores the cancel flag and leaves only on `release`, which lets a test fix
      // the order of cancel and answer. The wait gives up the mutex, so `cancel_seen` can look at
      // the flag meanwhile.
      if (s_->hold) s_->cv.wait(lock, [&] { return s_->released; });
    }
    if (s_->end == Script::End::Throw) throw std::runtime_error("pass fault");
    if (s_->end == Script::End::Fail) return Err(s_->failure);
    NotesResult r{Summary{"T", "S", "D"}, "meeting-summary/v4", "m", {}};
    // One item, which the report must count as `action_items` 1.
    r.items.push_back({"Send it", 1, std::nullopt, {1}, std::nullopt, std::nullopt});
    return r;
  }
  NotesUsage usage() const override { return {10, 5, 1}; }
  std::optional<NotesRoute> route() const override { return NotesRoute{}; }
  uint8_t backend() const override { return s_->backend; }
  uint8_t local_profile() const override { return s_->profile; }

 private:
  std::shared_ptr<Script> s_;
};

// Keeps each notes report as JSON text. Records arrive on the job's thread, hence the mutex.
class Sink final : public pipeline_runner::TraceSink {
 public:
  void record(pipeline_runner::DictationTrace) override {}
  void record_meeting(const pipeline_runner::MeetingTraceRecord&) override {}
  void record_meeting_notes(const pipeline_runner::MeetingNotesRecord& r) override {
    std::lock_guard lock(mu);
    reports.push_back(*r.compact_json());
  }
  void record_crash(const pipeline_runner::CrashRecord&) override {}
  void record_calendar(const pipeline_runner::CalendarSignalRecord&) override {}
  void record_usage(const pipeline_runner::UsageSignalRecord&) override {}
  void record_speed_check(const pipeline_runner::SpeedCheckRecord&) override {}
  std::mutex mu;
  std::vector<std::string> reports;
};

// Counts stops instead of running a process. The counter is atomic because a cancelling thread and
// the job may both call `shutdown`.
class FakeSidecar final : public llm::NotesSidecar {
 public:
  void shutdown() override { ++shutdowns; }
  std::optional<uint32_t> serving_pid() const override { return std::nullopt; }
  std::optional<asr::ModelPlacement> placement() const override { return std::nullopt; }
  std::atomic<int> shutdowns{0};
};

class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    set_owner_name(std::nullopt);
    ASSERT_TRUE(store_);
  }
  // `start` determines both the id and the meeting's place in time, so each call in a test needs
  // its own value. The single stored line gives the pass a transcript to read.
  std::string add_meeting(uint64_t start, MeetingState state = MeetingState::complete(),
                          NotesState notes = NotesState::NotRun) {
    const std::string id = meeting::testing::id_at(start);
    MeetingRecord r = meeting::testing::row(id, start);
    r.state = state;
    r.notes = notes;
    EXPECT_TRUE(store_->insert_meeting(r));
    EXPECT_TRUE(store_->write_utterance_batch(testing::lines_of(id, {{"mic", "I'll send it today."}})));
    return id;
  }
  NotesRunner::Parts parts(PassFactory factory) {
    NotesRunner::Parts p;
    p.store = store_;
    p.factory = std::move(factory);
    p.sidecar = sidecar_;
    p.trace_sink = sink_;
    // Runs on the job's thread and captures the fixture, so a test that starts a job must wait for
    // its end before returning.
    p.events = [this](const NotesEvent& e) {
      std::lock_guard lock(mu_);
      events_.push_back(e);
      cv_.notify_all();
    };
    p.capture_in_flight = [this] { return capture_.load(); };
    return p;
  }
  PassFactory scripted() {
    // Takes the script by value: when a test later replaces `script_`, an existing factory keeps
    // the one it was made with.
    return [s = script_](const MeetingRecord&) -> PlannedPass { return std::make_unique<ScriptedPass>(s); };
  }
  // `finished` counts all Finished events since `events_` was last cleared, not those of one
  // runner; a second pass without a clear needs 2.
  void wait_finished(NotesRunner& runner, size_t finished = 1) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] {
      return std::count_if(events_.begin(), events_.end(),
                           [](const NotesEvent& e) { return e.kind == NotesEvent::Kind::Finished; }) >= long(finished);
    });
    lock.unlock();
    while (runner.in_flight()) std::this_thread::yield();  // the slot empties right after the event
  }
  std::vector<NotesEvent> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The first dereference takes the read's result and the second the row in it, so the id must
  // belong to a stored meeting.
  MeetingRecord row(const std::string& id) { return **store_->meeting(id); }
  // Reads the report stored with the meeting, not the sink's copy. The job stores it before
  // sending Finished, so call this after `wait_finished`.
  json::Value report(const std::string& id) {
    auto traces = store_->traces(id);
    EXPECT_TRUE(traces && *traces && (*traces)->notes);
    return *json::parse(*(*traces)->notes->compact_json());
  }
  static bool complete(const MeetingState& s) { return s.kind == MeetingState::Kind::Complete; }

  llm::testing::TempDir dir_;
  // Opened from `dir_.path`, so `dir_` has to be declared first; members are destroyed in reverse,
  // which lets go of the store before the folder.
  std::shared_ptr<MeetingStore> store_ = meeting::testing::open_store(dir_.path);
  std::shared_ptr<FakeSidecar> sidecar_ = std::make_shared<FakeSidecar>();
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  std::atomic<bool> capture_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<NotesEvent> events_;
};

TEST_F(Runner, ARequestDuringAPassIsRefusedNamingTheRunningMeeting) {
  const std::string a = add_meeting(1000), b = add_meeting(2000);
  script_->hold = true;
  NotesRunner runner(parts(scripted()));
  ASSERT_TRUE(runner.request_if(a, NotesScope::Full, complete));
  // From here the pass is held, so the refusals below cannot race with its end.
  script_->wait_running();
  EXPECT_EQ(runner.in_flight(), a);
  // The running meeting itself is refused like the other one, and both refusals name `a`.
  for (const std::string& id : {a, b}) {
    auto refused = runner.request_if(id, NotesScope::Full, complete);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "a notes pass for " + a + " is already running");
  }
  EXPECT_EQ(row(b).notes, NotesState::NotRun);
  script_->release();
  wait_finished(runner);
  EXPECT_EQ(row(a).notes, NotesState::Written);
  // The exact list also shows that the two refused requests sent no events.
  EXPECT_EQ(events(), (std::vector<NotesEvent>{{NotesEvent::Kind::Started, a, NotesState::Writing},
                                               {NotesEvent::Kind::Finished, a, NotesState::Written}}));
  const json::Value r = report(a);
  EXPECT_EQ(*r.find("summary_written"), json::Value(true));
  EXPECT_EQ(*r.find("action_items"), json::Value(1));
  EXPECT_EQ(*r.find("repairs"), json::Value(1));
  EXPECT_EQ(*r.find("backend"), json::Value("cloud"));
  EXPECT_EQ(r.find("reason"), nullptr);
  EXPECT_EQ(sink_->reports.size(), 1u);
}

TEST_F(Runner, RefusalsLeaveTheRowAsItWas) {
  const std::string recording = add_meeting(1000, MeetingState::recording());
  const std::string done = add_meeting(2000);
  NotesRunner runner(parts(scripted()));
  // The capture case uses a settled meeting, so the capture alone explains its refusal. The last
  // id has no row and reads the same as an unsettled meeting.
  const struct {
    std::string id;
    bool capture;
    const char* text;
  } cases[] = {{done, true, "a capture is in flight"},
               {recording, false, "the meeting has not settled"},
               {meeting::testing::id_at(3000), false, "the meeting has not settled"}};
  for (const auto& c : cases) {
    capture_ = c.capture;
    auto refused = runner.request_if(c.id, NotesScope::Full, complete);
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.error().to_string(), c.text);
    // A refusal has to give the slot back; otherwise the next case would be told that a pass is
    // already running.
    EXPECT_FALSE(runner.in_flight());
  }
  EXPECT_EQ(row(done).notes, NotesState::NotRun);
  EXPECT_EQ(row(recording).notes, NotesState::NotRun);
  EXPECT_TRUE(events().empty());
}

TEST_F(Runner, AFactoryRefusal) {
  const std::string id = add_meeting(1000);
  NotesRunner runner(parts([](const MeetingRecord&) -> PlannedPass { return uint8_t{0}; }));
  ASSERT_TRUE(runner.request_if(id, NotesScope::Full, complete));
  wait_finished(runner);
  EXPECT_EQ(row(id).notes, NotesState::ModelMissing);
  // No Started event comes first, since no pass was planned.
  EXPECT_EQ(events(), (std::vector<NotesEvent>{{NotesEvent::Kind::Finished, id, NotesState::ModelMissing}}));
  const json::Value r = report(id);
  EXPECT_EQ(*r.find("state"), json::Value("model_missing"));
  // The route is present as null, whereas `reason` and `backend` are left out altogether.
  EXPECT_EQ(*r.find("route"), json::Value());
  EXPECT_EQ(r.find("reason"), nullptr);
  EXPECT_EQ(r.find("backend"), nullptr);
  EXPECT_EQ(*r.find("tokens_in"), json::Value(0));
}

TEST_F(Runner, PassOutcomes) {
  // `shutdowns` counts stops by both the canceller and the job. For the cancelled local pass,
  // `cancel` sees the stored 1 and stops once, then the job's failure branch stops again, giving
  // 2. A cloud pass is stored as 2, so neither does.
  const struct {
    const char* name;
    Script::End end;
    NotesFailure failure;
    uint8_t backend;
    bool cancel;
    NotesState state;
    const char* reason;
    int shutdowns;
  } cases[] = {
      {"failed", Script::End::Fail, NotesFailure::truncated(), 1, false, NotesState::Failed, "truncated", 0},
      {"panicked", Script::End::Throw, NotesFailure::truncated(), 1, false, NotesState::Failed, "panicked", 0},
      // The cancel stops the local server; the job stops it once more at the end.
      {"cancelled local", Script::End::Fail, NotesFailure::runtime("gone", "request_failed"), 0, true,
       NotesState::Interrupted, "request_failed", 2},
      {"cancelled cloud", Script::End::Fail, NotesFailure::cancelled(), 1, true, NotesState::Interrupted, "cancelled",
       0},
      {"cancel after the answer", Script::End::Answer, NotesFailure::truncated(), 1, true, NotesState::Written, "", 0},
  };
  uint64_t start = 1000;
  for (const auto& c : cases) {
    // The cases share one fixture, so events and the stop count start afresh. The previous job has
    // already ended, so nothing else touches the list now.
    events_.clear();
    sidecar_->shutdowns = 0;
    script_ = std::make_shared<Script>();
    script_->end = c.end;
    script_->failure = c.failure;
    script_->backend = c.backend;
    // Only the cancelled cases are held; the others run straight to their end.
    script_->hold = c.cancel;
    const std::string id = add_meeting(start += 1000);
    NotesRunner runner(parts(scripted()));
    ASSERT_TRUE(runner.request_if(id, NotesScope::Full, complete)) << c.name;
    if (c.cancel) {
      script_->wait_running();
      // `cancel` blocks until the slot empties, and that needs the `release` below, so it gets a
      // thread of its own.
      std::thread canceller([&] { runner.cancel(); });
      while (!script_->cancel_seen()) std::this_thread::yield();
      // A cancel that only lands after the answer still lets the writer store it.
      script_->release();
      canceller.join();
    }
    // Even after the join, this wait ensures the events and the slot have settled before the row
    // is read.
    wait_finished(runner);
    EXPECT_EQ(row(id).notes, c.state) << c.name;
    const json::Value r = report(id);
    if (*c.reason) {
      EXPECT_EQ(*r.find("reason"), json::Value(c.reason)) << c.name;
    } else {
      EXPECT_EQ(r.find("reason"), nullptr) << c.name;
    }
    EXPECT_EQ(sidecar_->shutdowns, c.shutdowns) << c.name;
    if (c.end == Script::End::Throw) {
      EXPECT_EQ(*r.find("tokens_in"), json::Value(0));
    }
  }
}

TEST_F(Runner, AThreadThatCannotStartIsARefusalAndTheRowStaysOwed) {
  const std::string id = add_meeting(1000);
  auto p = parts(scripted());
  // Fails without running the body, so the pass never begins and the job never gets to free the
  // slot; `request_if` has to do that itself.
  p.start_thread = [](std::string, std::function<void()>) -> Status<std::string> {
    return Err(std::string("Resource temporarily unavailable"));
  };
  NotesRunner runner(std::move(p));
  auto refused = runner.request_if(id, NotesScope::SummaryOnly, complete);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, NotesRefusal::Kind::NotStarted);
  EXPECT_EQ(row(id).notes, NotesState::Pending);
  // The scope is stored together with Pending, so a later resume repeats the request as it was
  // made.
  EXPECT_EQ(row(id).notes_scope, NotesScope::SummaryOnly);
  EXPECT_FALSE(runner.in_flight());
}

TEST_F(Runner, ResumeTakesTheLatestOwedRow) {
  const std::string older = add_meeting(1000, MeetingState::complete(), NotesState::Interrupted);
  const std::string newer = add_meeting(2000, MeetingState::complete(), NotesState::Pending);
  // This row and the next are newer than both expected ones but must be passed over: one is still
  // recording, the other already has its notes.
  add_meeting(3000, MeetingState::recording(), NotesState::Pending);
  add_meeting(4000, MeetingState::complete(), NotesState::Written);
  NotesRunner runner(parts(scripted()));
  EXPECT_EQ(runner.resume_pending(), newer);
  wait_finished(runner);
  // One call resumes one meeting; the older row waits for the next call.
  EXPECT_EQ(row(older).notes, NotesState::Interrupted);
  EXPECT_EQ(runner.resume_pending(), older);
  // The events were not cleared, so the second pass brings the Finished count to 2.
  wait_finished(runner, 2);
  // Both owed rows are now Written, and the recording row still does not qualify although it says
  // Pending.
  EXPECT_EQ(runner.resume_pending(), std::nullopt);
}

TEST_F(Runner, CancelWithAnEmptySlotReturnsAtOnce) {
  NotesRunner runner(parts(scripted()));
  runner.cancel();
  // With nothing held, `cancel` returns before it reaches the sidecar.
  EXPECT_EQ(sidecar_->shutdowns, 0);
}

// The real local server with the tiny model, through the real pass and writer.
class LocalNotes : public Runner {
 protected:
  PassFactory local_factory(std::function<void(uint32_t, uint32_t)> progress = {}) {
    return factory_over(server_, std::move(progress));
  }
  // Builds real passes over any ready server, so the same tests can use the tiny server or the
  // application's supervisor.
  PassFactory factory_over(std::shared_ptr<llm::ProfileReady> ready,
                           std::function<void(uint32_t, uint32_t)> progress = {}) {
    return [this, ready, progress](const MeetingRecord& r) -> PlannedPass {
      {
        std::lock_guard lock(mu_);
        // Records the notes state in the row the factory receives. This happens on the job's
        // thread, so it takes the fixture's mutex.
        planned_from_.push_back(r.notes);
      }
      auto client = MeetingLlm::local(ready, TinyServer::plan(), "tiny-notes");
      // Reported as local profile "base".
      client->local_code = 1;
      auto pass = std::make_unique<NotesPass>(std::move(client), default_checks());
      if (progress) pass->progress = progress;
      return pass;
    };
  }
  NotesRunner::Parts local_parts(PassFactory f, std::shared_ptr<llm::NotesSidecar> sidecar = nullptr) {
    auto p = parts(std::move(f));
    // The object that serves the pass must also be the sidecar; otherwise a cancel would stop
    // something other than the server in use.
    p.sidecar = sidecar ? std::move(sidecar) : server_;
    return p;
  }
  std::shared_ptr<TinyServer> server_ = std::make_shared<TinyServer>();
  std::vector<NotesState> planned_from_;
};

TEST_F(LocalNotes, AMeetingGetsItsNotesFromTheRealServer) {
  const std::string id = add_meeting(1000);
  NotesRunner runner(local_parts(local_factory()));
  ASSERT_TRUE(runner.request_if(id, NotesScope::Full, complete));
  wait_finished(runner);
  // The job's row is the one returned by the Pending update, and the factory runs before Writing
  // is stored.
  EXPECT_EQ(planned_from_, std::vector<NotesState>{NotesState::Pending});
  EXPECT_EQ(events(), (std::vector<NotesEvent>{{NotesEvent::Kind::Started, id, NotesState::Writing},
                                               {NotesEvent::Kind::Finished, id, NotesState::Written}}));
  EXPECT_EQ(row(id).notes, NotesState::Written);
  auto notes = store_->notes(id);
  ASSERT_TRUE(notes && *notes);
  EXPECT_EQ((*notes)->prompt_version, "meeting-summary/v4");
  EXPECT_EQ((*notes)->model_id, "tiny-notes");
  const json::Value r = report(id);
  EXPECT_EQ(*r.find("backend"), json::Value("local"));
  EXPECT_EQ(*r.find("local_profile"), json::Value("base"));
  EXPECT_EQ(*r.find("model")->find("model_id"), json::Value("tiny"));
  EXPECT_EQ(*r.find("route"), *json::parse(R"({"summary":"whole","actions":"whole"})"));
  EXPECT_GT(*r.find("tokens_in")->as_u64(), 0u);
  server_->shutdown();
}

TEST_F(LocalNotes, ACancelLeavesTheRowInterruptedNoServerAndTheNextStartResumes) {
  const std::string id = add_meeting(1000);
  // Declared ahead of the callback, which refers to the runner before it exists; the factory needs
  // the callback in order to be built.
  std::unique_ptr<NotesRunner> runner;
  std::thread canceller;
  auto on_progress = [&](uint32_t done, uint32_t) {
    // Cancels at the zero-progress call only. Assigning a new thread over one that has not been
    // joined would end the process.
    if (done != 0) return;
    // A capture starts while the server serves the pass.
    canceller = std::thread([&] { runner->cancel(); });
    while (server_->shutdowns() == 0) std::this_thread::yield();
  };
  runner = std::make_unique<NotesRunner>(local_parts(local_factory(on_progress)));
  ASSERT_TRUE(runner->request_if(id, NotesScope::Full, complete));
  wait_finished(*runner);
  // The callback assigns `canceller` during the pass, so the join has to come after the wait.
  canceller.join();
  EXPECT_EQ(row(id).notes, NotesState::Interrupted);
  // The pass's own code reaches the report, while the raised flag makes the row Interrupted.
  EXPECT_EQ(*report(id).find("reason"), json::Value("cancelled"));
  EXPECT_EQ(server_->starts(), 1);  // nothing started it again under the capture
  EXPECT_FALSE(server_->serving_pid());
  EXPECT_TRUE(testing::process_gone(server_->last_pid()));

  // The next start: a new runner over the same store resumes the owed row.
  events_.clear();
  // The events were cleared just above, so waiting for one Finished event means this runner's
  // pass.
  NotesRunner next(local_parts(local_factory()));
  EXPECT_EQ(next.resume_pending(), id);
  wait_finished(next);
  EXPECT_EQ(row(id).notes, NotesState::Written);
  server_->shutdown();
}

// The application's own supervisor, in a temporary state folder, as the local server:
// a pass, a cancel while it serves, and the next start resuming the owed row.
TEST_F(LocalNotes, TheSupervisorServesPassesAndACancelStopsItsServer) {
  // Shared by both supervisors in this test, so it is declared before them and outlives them.
  llm::testing::TempDir state;
  auto supervisor = llm::SidecarSupervisor::create(state.path, std::nullopt);
  const std::string done = add_meeting(1000);
  {
    NotesRunner runner(local_parts(factory_over(supervisor), supervisor));
    ASSERT_TRUE(runner.request_if(done, NotesScope::Full, complete));
    wait_finished(runner);
  }
  EXPECT_EQ(row(done).notes, NotesState::Written);
  auto notes = store_->notes(done);
  ASSERT_TRUE(notes && *notes);
  EXPECT_EQ((*notes)->prompt_version, "meeting-summary/v4");
  const json::Value r = report(done);
  EXPECT_EQ(*r.find("backend"), json::Value("local"));
  EXPECT_EQ(*r.find("model")->find("model_id"), json::Value("tiny"));
  // Kept to show later that this very process is gone after the cancel.
  const auto served = supervisor->serving_pid();
  ASSERT_TRUE(served);  // no idle timeout: the server stays for the next pass

  const std::string cut = add_meeting(2000);
  events_.clear();
  std::unique_ptr<NotesRunner> runner;
  std::thread canceller;
  // The callback returns only when the supervisor no longer reports a process, so the pass goes on
  // without its server.
  auto on_progress = [&](uint32_t finished, uint32_t) {
    if (finished != 0) return;
    canceller = std::thread([&] { runner->cancel(); });
    while (supervisor->serving_pid()) std::this_thread::yield();
  };
  runner = std::make_unique<NotesRunner>(local_parts(factory_over(supervisor, on_progress), supervisor));
  ASSERT_TRUE(runner->request_if(cut, NotesScope::Full, complete));
  wait_finished(*runner);
  canceller.join();
  EXPECT_EQ(row(cut).notes, NotesState::Interrupted);
  // Any reason will do here, because the cancel flag and not the failure's code makes the row
  // Interrupted.
  EXPECT_TRUE(report(cut).find("reason"));
  EXPECT_FALSE(supervisor->serving_pid());
  EXPECT_TRUE(testing::process_gone(*served));
  EXPECT_TRUE(llm::read_registry(state.path).empty());
  // The runner's parts share ownership of the supervisor, so resetting the supervisor alone would
  // keep it alive.
  runner.reset();
  supervisor.reset();

  // The next start: a fresh supervisor over the same folder, and a runner that resumes.
  events_.clear();
  // The same folder with a new supervisor stands for a restart; the owed row comes from the store,
  // which stayed open.
  auto next_supervisor = llm::SidecarSupervisor::create(state.path, std::nullopt);
  NotesRunner next(local_parts(factory_over(next_supervisor), next_supervisor));
  EXPECT_EQ(next.resume_pending(), cut);
  wait_finished(next);
  EXPECT_EQ(row(cut).notes, NotesState::Written);
  const auto pid = next_supervisor->serving_pid();
  ASSERT_TRUE(pid);
  // There is no idle timeout, so the test stops the server itself and then checks that both
  // process and registry entry are gone.
  next_supervisor->shutdown();
  EXPECT_TRUE(testing::process_gone(*pid));
  EXPECT_TRUE(llm::read_registry(state.path).empty());
}

}  // namespace
}  // namespace dravo::meeting::notes
