/*
 * Holds the one live meeting and hands its parts, the drafts and the stores to concurrent callers.
 * A start is meant to call take_drafts, build its parts with started_session and pass them to
 * begin, or give the drafts back through restore_draft; end_meeting takes the live parts out
 * again. Under mu_ the methods mostly just copy or move shares into locals, and stopping, joining
 * and callbacks run on those locals once the lock is gone. Opening a store is the exception: it
 * holds mu_ throughout. The free functions at the end look parts up in the managed states and
 * treat an unregistered one as an error, as false or as nothing to do.
 */
#include "app/meeting/state.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "app/base/managed_states.h"
#include "app/base/neighbours.h"
#include "app/base/stand_down.h"
#include "core/base/log.h"
#include "core/capture/capture.h"
#include "core/meeting/notes/job.h"
#include "core/meeting/session/session.h"
#include "core/speaker/store.h"

namespace dravo::app::meeting {

namespace dm = dravo::meeting;

namespace {

constexpr std::string_view kTarget = "dravo_app::meeting";

}  // namespace

// The handle, id and opener must be read first, because the session is then moved into its shared
// owner.
StartedSession started_session(dm::MeetingSession session, std::shared_ptr<LiveSpeakers> live_speakers) {
  StartedSession started;
  auto handle = std::make_shared<const dm::Handle>(session.handle());
  started.meeting_id = handle->meeting_id();
  started.opener = handle->opener();
  started.handle = std::move(handle);
  auto owner = std::make_shared<dm::MeetingSession>(std::move(session));
  // The closure holds a weak pointer, so keeping or copying it never prolongs the session. Once
  // the last owner has gone, lock() gives null and the call does nothing; a caller that needs the
  // stop must still hold a share, as stop_for_wipe does.
  started.stop_and_join = [weak = std::weak_ptr<dm::MeetingSession>(owner)] {
    if (auto held = weak.lock()) (void)held->stop();
  };
  started.session = std::move(owner);
  started.live_speakers = std::move(live_speakers);
  return started;
}

struct MeetingState::Locked {
  std::shared_ptr<dm::MeetingSession> session;
  // This field alone decides whether a meeting is live. Its own `session` member stays null, since
  // the owning share sits in the field above.
  std::optional<StartedSession> live_session;  // handle, id, opener and stop of the live meeting
  std::string context_draft;
  std::optional<std::string> project_draft;
  // Meeting id and labels, kept apart from live_session so that end_live_speakers can drop the
  // labels while the meeting goes on.
  std::optional<std::pair<std::string, std::shared_ptr<LiveSpeakers>>> live;
  std::shared_ptr<LevelTest> level_test;
  SharedMeetingStore meeting_store;
  SharedSpeakerStore speaker_store;
  std::shared_ptr<LevelPump> levels;
  SharedNotesRunner notes_runner;
  // True from take_drafts until begin, restore_draft or a wipe; draft edits are refused meanwhile.
  bool drafts_taken = false;
  // Set by stop_for_wipe and not cleared again, so this state never reopens a store after a wipe
  // has begun.
  bool wiping = false;
  bool level_tests_closed = false;

