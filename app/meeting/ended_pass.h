// The notes-pass factory the notes runner calls for each pass: where this meeting's
// notes are written (the user's own server, a cloud provider, or the local runtime
// when the machine has the memory and the model), and the pass built for it. A route
// that cannot be planned still gives a pass, one that only reports why.
//
// Runs on the notes runner's thread; holds no state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/state/own_server.h"
#include "core/base/result.h"
#include "core/meeting/notes/job.h"
#include "core/meeting/notes/llm.h"
#include "core/meeting/notes/pass.h"

namespace dravo::app::meeting {

inline constexpr uint64_t kNotesMinRamGb = 8;
inline constexpr uint64_t kNotesMinAvailableUnits = 9;  // in 512 MiB units: 4,831,838,208 bytes

struct NotesFactoryEnv {
  std::function<LiveNotesRoute()> route;                     // empty: the local runtime
  std::function<std::optional<uint64_t>()> machine_ram_gb;   // none: unknown
  std::function<std::optional<uint64_t>()> available_bytes;  // none: unknown
  // The profile's notes model is marked usable and its weights are on disk.
  std::function<bool()> local_model_ready;
  bool dictation_available = false;
  // The local notes client over the supervisor, or the planning failure code.
  std::function<Result<std::unique_ptr<dravo::meeting::notes::MeetingLlm>, uint8_t>()> local_client;
  std::function<std::unique_ptr<dravo::meeting::notes::MeetingLlm>(const NotesOwnServer&)> own_server_client;
  std::function<std::unique_ptr<dravo::meeting::notes::MeetingLlm>(const NotesCloud&)> cloud_client;
  // Each pass's progress: (meeting id, done, total).
  std::function<void(const std::string&, uint32_t, uint32_t)> progress;
};

// A pass, a `FailedNotesPass`, or the refusal 0 (model missing) or 1 (memory too low).
dravo::meeting::notes::PlannedPass plan_notes_pass(const NotesFactoryEnv& env,
                                                   const dravo::meeting::MeetingRecord& row);

// The pass over `client` with the row's context, invitation and scope, reporting progress.
std::unique_ptr<dravo::meeting::notes::NotesPass> build_notes_pass(
    const NotesFactoryEnv& env, const dravo::meeting::MeetingRecord& row,
    std::unique_ptr<dravo::meeting::notes::MeetingLlm> client);

}  // namespace dravo::app::meeting
