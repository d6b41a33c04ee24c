// Whether a new meeting's notes can be written as it starts: the route the settings
// give the notes, the machine's memory and the profile's notes model in the cache, and
// the notes state a new meeting starts with. Reads the managed states at each call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/state/own_server.h"
#include "core/llm/local_models.h"
#include "core/meeting_records/records.h"

namespace dravo::commands {
class ManagedStates;
}
namespace dravo::config {
class KeyStore;
}

namespace dravo::app::meeting {

// Who would write a meeting's notes now, as the start reads it.
struct NotesReadiness {
  LiveNotesRoute route = NotesLocal{};
  std::optional<uint32_t> ram_gb;                    // none: unknown
  const llm::LocalModelSpec* notes_model = nullptr;  // none: the profile names no hub file
  bool cached = false;
};
// Pending for a remote route or a local model on disk; MemoryTooLow below 8 GB;
// ModelMissing otherwise.
dravo::meeting::NotesState initial_notes_state(const NotesReadiness& readiness);
// The readiness of this run: the settings' route, the machine's memory, the profile's
// notes model in the cache. Blocking (the key ring).
NotesReadiness notes_readiness(const commands::ManagedStates& states);

// The key ring the notes read their keys from: the managed one, else the dictation
// state's, else the system's.
std::shared_ptr<config::KeyStore> notes_key_store(const commands::ManagedStates& states);
// The notes model of the profile in force (resolving it when nothing is resolved yet).
const llm::LocalModelSpec* profile_notes_model(const commands::ManagedStates& states);

}  // namespace dravo::app::meeting
