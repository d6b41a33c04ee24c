/*
 * Exercises the meeting state through its public calls, from one live meeting and its drafts to
 * the stores, the wipe, the quit and the notes runner. A test that needs a state builds it over a
 * temporary folder of its own, so cases share nothing on disk. Ownership is watched from outside:
 * the state is handed pointers that carry a reference count but no object, and a weak pointer kept
 * by the test tells when the last owner let go. A live meeting is built by started(), moved into
 * begin(), and leaves through end_meeting() or stop_for_wipe().
 */
#include "app/meeting/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "app/base/managed_states.h"
#include "app/meeting/state_test_support.h"
#include "core/base/log_capture.h"
#include "core/capture/capture.h"
#include "core/meeting/notes/job.h"
#include "core/meeting/store/store_test_support.h"
#include "core/speaker/store.h"

namespace dravo::app::meeting {
namespace {

namespace fs = std::filesystem;
namespace dm = dravo::meeting;
using StateDir = testing::TempDir;
using testing::state_over;

// A stand-in for an object the state only owns: its drop is seen through `alive`.
template <typename T>
std::shared_ptr<T> owned_token(std::weak_ptr<int>& alive) {
  // The aliasing constructor shares the count of `owner` but stores a null pointer, so no T is
  // ever built. The token can be held and dropped, but never dereferenced.
  auto owner = std::make_shared<int>(0);
  alive = owner;
  return std::shared_ptr<T>(owner, nullptr);
}

// The device keys the state reports for a live meeting come from the session's opener. This one
// names an input and no output, so a test can tell the two answers apart.
class FixedOpener final : public dm::TrackOpener {
 public:
  capture::CaptureResult<std::unique_ptr<capture::TrackControl>> open(dm::TrackRequest,
                                                                      capture::Sender<capture::StampedChunk>,
                                                                      dm::TrackSignal,
                                                                      capture::CaptureFailureWatch) override {
    // Every attempt to open a track fails, so a test that reached this far would get an error
    // value and not a real audio device.
    return Err(capture::CaptureError::device("not in this test"));
  }
  std::optional<capture::ResolvedInput> resolved_input() const override {
    capture::ResolvedInput input;
    input.key = "mic-key";
    return input;
  }
  std::optional<capture::ResolvedInput> resolved_output() const override { return std::nullopt; }
};

// The session is moved into the state, while the weak pointers and the counter stay behind with
// the test to observe what became of it.
struct Started {
  StartedSession session;
  std::weak_ptr<int> session_alive;
  std::weak_ptr<int> labels_alive;
  std::shared_ptr<std::atomic<int>> stops = std::make_shared<std::atomic<int>>(0);
};

Started started(const std::string& id) {
  Started s;
  s.session.session = owned_token<dm::MeetingSession>(s.session_alive);
  s.session.handle = std::shared_ptr<const SessionHandle>(std::make_shared<int>(1), nullptr);
  s.session.meeting_id = id;
  s.session.opener = std::make_shared<FixedOpener>();
  // The closure copies the shared counter, not a reference to `s`, so it stays valid after this
  // function returns and the count can still be read once the session is gone.
  s.session.stop_and_join = [stops = s.stops] { stops->fetch_add(1); };
  s.session.live_speakers = owned_token<LiveSpeakers>(s.labels_alive);
  return s;
}

TEST(MeetingStateLive, BeginKeepsOneMeetingAndRefusesASecond) {
  StateDir dir;
  auto state = state_over(dir.path());
  Started first = started("01JMEETING0000000000000001");
  // Copied before the move below, after which first.session is not to be read. The copy is an
  // owner too, so labels_alive cannot show a drop in this test.
  auto live_labels = first.session.live_speakers;
  ASSERT_TRUE(state->begin(std::move(first.session)));
  EXPECT_EQ(state->live_meeting_id(), "01JMEETING0000000000000001");
  EXPECT_TRUE(state->busy());
  EXPECT_EQ(state->kept_microphone_key(), "mic-key");
  EXPECT_EQ(state->kept_output_key(), std::nullopt);

  Started second = started("01JMEETING0000000000000002");
  auto refused = state->begin(std::move(second.session));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A meeting is already being recorded.");
  EXPECT_TRUE(second.session_alive.expired()) << "the refused session is dropped, which ends it";
  // A refusal must leave the first meeting exactly as it was: its session is still owned and its
  // id is still the live one.
  EXPECT_FALSE(first.session_alive.expired());
  EXPECT_EQ(state->live_meeting_id(), "01JMEETING0000000000000001");
  EXPECT_EQ(state->live_speakers("01JMEETING0000000000000001"), live_labels);
}

TEST(MeetingStateLive, LiveLabelsAnswerOnlyTheirOwnIdByteForByte) {
  StateDir dir;
  auto state = state_over(dir.path());
  Started s = started("01JMEETINGAAAAAAAAAAAAAAAA");
  auto labels = s.session.live_speakers;
  ASSERT_TRUE(state->begin(std::move(s.session)));

  EXPECT_EQ(state->live_speakers("01JMEETINGAAAAAAAAAAAAAAAA"), labels);
  EXPECT_EQ(state->live_speakers("01jmeetingaaaaaaaaaaaaaaaa"), nullptr);
  EXPECT_EQ(state->live_speakers("01JMEETINGAAAAAAAAAAAAAAA"), nullptr);

  state->end_live_speakers("01JMEETINGBBBBBBBBBBBBBBBB");
  EXPECT_EQ(state->live_speakers("01JMEETINGAAAAAAAAAAAAAAAA"), labels) << "another meeting's id leaves them";
  state->end_live_speakers("01JMEETINGAAAAAAAAAAAAAAAA");
  EXPECT_EQ(state->live_speakers("01JMEETINGAAAAAAAAAAAAAAAA"), nullptr);
}

TEST(MeetingStateLive, TheMeetingsEndRemovesSessionLabelsAndPumpTogether) {
  StateDir dir;
  auto state = state_over(dir.path());
  Started s = started("01JMEETINGAAAAAAAAAAAAAAAA");
  std::weak_ptr<int> pump_alive;
  ASSERT_TRUE(state->begin(std::move(s.session)));
  // The test keeps no strong reference to the pump, so its expiry can only mean that the state
  // dropped it.
  state->set_session_levels(owned_token<LevelPump>(pump_alive));

  EXPECT_EQ(state->end_meeting("01JMEETINGBBBBBBBBBBBBBBBB"), nullptr) << "not the live meeting";
  // An id that does not match changes nothing: the pump of the meeting that is really live is
  // still held.
  EXPECT_FALSE(pump_alive.expired());

  // The session is handed out and not destroyed inside the call. The pump and the labels are
  // already gone when it returns, while the session lives until owner.reset() drops the last
  // reference.
  auto owner = state->end_meeting("01JMEETINGAAAAAAAAAAAAAAAA");
  EXPECT_FALSE(s.session_alive.expired()) << "the caller decides when the session goes";
  EXPECT_TRUE(pump_alive.expired());
  EXPECT_TRUE(s.labels_alive.expired());
  EXPECT_EQ(state->handle(), nullptr);
  EXPECT_EQ(state->live_meeting_id(), std::nullopt);
  owner.reset();
  EXPECT_TRUE(s.session_alive.expired());
  EXPECT_EQ(s.stops->load(), 0) << "the meeting ended on its own: nothing to stop";
}

TEST(MeetingStateLive, BusyFollowsTheTrayStatusOnceNoMeetingIsLive) {
  StateDir dir;
  auto state = state_over(dir.path());
  EXPECT_FALSE(state->busy());
  // No meeting was begun here, so busy() can only be answering from the stored tray status.
  state->store_tray_status(MeetingTrayStatus::finishing(std::nullopt));
  EXPECT_TRUE(state->busy()) << "the notes pass after a meeting still counts";
  EXPECT_EQ(state->tray_status(), MeetingTrayStatus::finishing(std::nullopt));
  state->store_tray_status(MeetingTrayStatus::idle());
  EXPECT_FALSE(state->busy());
}

TEST(MeetingStateDrafts, EditsAreRefusedFromTheStartUntilTheMeetingHasEnded) {
  StateDir dir;
  auto state = state_over(dir.path());
  ASSERT_TRUE(state->set_context_draft("Quarterly plan"));
  ASSERT_TRUE(state->set_project_draft(std::string("Atlas")));

  // Taking hands out both drafts, leaves the stored ones empty and starts the stretch in which
  // edits are refused. The end of the meeting lifts it again, as the last expectation shows.
  auto drafts = state->take_drafts();
  EXPECT_EQ(drafts, (MeetingState::Drafts{"Quarterly plan", std::string("Atlas")}));
  EXPECT_EQ(state->context_draft(), "");
  EXPECT_EQ(state->project_draft(), std::nullopt);
  auto refused = state->set_context_draft("typed during the start");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A meeting has started, so this was not saved.");
  // Clearing the project counts as an edit as well, so it is refused like a new value.
  EXPECT_FALSE(state->set_project_draft(std::nullopt));

  // A failed start puts them back.
  state->restore_draft(drafts);
  EXPECT_EQ(state->context_draft(), "Quarterly plan");
  EXPECT_EQ(state->project_draft(), "Atlas");

  // A started meeting keeps them taken; edits stay refused while it is live.
  (void)state->take_drafts();
  Started s = started("01JMEETINGAAAAAAAAAAAAAAAA");
  ASSERT_TRUE(state->begin(std::move(s.session)));
  EXPECT_FALSE(state->set_context_draft("x"));
  (void)state->end_meeting("01JMEETINGAAAAAAAAAAAAAAAA");
  EXPECT_TRUE(state->set_context_draft("next meeting"));
}

TEST(MeetingStateDrafts, RestoringWithoutATakenDraftKeepsTheCurrentOnes) {
  StateDir dir;
  auto state = state_over(dir.path());
  ASSERT_TRUE(state->set_context_draft("current"));
  // A restore takes effect only after a take. None happened here, so "stale" does not overwrite
  // "current", and the old project is not filled in although that draft is empty.
  state->restore_draft({"stale", std::string("Old project")});
  EXPECT_EQ(state->context_draft(), "current");
  EXPECT_EQ(state->project_draft(), std::nullopt);
}

TEST(MeetingStateStores, TheFirstOpeningPreparesTheStoreAndTheSecondSharesIt) {
  StateDir dir;
  const fs::path folder = dir.path() / "meetings";
  // What an earlier run left: a pass that was running, and a folder with no row.
  const std::string owed = dm::testing::id_at(1'000);
  const std::string orphan = dm::testing::id_at(2'000);
  {
    // The block closes this store before the state opens the same folder, as the end of an earlier
    // run would.
    auto earlier = dm::testing::open_store(folder);
    ASSERT_TRUE(earlier);
    ASSERT_TRUE(earlier->insert_meeting(dm::testing::row(owed, 1'000)));
    ASSERT_TRUE(earlier->set_notes_state(owed, dm::NotesState::Writing));
  }
  fs::create_directories(folder / orphan);

  auto state = state_over(dir.path());
  auto first = state->meeting_store();
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(fs::exists(folder / "meetings.redb"));
  auto row = (*first)->meeting(owed);
  ASSERT_TRUE(row && *row);
  // A pass cannot outlive the run that was writing it, so a row found at Writing by the first
  // opening is turned to Interrupted.
  EXPECT_EQ((**row).notes, dm::NotesState::Interrupted);
  // The folder had no row in the store, so the first opening removed it.
  EXPECT_FALSE(fs::exists(folder / orphan));

  auto second = state->meeting_store();
  ASSERT_TRUE(second);
  // The addresses are compared: both calls give the very same store, not two stores over one file.
  EXPECT_EQ(first->get(), second->get());
}

TEST(MeetingStateStores, TheMeetingsFolderIsCreatedForItsOwnerOnly) {
  StateDir dir;
  // With a umask of 0 the system masks nothing out, so the 0700 expected below has to come from
  // the code that makes the folder. The umask belongs to the whole process, so it is put back
  // before an assertion can leave the test.
  const mode_t previous = ::umask(0);
  // The data folder itself does not exist yet either, so the opening has to create both levels.
  auto state = state_over(dir.path() / "fresh");
  auto store = state->meeting_store();
  ::umask(previous);
  ASSERT_TRUE(store) << store.error();
  // The word struct is needed because a function named stat hides the type of the same name.
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "fresh" / "meetings").c_str(), &st), 0);
  // st_mode also carries the file type, so only the nine permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(MeetingStateStores, FailedOpeningsKeepNothingAndTheNextCallTriesAgain) {
  StateDir dir;
  MeetingStateEnv env;
  // The lambda is moved into the state, so it shares this switch with the test. Flipping it later
  // changes the answer of the same state.
  auto folder_known = std::make_shared<std::atomic<bool>>(false);
  env.data_folder = [folder_known, data = dir.path()]() -> Result<fs::path, std::string> {
    if (!folder_known->load()) return Err(std::string("XDG_DATA_HOME is not usable"));
    return data;
  };
  MeetingState state(std::move(env));
  auto unknown = state.meeting_store();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Dravo could not find its local data folder: XDG_DATA_HOME is not usable");

  // A plain file where the folder belongs.
  folder_known->store(true);
  { std::ofstream(dir.path() / "meetings") << "not a folder"; }
  auto blocked = state.meeting_store();
  ASSERT_FALSE(blocked);
  // Only the start of the message is compared, and the full text is printed if that fails.
  EXPECT_TRUE(blocked.error().starts_with("could not use the meetings directory ")) << blocked.error();
  auto blocked_voices = state.speaker_store();
  ASSERT_FALSE(blocked_voices);

  // With the plain file out of the way the same state opens both stores, which shows that neither
  // earlier failure was remembered.
  fs::remove(dir.path() / "meetings");
  EXPECT_TRUE(state.meeting_store());
  EXPECT_TRUE(state.speaker_store());
}

TEST(MeetingStateStores, TheSpeakerStoreIsNeverOpenedByAskingWhetherItIsOpen) {
  StateDir dir;
  auto state = state_over(dir.path());
  ASSERT_TRUE(state->meeting_store());
  // Asking is only a look: although the meeting store is open in the same folder, the answer is
  // null and no speaker file appears.
  EXPECT_EQ(state->opened_speaker_store(), nullptr);
  EXPECT_FALSE(fs::exists(dir.path() / "meetings" / "speakers.redb"));

  auto voices = state->speaker_store();
  ASSERT_TRUE(voices) << voices.error();
  EXPECT_TRUE(fs::exists(dir.path() / "meetings" / "speakers.redb"));
  // Once speaker_store() has opened it, the look and a second call both give that same store.
  EXPECT_EQ(state->opened_speaker_store(), *voices);
  EXPECT_EQ(state->speaker_store()->get(), voices->get());
}

TEST(MeetingStateStores, ConcurrentFirstUsesShareOneOpening) {
  StateDir dir;
  auto state = state_over(dir.path());
  // Sized before the threads start, so the vector never reallocates and each thread writes only
  // its own element. No lock is needed for that.
  std::vector<SharedMeetingStore> got(4);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop goes on changing it. Everything else is
  // captured by reference, which holds because the threads are joined before those locals go.
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      auto s = state->meeting_store();
      // A failed opening leaves the slot null, and the check after the joins reports it on the
      // main thread.
      if (s) got[i] = *s;
    });
  for (auto& t : threads) t.join();
  for (const auto& s : got) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s, got[0]);
  }
}

