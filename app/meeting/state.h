// The application's meeting state for the whole run: the running session and a clone
// of its handle, the live meeting's speaker labels and level pump, a running level
// test, the drafts of the next meeting's description and project, the meetings store
// and the speaker store (opened on first use, then shared), the notes runner (made on
// first use) and the status the tray shows.
//
// Two locks: the status lock guards the tray status, the state lock everything else;
// no operation holds both. Every accessor hands out copies or shared handles, never a
// reference into the locked data. Whatever a replaced or removed part needs to stop
// (a level pump, a level test, a session stopped for a wipe, the notes runner) stops
// after the state lock is released. Safe for concurrent use from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/neighbours.h"
#include "core/base/result.h"
#include "core/meeting/base/session_types.h"
#include "core/meeting/store/meeting_store.h"

namespace dravo::meeting {
class MeetingSession;
class Handle;
namespace notes {
class NotesRunner;
}
}  // namespace dravo::meeting
namespace dravo::speaker {
class SpeakerStore;
}
namespace dravo::commands {
class ManagedStates;
class MeetingWipe;
}

namespace dravo::app::meeting {

class LiveSpeakers;
class LevelPump;
class LevelTest;

using SessionHandle = dravo::meeting::Handle;

inline constexpr std::string_view kMeetingsFolder = "meetings";
inline constexpr std::string_view kRemovingData = "Dravo is removing your data.";
inline constexpr std::string_view kMeetingsUnavailable = "Meetings are not available this session.";
inline constexpr std::string_view kTranscriptionUnavailable = "Transcription is not available this session.";
inline constexpr std::string_view kAlreadyRecording = "A meeting is already being recorded.";
inline constexpr std::string_view kDraftRefused = "A meeting has started, so this was not saved.";

// The meeting status the tray shows.
struct MeetingTrayStatus {
  enum class Kind : uint8_t { Idle = 0, Recording = 1, Paused = 2, Finishing = 3 };
  Kind kind = Kind::Idle;
  bool has_progress = false;  // Finishing: a notes percentage is known
  uint8_t percent = 0;        // Finishing: 0 to 100
  uint64_t elapsed_ms = 0;    // Recording, Paused: recorded time, pauses excluded

  static MeetingTrayStatus idle() { return {}; }
  static MeetingTrayStatus recording(uint64_t elapsed_ms) { return {Kind::Recording, false, 0, elapsed_ms}; }
  static MeetingTrayStatus paused(uint64_t elapsed_ms) { return {Kind::Paused, false, 0, elapsed_ms}; }
  static MeetingTrayStatus finishing(std::optional<uint8_t> percent) {
    return {Kind::Finishing, percent.has_value(), percent.value_or(0), 0};
  }
  bool operator==(const MeetingTrayStatus&) const = default;
};

// A session that has just been started, as `begin` keeps it. The start fills it from
// the meeting session: `session` owns it (releasing the last share ends the session),
// `handle` is the clone callers steer it with, `stop_and_join` stops it and joins its
// thread (used by the wipe), and `live_speakers` is a new, empty label set.
struct StartedSession {
  std::shared_ptr<dravo::meeting::MeetingSession> session;
  std::shared_ptr<const SessionHandle> handle;
  std::string meeting_id;
  std::shared_ptr<dravo::meeting::TrackOpener> opener;
  std::function<void()> stop_and_join;
  std::shared_ptr<LiveSpeakers> live_speakers;
};

// A started session as `begin` takes it, with `live_speakers` as its new label set.
StartedSession started_session(dravo::meeting::MeetingSession session, std::shared_ptr<LiveSpeakers> live_speakers);

using SharedMeetingStore = std::shared_ptr<dravo::meeting::MeetingStore>;
using SharedSpeakerStore = std::shared_ptr<dravo::speaker::SpeakerStore>;
using SharedNotesRunner = std::shared_ptr<dravo::meeting::notes::NotesRunner>;

// What the state reaches outside itself.
struct MeetingStateEnv {
  // The application's local data folder, or the platform's reason.
  std::function<Result<std::filesystem::path, std::string>()> data_folder;
  // Makes the notes runner over the opened meetings store (the pass factory, the
  // local model supervisor and the runner's callbacks belong to the application);
  // empty while there is no dictation state.
  std::function<Result<SharedNotesRunner, std::string>(SharedMeetingStore)> make_notes_runner;
  // Told once, after the lock, when the opening found the meetings file damaged and
  // moved it aside to `kept_at`; empty: only the store's own log line says so.
  std::function<void(const std::filesystem::path& kept_at)> store_moved_aside;
};

class MeetingState final : public commands::MeetingActivity {
 public:
  explicit MeetingState(MeetingStateEnv env);
  ~MeetingState();
  MeetingState(const MeetingState&) = delete;
  MeetingState& operator=(const MeetingState&) = delete;

