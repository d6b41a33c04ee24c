/*
 * Checks the two notes commands at different depths: the status reply through its pure function
 * with a table of facts, and regeneration through the whole command against a real store and a
 * real notes runner. RunnerParts supplies that runner with switches for a running capture and a
 * failing thread start, and keeps a pointer to it so that a test can see whether it was made and
 * wait for it. The fixture joins these parts to a MeetingRig and builds meetings with or without a
 * transcript line. A pass runs on another thread, so a test must wait until the runner is idle
 * before it reads the result from the row.
 */
#include "app/commands/meeting_notes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/commands/meeting_test_support.h"
#include "core/capture/capture.h"
#include "core/meeting/notes/job.h"
#include "core/meeting_records/transcript_test_support.h"
#include "core/pipeline_runner/reports/machine_facts.h"

namespace dravo::commands::testing {
namespace {

namespace notes = dravo::meeting::notes;

TEST(NotesModelStatus, EachRouteAndMachineGivesItsCapability) {
  const llm::LocalModelSpec* model = llm::find_local_model("qwen3-5-4b-q4-k-m");
  ASSERT_NE(model, nullptr);
  // The x delimiter is needed: the display name ends in a bracket followed by a quote, which would
  // close a raw string without a delimiter.
  const std::string named = R"x({"modelId":"qwen3-5-4b-q4-k-m","displayName":"Qwen3.5 4B (Q4_K_M)",)x";
  const std::string unnamed = R"({"modelId":"","displayName":"",)";
  const uint64_t gib = uint64_t{1} << 30;
  // Byte counts go through the same conversion as production facts, so the cases below also check
  // its rounding and that 0 bytes gives no value.
  const auto gb_of = [](uint64_t bytes) { return pipeline_runner::machine_facts_from("", bytes, std::nullopt).ram_gb; };
  struct Case {
    const char* what;
    NotesModelFacts facts;
    std::string want;
  };
  // The memory cases sit on both sides of the floor. 7.9 GiB is computed as gib * 79 / 10,
  // multiplying first to stay in whole numbers, and is rounded down to 7, hence memoryTooLow;
  // exactly 8 GiB passes. The own-server case has 4 GiB to show that the names go blank while the
  // route still wins. The byte size in "not cached" must agree with the local model table.
  const Case cases[] = {
      {"local, cached", {app::NotesLocal{}, 16, model, true}, named + R"("capability":{"kind":"ready"}})"},
      {"local, not cached",
       {app::NotesLocal{}, 16, model, false},
       named + R"("capability":{"kind":"modelMissing","bytes":2740937888}})"},
      {"local, no hub file",
       {app::NotesLocal{}, 16, nullptr, false},
       unnamed + R"("capability":{"kind":"modelMissing","bytes":0}})"},
      {"7.9 GiB",
       {app::NotesLocal{}, gb_of(gib * 79 / 10), model, true},
       unnamed + R"("capability":{"kind":"memoryTooLow","totalGb":7}})"},
      {"exactly 8 GiB", {app::NotesLocal{}, gb_of(8 * gib), model, true}, named + R"("capability":{"kind":"ready"}})"},
      {"memory unknown", {app::NotesLocal{}, gb_of(0), model, true}, named + R"("capability":{"kind":"ready"}})"},
      {"cloud",
       {app::NotesCloud{config::CleanupProvider::Anthropic, "m", 1}, 16, model, false},
       named + R"("capability":{"kind":"remoteReady","destination":{"kind":"cloud","provider":"anthropic"}}})"},
      {"own server",
       {app::NotesOwnServer{config::OwnServerConfig::create("http://127.0.0.1:8080", "m", 4096).value(), 4096}, 4,
        model, false},
       unnamed + R"("capability":{"kind":"remoteReady","destination":{"kind":"ownServer"}}})"},
      {"cloud without a key",
       {app::NotesUnavailable{true}, 16, model, false},
       named + R"("capability":{"kind":"remoteUnavailable","reason":"hosted_key_missing"}})"},
      {"own server without a context size",
       {app::NotesUnavailable{false}, 16, model, false},
       named + R"("capability":{"kind":"remoteUnavailable","reason":"own_server_context_unknown"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(notes_model_status_json(c.facts), c.want) << c.what;
}

// A notes runner whose passes find the model missing at once; its thread starter can
// be made to fail.
struct RunnerParts {
  // The switches are shared pointers because the runner's callbacks hold copies of them: a test
  // can flip one after the runner is made, and the callbacks stay valid as long as the runner
  // lives.
  std::shared_ptr<std::atomic<bool>> threads_fail = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> capture = std::make_shared<std::atomic<bool>>(false);
  // Null until a command first needs a runner, which lets a test prove that a refusal came
  // earlier.
  std::shared_ptr<notes::NotesRunner> made;

  // The returned function captures this, so the RunnerParts object must neither move nor die while
  // the rig can still call it.
  auto maker() {
    return [this](app::meeting::SharedMeetingStore store) -> Result<app::meeting::SharedNotesRunner, std::string> {
      notes::NotesRunner::Parts parts;
      parts.store = std::move(store);
      // The plan is a bare number instead of a job, so no model is loaded and the row ends as
      // ModelMissing.
      parts.factory = [](const dm::MeetingRecord&) -> notes::PlannedPass { return uint8_t{0}; };
      parts.capture_in_flight = [capture = capture] { return capture->load(); };
      parts.start_thread = [fail = threads_fail](std::string name, std::function<void()> body) -> Status<std::string> {
        if (fail->load()) return Err(std::string("Resource temporarily unavailable"));
        // With the switch off the real starter is used, so passes truly run beside the test.
        return notes::named_thread_starter()(std::move(name), std::move(body));
      };
      made = std::make_shared<notes::NotesRunner>(std::move(parts));
      return made;
    };
  }
};

class RegenerateNotes : public ::testing::Test {
 protected:
  std::string call(const std::string& id, bool keep = false) {
    return rig
        .call("regenerate_meeting_notes",
              "{\"meetingId\":" + json_text(id) + ",\"keepItems\":" + (keep ? "true" : "false") + "}")
        .json;
  }
  // Without a stored line the command would refuse for the empty transcript and never get as far
  // as the meeting's state.
  dm::MeetingRecord with_line(uint64_t start, dm::MeetingState state) {
    auto m = rig.add(start, state);
    EXPECT_TRUE(rig.store().write_utterance_batch(
        {dm::testing::utterance(m.id, 1, dm::SpoolTrack::Microphone, {0, 16'000}, "hello")}));
    return m;
  }
  // Returns at once when no runner was made; otherwise polls until the pass has ended.
  void wait_until_idle() {
    while (parts.made && parts.made->in_flight()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // parts must be declared before rig: the rig is built from its maker, and members are destroyed
  // in reverse order, so the rig goes while parts still exists.
  RunnerParts parts;
  MeetingRig rig{parts.maker()};
};

TEST_F(RegenerateNotes, RefusalsComeInTheirOrder) {
  const auto empty = rig.add(1'000);
  const auto sealed = with_line(2'000, dm::MeetingState::sealed(dm::CompletionReason::Stopped));
  const auto done = with_line(3'000, dm::MeetingState::complete());
  const std::string sentence_of_gone = err_text("That meeting is no longer here.").json;
  EXPECT_EQ(call("../x"), sentence_of_gone);
  // This id is well formed but has no row, unlike "../x" above, yet both get the same sentence.
  EXPECT_EQ(call(meeting_id_at(9'000)), sentence_of_gone);
  EXPECT_EQ(call(empty.id), err_text("This meeting has no transcript to summarise.").json);
  EXPECT_EQ(parts.made, nullptr);  // refused before the runner was made
  // The first call here to get past the transcript check, so it is the runner that refuses the
  // sealed state.
  EXPECT_EQ(call(sealed.id), err_text("Dravo is still finishing a meeting. Try again in a moment.").json);

  parts.capture->store(true);
  EXPECT_EQ(call(done.id), err_text("A recording is in progress. Try again in a moment.").json);
  parts.capture->store(false);

  // A notes thread that cannot start is a refusal, and the row stays owed a pass.
  parts.threads_fail->store(true);
  EXPECT_EQ(call(done.id), err_text("Dravo could not start the notes writer. Try again in a moment.").json);
  EXPECT_EQ(rig.store().meeting(done.id).value()->notes, dm::NotesState::Pending);
  parts.threads_fail->store(false);

  // This flag belongs to the whole process, so it is set back to 0 at the end; the checks between
  // are EXPECTs, which let the test reach that line after a failure.
  capture::DICTATION_ACTIVE.store(1);
  EXPECT_EQ(call(done.id), err_text("A dictation is in progress. Try again in a moment.").json);
  // Dictation is still on here, so the answer shows that a live meeting is told first. Going live
  // comes last because from then on every call would get this sentence.
  rig.go_live(meeting_id_at(4'000));
  EXPECT_EQ(call(done.id), err_text("A meeting is being recorded. Try again when it has stopped.").json);
  capture::DICTATION_ACTIVE.store(0);
}

TEST_F(RegenerateNotes, AFinishedMeetingGetsAPassWithTheAskedScope) {
  const auto interrupted = with_line(
      1'000, dm::MeetingState::interrupted({dm::InterruptReason::Kind::AppCrash, dm::SpoolTrack::Microphone}));
  EXPECT_EQ(call(interrupted.id, true), "null");
  // Without the wait the row could be read before the pass has written its outcome.
  wait_until_idle();
  // The scope shows that keepItems reached the runner, and ModelMissing shows that the pass really
  // ran: an interrupted meeting is accepted like a complete one.
  const auto row = rig.store().meeting(interrupted.id).value().value();
  EXPECT_EQ(row.notes_scope, dm::NotesScope::SummaryOnly);
  EXPECT_EQ(row.notes, dm::NotesState::ModelMissing);
}

}  // namespace
}  // namespace dravo::commands::testing