TEST(MeetingStateWipe, StopsTheMeetingAndRefusesEveryLaterOpening) {
  StateDir dir;
  auto state = state_over(dir.path());
  ASSERT_TRUE(state->meeting_store());
  ASSERT_TRUE(state->speaker_store());
  ASSERT_TRUE(state->set_context_draft("kept for the next meeting"));
  Started s = started("01JMEETINGAAAAAAAAAAAAAAAA");
  std::weak_ptr<int> pump_alive;
  std::weak_ptr<int> test_alive;
  state->set_level_test(owned_token<LevelTest>(test_alive));
  ASSERT_TRUE(state->begin(std::move(s.session)));
  state->set_session_levels(owned_token<LevelPump>(pump_alive));

  // The capture starts after the setup, so the message looked for below can only come from the
  // wipe.
  log::ScopedCapture logs;
  state->stop_for_wipe();
  // Unlike end_meeting(), the wipe ends a meeting that is still running, so it calls
  // stop_and_join, and exactly once.
  EXPECT_EQ(s.stops->load(), 1);
  // The session is dropped within the call and is not handed to the caller.
  EXPECT_TRUE(s.session_alive.expired());
  EXPECT_TRUE(pump_alive.expired());
  EXPECT_TRUE(test_alive.expired());
  EXPECT_EQ(state->handle(), nullptr);
  EXPECT_EQ(state->context_draft(), "");
  EXPECT_EQ(state->opened_speaker_store(), nullptr);
  EXPECT_TRUE(logs->contains_message("stopped the meeting runtime before a wipe"));

  // The folder is deleted as a wipe would do it. The two openings that follow must fail before
  // they touch the disk, or the folder would be back at the end.
  fs::remove_all(dir.path() / "meetings");
  auto meetings = state->meeting_store();
  auto voices = state->speaker_store();
  ASSERT_FALSE(meetings);
  ASSERT_FALSE(voices);
  EXPECT_EQ(meetings.error(), "Dravo is removing your data.");
  EXPECT_EQ(voices.error(), "Dravo is removing your data.");
  EXPECT_FALSE(fs::exists(dir.path() / "meetings"));
}

