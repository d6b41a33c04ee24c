/*
 * Gathers the facts about who could write a meeting's notes from the managed states and the
 * machine, then turns them into a starting state. notes_readiness does the reading and
 * initial_notes_state the judging, which looks at nothing but the struct, so a test can pass it
 * facts made by hand.
 */
#include "app/meeting/notes_readiness.h"

#include "app/base/managed_states.h"
#include "app/base/neighbours.h"
#include "app/local_profile/local_profile.h"
#include "app/meeting/ended_pass.h"
#include "app/state/app_state.h"
#include "core/config/key_store.h"
#include "core/llm/registry.h"
#include "core/pipeline_runner/reports/machine_facts.h"

namespace dravo::app::meeting {

namespace dm = dravo::meeting;

std::shared_ptr<config::KeyStore> notes_key_store(const commands::ManagedStates& states) {
  if (auto keys = states.get<config::KeyStore>()) return keys;
  if (auto dictation = states.get<commands::DictationSide>()) {
    if (auto keys = dictation->keys()) return keys;
  }
  return config::default_key_store();
}

const llm::LocalModelSpec* profile_notes_model(const commands::ManagedStates& states) {
  const config::MachineProfile* profile = &config::default_machine_profile();
  if (auto env = states.get<local_profile::ProfileEnv>()) profile = local_profile::current_profile(*env).profile;
  return llm::find_local_model(profile->notes.id);
}

dm::NotesState initial_notes_state(const NotesReadiness& r) {
  if (!std::holds_alternative<NotesLocal>(r.route)) return dm::NotesState::Pending;
  // Memory is judged before the model: 4 GB with no cached model gives MemoryTooLow, not
  // ModelMissing. An unknown size passes on to the model.
  if (r.ram_gb && *r.ram_gb < kNotesMinRamGb) return dm::NotesState::MemoryTooLow;
  if (r.notes_model && r.cached) return dm::NotesState::Pending;
  return dm::NotesState::ModelMissing;
}

NotesReadiness notes_readiness(const commands::ManagedStates& states) {
  NotesReadiness r;
  // Without an AppState the route keeps its default, NotesLocal, and memory and model decide.
  if (auto app = states.get<AppState>()) r.route = current_live_notes_route(*app, *notes_key_store(states));
  r.ram_gb = pipeline_runner::machine_facts().ram_gb;
  r.notes_model = profile_notes_model(states);
  r.cached = r.notes_model && llm::is_cached(*r.notes_model);
  return r;
}

}  // namespace dravo::app::meeting
