// The notes state a new meeting starts with.
#include "app/meeting/notes_readiness.h"

#include <gtest/gtest.h>

namespace dravo::app::meeting {
namespace {

using dravo::meeting::NotesState;

// Each row builds the readiness by hand, so no managed states, key ring or model cache are needed.
TEST(MeetingNotesReadiness, TheRouteMemoryAndModelDecideTheInitialNotesState) {
  // The first listed model will do for every row, since initial_notes_state tests the pointer for
  // null and doesn't read the spec.
  static const llm::LocalModelSpec& model = llm::local_models().front();
  struct Case {
    const char* name;
    NotesReadiness readiness;
    NotesState expected;
  };
  // 8 and 7 GB sit on either side of the limit. The cloud row has 4 GB and no model, yet stays
  // Pending because a route that isn't local returns before either is looked at.
  const Case cases[] = {
      {"local, on disk", {NotesLocal{}, 16, &model, true}, NotesState::Pending},
      {"local, memory unknown", {NotesLocal{}, std::nullopt, &model, true}, NotesState::Pending},
      {"local, 8 GB", {NotesLocal{}, 8, &model, true}, NotesState::Pending},
      {"local, 7 GB", {NotesLocal{}, 7, &model, true}, NotesState::MemoryTooLow},
      {"local, not downloaded", {NotesLocal{}, 16, &model, false}, NotesState::ModelMissing},
      {"local, no hub file", {NotesLocal{}, 16, nullptr, false}, NotesState::ModelMissing},
      {"cloud on a small machine",
       {NotesCloud{config::CleanupProvider::OpenAi, "m", 16384}, 4, nullptr, false},
       NotesState::Pending},
      {"unavailable route", {NotesUnavailable{true}, 16, nullptr, false}, NotesState::Pending},
  };
  for (const Case& c : cases) EXPECT_EQ(initial_notes_state(c.readiness), c.expected) << c.name;
}

}  // namespace
}  // namespace dravo::app::meeting