// The quit stops the running level test, and a test whose start was still under way
// then is stopped as it is installed, so none captures while the process exits.
TEST(MeetingStateExit, TheQuitStopsTheLevelTestAndEveryLaterOne) {
  StateDir dir;
  auto state = state_over(dir.path());
  std::weak_ptr<int> running;
  std::weak_ptr<int> late;
  state->set_level_test(owned_token<LevelTest>(running));
  state->stop_level_test_for_exit();
  EXPECT_TRUE(running.expired());
  // The state takes this test but does not keep it: the token has expired by the time the call
  // returns, so there is nothing left to take.
  state->set_level_test(owned_token<LevelTest>(late));
  EXPECT_TRUE(late.expired());
  EXPECT_EQ(state->take_level_test(), nullptr);
}

TEST(MeetingStateNotes, TheRunnerNeedsTheDictationStateAndTheFirstInstalledOneWins) {
  StateDir dir;
  // state_over() sets no maker for the runner, and that alone is what makes the call fail here.
  auto without = state_over(dir.path());
  auto refused = without->ensure_notes_runner();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Transcription is not available this session.");
  EXPECT_EQ(without->running_notes_runner(), nullptr);

  MeetingStateEnv env;
  // The first state is still alive, so this one gets a folder of its own and the two never meet
  // over one store.
  env.data_folder = [data = dir.path() / "other"]() -> Result<fs::path, std::string> { return data; };
  // Counts how often the maker runs. It is shared because the maker is moved into the state.
  auto made = std::make_shared<std::atomic<int>>(0);
  env.make_notes_runner = [made](SharedMeetingStore store) -> Result<SharedNotesRunner, std::string> {
    made->fetch_add(1);
    // Only the store is filled in, which is enough to build a runner; no pass is started in this
    // test.
    dm::notes::NotesRunner::Parts parts;
    parts.store = std::move(store);
    return std::make_shared<dm::notes::NotesRunner>(std::move(parts));
  };
  MeetingState state(std::move(env));
  auto first = state.ensure_notes_runner();
  ASSERT_TRUE(first) << first.error();
  auto second = state.ensure_notes_runner();
  ASSERT_TRUE(second);
  // The second call returns the runner that was kept, and the count of 1 shows that the maker was
  // not asked again.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(made->load(), 1);
  EXPECT_EQ(state.running_notes_runner(), *first);
}

