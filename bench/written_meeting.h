// A finished meeting row of the store benchmarks: the i-th of a series a minute apart,
// half an hour long, its notes written, filed under "Roadmap" with two tags.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/ulid.h"
#include "core/meeting/store/meeting_store.h"

namespace dravo::bench {

inline meeting::MeetingRecord written_meeting(uint64_t i) {
  meeting::MeetingRecord r;
  r.id = Ulid::from_parts(1'700'000'000'000ull + i * 60'000, 7, i).value().to_string();
  r.started_at_unix_ms = 1'700'000'000'000ull + i * 60'000;
  r.ended_at_unix_ms = r.started_at_unix_ms + 1'800'000;
  r.state = meeting::MeetingState::complete();
  r.duration_ms = 1'800'000;
  r.notes = meeting::NotesState::Written;
  r.title = "Weekly planning " + std::to_string(i);
  r.filing.project = "Roadmap";
  r.filing.tags = {"planning", "team"};
  return r;
}

}  // namespace dravo::bench
