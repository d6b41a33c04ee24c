// What the running application hands the meeting side: the notes runner made over the
// meetings store (its pass factory reading the settings, the key ring and the machine
// at each pass; the dictation state's local server; the control's tray and phase
// events), the session's speaker lane and voice library, and the recovery tick's host over the managed states.
//
// Everything here looks its states up at each call, so it may be built before them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/meeting/state.h"
#include "app/state/own_server.h"
#include "core/meeting/recovery/recovery_tick.h"
#include "core/meeting/speakers/session_lane.h"

namespace dravo::app::hotkey {
struct MeetingMaintenance;
}

namespace dravo::app::meeting {

// The embedding space of the saved voices: "{id}:{16 digits of the digest}:p{pipeline}".
std::string voice_space_id();

// `MeetingStateEnv::make_notes_runner` over the application's states; refuses with
// kTranscriptionUnavailable without the dictation state.
std::function<Result<SharedNotesRunner, std::string>(SharedMeetingStore)> notes_runner_maker(
    std::weak_ptr<commands::ManagedStates> states);

// The session's speaker lane and passes: the embedded models, the speaker store as the
// voice library (no store when it cannot open), the built-in tuning.
dravo::meeting::SessionSpeakerSettings session_speaker_settings(const commands::ManagedStates& states);

// The recovery tick's host: idle check, inputs from the states, the control's settle.
std::unique_ptr<dravo::meeting::recover::RecoveryHost> recovery_host(std::shared_ptr<commands::ManagedStates> states);

// `MeetingStateEnv::store_moved_aside` over the meeting control's notices: "Dravo:
// meetings file was damaged", naming where the old file was kept; a click opens Past
// meetings.
std::function<void(const std::filesystem::path&)> store_damage_notice(std::weak_ptr<commands::ManagedStates> states);

// Push-to-talk's meeting hooks: recovery check and tick, notes resumption, audio sweep.
hotkey::MeetingMaintenance meeting_maintenance(std::shared_ptr<commands::ManagedStates> states);

}  // namespace dravo::app::meeting