TEST(MeetingStateFree, WithoutARegisteredStateMeetingsAreUnavailable) {
  // Nothing is registered, so the free functions find no state. They must answer with an error
  // value or false.
  commands::ManagedStates none;
  auto store = meeting_store_for(none);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "Meetings are not available this session.");
  auto runner = ensure_notes_runner(none);
  ASSERT_FALSE(runner);
  EXPECT_EQ(runner.error(), "Meetings are not available this session.");
  cancel_notes_pass(none);  // nothing to cancel, and no failure
  EXPECT_FALSE(recovery_may_run(none));
}

TEST(MeetingStateFree, RecoveryRunsOnlyWhenNothingRecordsAndTheFolderExists) {
  StateDir dir;
  commands::ManagedStates states;
  auto state = state_over(dir.path());
  states.manage(state);
  EXPECT_FALSE(recovery_may_run(states)) << "no meetings folder yet";
  // Opening the store creates the meetings folder, and that is what turns the answer to true.
  ASSERT_TRUE(meeting_store_for(states));
  EXPECT_TRUE(recovery_may_run(states));

  // This counter is global to the process, so it is set back to 0 for the tests that follow. The
  // checks in between are EXPECT and not ASSERT, so a failure cannot skip the reset.
  capture::DICTATION_ACTIVE.store(1, std::memory_order_release);
  EXPECT_TRUE(capture_busy(states));
  EXPECT_FALSE(recovery_may_run(states)) << "a dictation records";
  capture::DICTATION_ACTIVE.store(0, std::memory_order_release);

  Started s = started("01JMEETINGAAAAAAAAAAAAAAAA");
  ASSERT_TRUE(state->begin(std::move(s.session)));
  EXPECT_FALSE(recovery_may_run(states)) << "a meeting records";
}

}  // namespace
}  // namespace dravo::app::meeting