  bool live_now() const { return live_session.has_value(); }
};

MeetingState::MeetingState(MeetingStateEnv env) : env_(std::move(env)), locked_(std::make_unique<Locked>()) {}

// Defaulted here rather than in the header because unique_ptr needs the complete Locked type to
// destroy it.
MeetingState::~MeetingState() = default;

// The two locks are taken one after the other, never nested. The second check matters after
// end_meeting: no session is live, but a Finishing status still counts as busy.
bool MeetingState::busy() const {
  {
    std::lock_guard lock(mu_);
    if (locked_->live_now()) return true;
  }
  std::lock_guard lock(status_mu_);
  return status_.kind != MeetingTrayStatus::Kind::Idle;
}

std::shared_ptr<const SessionHandle> MeetingState::handle() const {
  std::lock_guard lock(mu_);
  if (!locked_->live_session) return nullptr;
  return locked_->live_session->handle;
}

std::optional<std::string> MeetingState::live_meeting_id() const {
  std::lock_guard lock(mu_);
  if (!locked_->live_session) return std::nullopt;
  return locked_->live_session->meeting_id;
}

Status<std::string> MeetingState::begin(StartedSession started) {
  // Both locals are declared outside the locked block, so what they take over is destroyed after
  // the unlock. Ending a session under mu_ would hold up every other user of the state.
  std::shared_ptr<dm::MeetingSession> previous;
  std::shared_ptr<LiveSpeakers> previous_labels;
  {
    std::lock_guard lock(mu_);
    if (locked_->live_now()) {
      // The given session is dropped below, after the lock: dropping ends it.
      previous = std::move(started.session);
    } else {
      // Copied out, as is the id in the emplace below, because `started` is moved away as a whole
      // a few lines later.
      auto labels = started.live_speakers;
      if (locked_->live) previous_labels = std::move(locked_->live->second);
      locked_->live.emplace(started.meeting_id, std::move(labels));
      // The owning share goes to its own field, leaving the state exactly one. That is the share
      // end_meeting later hands to its caller.
      previous = std::exchange(locked_->session, std::move(started.session));
      locked_->live_session = std::move(started);
      locked_->live_session->session.reset();
      // The start's hold ends, yet edits stay refused because live_now() is now true. A
      // restore_draft arriving later finds no hold and drops its drafts.
      locked_->drafts_taken = false;
      return {};
    }
  }
  return Err(std::string(kAlreadyRecording));
}

std::shared_ptr<dm::MeetingSession> MeetingState::end_meeting(std::string_view meeting_id) {
  std::shared_ptr<dm::MeetingSession> session;
  std::shared_ptr<LevelPump> pump;
  std::shared_ptr<LiveSpeakers> labels;
  {
    std::lock_guard lock(mu_);
    // The id check makes a repeated or late end a no-op: with meeting B live, an end for A returns
    // null and leaves B untouched.
    if (!locked_->live_session || locked_->live_session->meeting_id != meeting_id) return nullptr;
    // From the unlock on, begin accepts a new meeting, even if the caller still holds the returned
    // session.
    locked_->live_session.reset();
    session = std::move(locked_->session);
    pump = std::move(locked_->levels);
    // Checked separately, as end_live_speakers may already have removed the labels.
    if (locked_->live && locked_->live->first == meeting_id) {
      labels = std::move(locked_->live->second);
      locked_->live.reset();
    }
  }
  pump.reset();  // stops the pump's thread, outside the lock
  return session;
}

std::shared_ptr<LiveSpeakers> MeetingState::live_speakers(std::string_view meeting_id) const {
  std::lock_guard lock(mu_);
  if (!locked_->live || locked_->live->first != meeting_id) return nullptr;
  return locked_->live->second;
}

void MeetingState::end_live_speakers(std::string_view meeting_id) {
  // Declared before the lock guard on purpose: locals are destroyed in reverse order, so the mutex
  // is released before the labels go.
  std::shared_ptr<LiveSpeakers> labels;
  std::lock_guard lock(mu_);
  if (!locked_->live || locked_->live->first != meeting_id) return;
  labels = std::move(locked_->live->second);
  locked_->live.reset();
}

std::string MeetingState::context_draft() const {
  std::lock_guard lock(mu_);
  return locked_->context_draft;
}

Status<std::string> MeetingState::set_context_draft(std::string text) {
  std::lock_guard lock(mu_);
  // An edit accepted while a start holds the drafts would be lost if that start failed, since
  // restore_draft overwrites both fields.
  if (locked_->drafts_taken || locked_->live_now()) return Err(std::string(kDraftRefused));
  locked_->context_draft = std::move(text);
  return {};
}

std::optional<std::string> MeetingState::project_draft() const {
  std::lock_guard lock(mu_);
  return locked_->project_draft;
}

Status<std::string> MeetingState::set_project_draft(std::optional<std::string> project) {
  std::lock_guard lock(mu_);
  if (locked_->drafts_taken || locked_->live_now()) return Err(std::string(kDraftRefused));
  locked_->project_draft = std::move(project);
  return {};
}

// Both drafts leave under one lock together with the hold, so no edit can slip in between them.
MeetingState::Drafts MeetingState::take_drafts() {
  std::lock_guard lock(mu_);
  locked_->drafts_taken = true;
  return {std::exchange(locked_->context_draft, {}), std::exchange(locked_->project_draft, std::nullopt)};
}

void MeetingState::restore_draft(Drafts drafts) {
  std::lock_guard lock(mu_);
  if (!locked_->drafts_taken) return;
  locked_->context_draft = std::move(drafts.context);
  locked_->project_draft = std::move(drafts.project);
  locked_->drafts_taken = false;
}

void MeetingState::set_level_test(std::shared_ptr<LevelTest> test) {
  std::shared_ptr<LevelTest> replaced;
  {
    std::lock_guard lock(mu_);
    // Once the quit has closed level tests, the new test itself lands in `replaced` and is
    // released on return instead of being installed.
    if (locked_->level_tests_closed) replaced = std::move(test);
    else replaced = std::exchange(locked_->level_test, std::move(test));
  }
  // Releasing the last share stops the replaced test (or the one refused after the quit).
}

// Closing and taking happen under one lock, so a concurrent set_level_test either comes first and
// its test is taken here, or comes later and is refused.
void MeetingState::stop_level_test_for_exit() {
  std::shared_ptr<LevelTest> test;
  {
    std::lock_guard lock(mu_);
    locked_->level_tests_closed = true;
    test = std::exchange(locked_->level_test, nullptr);
  }
  // An explicit stop, because another holder's share could keep the test alive after this one is
  // released.
  if (test) test->stop();
}

std::shared_ptr<LevelTest> MeetingState::take_level_test() {
  std::lock_guard lock(mu_);
  return std::exchange(locked_->level_test, nullptr);
}

void MeetingState::set_session_levels(std::shared_ptr<LevelPump> pump) {
  std::shared_ptr<LevelPump> replaced;
  {
    std::lock_guard lock(mu_);
    replaced = std::exchange(locked_->levels, std::move(pump));
  }
  // Releasing the last share stops the replaced pump and joins its thread.
}

namespace {

std::optional<std::string> key_of(const std::optional<capture::ResolvedInput>& input) {
  if (!input) return std::nullopt;
  return input->key;
}

}  // namespace

// The opener is asked after the unlock; the copied share keeps it alive even if the meeting ends
// meanwhile. The answer is also empty while the opener reports no resolved input.
std::optional<std::string> MeetingState::kept_microphone_key() const {
  std::shared_ptr<dm::TrackOpener> opener;
  {
    std::lock_guard lock(mu_);
    if (!locked_->live_session) return std::nullopt;
    opener = locked_->live_session->opener;
  }
  return opener ? key_of(opener->resolved_input()) : std::nullopt;
}

std::optional<std::string> MeetingState::kept_output_key() const {
  std::shared_ptr<dm::TrackOpener> opener;
  {
    std::lock_guard lock(mu_);
    if (!locked_->live_session) return std::nullopt;
    opener = locked_->live_session->opener;
  }
  return opener ? key_of(opener->resolved_output()) : std::nullopt;
}

SharedSpeakerStore MeetingState::opened_speaker_store() const {
  std::lock_guard lock(mu_);
  return locked_->speaker_store;
}

SharedNotesRunner MeetingState::running_notes_runner() const {
  std::lock_guard lock(mu_);
  return locked_->notes_runner;
}

// Builds the path only and neither creates nor checks the folder: a data folder `/d` gives
// `/d/meetings`. It takes no lock, which lets the store openings call it while holding mu_.
Result<std::filesystem::path, std::string> MeetingState::meetings_dir() const {
  if (!env_.data_folder) return Err(std::string("Dravo could not find its local data folder: no data folder is set"));
  auto data = env_.data_folder();
  if (!data) return Err(fmt::format("Dravo could not find its local data folder: {}", data.error()));
  return *data / kMeetingsFolder;
}

// A failed opening is not remembered, so the next call tries again. Other callers wait on mu_
// during an opening and then get the same store.
Result<SharedMeetingStore, std::string> MeetingState::meeting_store() {
  std::optional<std::filesystem::path> moved_to;
  SharedMeetingStore store;
  {
    std::lock_guard lock(mu_);
    if (locked_->wiping) return Err(std::string(kRemovingData));
    if (locked_->meeting_store) return locked_->meeting_store;
    auto folder = meetings_dir();
    if (!folder) return Err(folder.error());
    // The opening creates the folder 0700, the file, every table, runs both sweeps
    // (interrupted notes states, orphan folders) and takes back in the meeting folders
    // no row owns; nothing is kept when a step fails.
    auto opened = dm::LmdbMeetingStore::open(*folder);
    if (!opened) return Err(opened.error().to_string());
    if (const auto& moved = (*opened)->moved_aside()) moved_to = moved->kept_at;
    locked_->meeting_store = SharedMeetingStore(std::move(*opened));
    store = locked_->meeting_store;
  }
  // Called after the unlock because mu_ is not recursive: a callback that used this state would
  // deadlock under it. Later calls return the cached store early and don't report again.
  if (moved_to && env_.store_moved_aside) env_.store_moved_aside(*moved_to);
  return store;
}

Result<SharedSpeakerStore, std::string> MeetingState::speaker_store() {
  std::lock_guard lock(mu_);
  if (locked_->wiping) return Err(std::string(kRemovingData));
  if (locked_->speaker_store) return locked_->speaker_store;
  auto folder = meetings_dir();
  if (!folder) return Err(folder.error());
  auto opened = dravo::speaker::LmdbSpeakerStore::open(*folder);
  if (!opened) return Err(opened.error().to_string());
  locked_->speaker_store = SharedSpeakerStore(std::move(*opened));
  return locked_->speaker_store;
}

Result<SharedNotesRunner, std::string> MeetingState::ensure_notes_runner() {
  // This call and meeting_store each lock mu_ themselves, so the method must be entered without
  // it.
  if (auto running = running_notes_runner()) return running;
  auto store = meeting_store();
  if (!store) return Err(store.error());
  if (!env_.make_notes_runner) return Err(std::string(kTranscriptionUnavailable));
  // Made outside the lock; the first runner installed wins.
  auto made = env_.make_notes_runner(*store);
  if (!made) return Err(made.error());
  // Two first callers can both make a runner. The second one's goes here, declared before the
  // guard so that it is destroyed after the unlock, and both callers return the installed one.
  SharedNotesRunner loser;
  std::lock_guard lock(mu_);
  if (!locked_->notes_runner) locked_->notes_runner = std::move(*made);
  else loser = std::move(*made);
  return locked_->notes_runner;
}

void MeetingState::stop_for_wipe() {
  // Cancelled before mu_ is taken, since a cancel may wait and other callers would wait with it.
  if (auto runner = running_notes_runner()) runner->cancel();
  std::shared_ptr<dm::MeetingSession> session;
  std::optional<StartedSession> live;
  std::shared_ptr<LevelPump> pump;
  std::shared_ptr<LevelTest> test;
  SharedMeetingStore meetings;
  SharedSpeakerStore speakers;
  SharedNotesRunner runner;
  {
    std::lock_guard lock(mu_);
    live = std::exchange(locked_->live_session, std::nullopt);
    session = std::move(locked_->session);
    // Set under the same lock that empties the stores, so no caller can reopen one between the two
    // steps.
    locked_->wiping = true;
    meetings = std::move(locked_->meeting_store);
    speakers = std::move(locked_->speaker_store);
    runner = std::move(locked_->notes_runner);
    locked_->context_draft.clear();
    locked_->project_draft.reset();
    locked_->drafts_taken = false;
    pump = std::move(locked_->levels);
    test = std::move(locked_->level_test);
  }
  pump.reset();
  test.reset();
  // The local `session` must still be held here, because stop_and_join reaches the session through
  // a weak pointer and would otherwise do nothing.
  if (live && live->stop_and_join) {
    live->stop_and_join();
    log::info(kTarget, "stopped the meeting runtime before a wipe");
  }
  // The session's share goes before those of the runner and the stores, which are released on
  // return.
  session.reset();
}

bool MeetingState::wiping() const {
  std::lock_guard lock(mu_);
  return locked_->wiping;
}

// With its own mutex the status can be set and read while a store opening keeps mu_ held.
void MeetingState::store_tray_status(MeetingTrayStatus status) {
  std::lock_guard lock(status_mu_);
  status_ = status;
}

MeetingTrayStatus MeetingState::tray_status() const {
  std::lock_guard lock(status_mu_);
  return status_;
}

Result<SharedMeetingStore, std::string> meeting_store_for(const commands::ManagedStates& states) {
  auto state = states.get<MeetingState>();
  if (!state) return Err(std::string(kMeetingsUnavailable));
  return state->meeting_store();
}

Result<SharedNotesRunner, std::string> ensure_notes_runner(const commands::ManagedStates& states) {
  auto state = states.get<MeetingState>();
  if (!state) return Err(std::string(kMeetingsUnavailable));
  return state->ensure_notes_runner();
}

// The stand-down signal goes out even when no meeting state is registered. Only an existing runner
// is cancelled; none is made for the purpose.
void cancel_notes_pass(const commands::ManagedStates& states) {
  yield_background_work();
  auto state = states.get<MeetingState>();
  if (!state) return;
  if (auto runner = state->running_notes_runner()) runner->cancel();
}

bool capture_busy(const commands::ManagedStates& states) {
  if (capture::MEETING_ACTIVE.load(std::memory_order_acquire) != 0) return true;
  if (capture::DICTATION_ACTIVE.load(std::memory_order_acquire) != 0) return true;
  auto dictation = states.get<commands::DictationSide>();
  return dictation && dictation->coordinator_busy();
}

// Asks for the folder path rather than the store, so the check itself opens and creates nothing.
bool recovery_may_run(const commands::ManagedStates& states) {
  auto state = states.get<MeetingState>();
  if (state && state->live_meeting_id()) return false;
  if (capture_busy(states)) return false;
  if (!state) return false;
  auto folder = state->meetings_dir();
  if (!folder) return false;
  std::error_code ec;
  // The error_code overload doesn't throw; a folder that can't be examined counts as absent.
  return std::filesystem::is_directory(*folder, ec);
}

namespace {

// Keeps the managed states and looks the meeting state up at the call, so it may be built before
// that state is registered.
class StateWipe final : public commands::MeetingWipe {
 public:
  explicit StateWipe(std::shared_ptr<commands::ManagedStates> states) : states_(std::move(states)) {}
  void stop_for_wipe() override {
    cancel_notes_pass(*states_);
    if (auto state = states_->get<MeetingState>()) state->stop_for_wipe();
  }
  bool recovering() override { return false; }

 private:
  std::shared_ptr<commands::ManagedStates> states_;
};

}  // namespace

std::shared_ptr<commands::MeetingWipe> meeting_wipe(std::shared_ptr<commands::ManagedStates> states) {
  return std::make_shared<StateWipe>(std::move(states));
}

}  // namespace dravo::app::meeting