  // True while a meeting is live, or while the tray status is not idle (so until the
  // notes pass after a meeting has finished).
  bool busy() const override;
  std::shared_ptr<const SessionHandle> handle() const;
  std::optional<std::string> live_meeting_id() const;
  // Keeps a started session; refuses with kAlreadyRecording (dropping the given one)
  // while another is live. Replaces the live labels and clears the drafts' hold.
  Status<std::string> begin(StartedSession started);
  // The meeting ends: removes the session, its handle, the live labels and the level
  // pump (stopped after the lock) when `meeting_id` is the live one. Answers the
  // session owner so that the caller decides when it goes.
  std::shared_ptr<dravo::meeting::MeetingSession> end_meeting(std::string_view meeting_id);

  // Only for exactly that id, byte for byte.
  std::shared_ptr<LiveSpeakers> live_speakers(std::string_view meeting_id) const;
  void end_live_speakers(std::string_view meeting_id);

  std::string context_draft() const;
  Status<std::string> set_context_draft(std::string text);
  std::optional<std::string> project_draft() const;
  Status<std::string> set_project_draft(std::optional<std::string> project);
  // A start takes both drafts (emptied, edits refused until `begin` or `restore_draft`).
  struct Drafts {
    std::string context;
    std::optional<std::string> project;
    bool operator==(const Drafts&) const = default;
  };
  Drafts take_drafts();
  // Puts the drafts back after a failed start; discarded when no start holds them.
  void restore_draft(Drafts drafts);

  // The replaced test or pump is stopped after the lock is released.
  void set_level_test(std::shared_ptr<LevelTest> test);
  std::shared_ptr<LevelTest> take_level_test();
  // The quit: stops the running level test, its tracks and pump ended (or let go past
  // their wait) when this returns, and stops any test installed later at once, so no
  // capture of a test runs while the process exits.
  void stop_level_test_for_exit();
  void set_session_levels(std::shared_ptr<LevelPump> pump);

  // The device keys the live meeting's tracks resolved; none without a live meeting.
  std::optional<std::string> kept_microphone_key() const;
  std::optional<std::string> kept_output_key() const;

  SharedSpeakerStore opened_speaker_store() const;
  SharedNotesRunner running_notes_runner() const;
  // Open on first use (under the state lock, so first uses share one opening).
  Result<SharedMeetingStore, std::string> meeting_store();
  Result<SharedSpeakerStore, std::string> speaker_store();
  // The notes runner, made on first use over the meetings store.
  Result<SharedNotesRunner, std::string> ensure_notes_runner();

  // The meetings folder inside the local data folder.
  Result<std::filesystem::path, std::string> meetings_dir() const;

  // The removal of all data: cancels the notes runner, drops the stores, drafts, level
  // pump and test, stops the session; later store openings refuse with kRemovingData.
  void stop_for_wipe();
  bool wiping() const;

  // The tray's status setter stores here; the tray reads without the state lock.
  void store_tray_status(MeetingTrayStatus status);
  MeetingTrayStatus tray_status() const;

 private:
  struct Locked;
  MeetingStateEnv env_;
  mutable std::mutex status_mu_;
  MeetingTrayStatus status_;
  mutable std::mutex mu_;
  std::unique_ptr<Locked> locked_;
};

// The free operations over the application's managed states.

// kMeetingsUnavailable without a registered state.
Result<SharedMeetingStore, std::string> meeting_store_for(const commands::ManagedStates& states);
Result<SharedNotesRunner, std::string> ensure_notes_runner(const commands::ManagedStates& states);
// Raises the stand-down signal, then cancels a running notes pass (may wait up to 5 s).
void cancel_notes_pass(const commands::ManagedStates& states);
// A meeting or dictation capture runs, or the dictation state is not idle.
bool capture_busy(const commands::ManagedStates& states);
// No live meeting, no capture, and the meetings folder exists.
bool recovery_may_run(const commands::ManagedStates& states);

// The removal of all data's stop of the meeting side: `cancel_notes_pass`, then
// `MeetingState::stop_for_wipe`. Nothing here recovers meetings, so it never reports
// a recovery running.
std::shared_ptr<commands::MeetingWipe> meeting_wipe(std::shared_ptr<commands::ManagedStates> states);

}  // namespace dravo::app::meeting
