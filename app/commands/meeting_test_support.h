// Test rig for the meeting commands: the router rig with a meeting state over its data
// folder (a real LMDB meetings store opened on first use), helpers that fill the
// store through its own API, and a way to make a meeting the live one.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/commands/router_test_support.h"
#include "app/meeting/state.h"
#include "core/base/ulid.h"
#include "core/meeting/store/meeting_store.h"

namespace dravo::commands::testing {

namespace dm = dravo::meeting;

// The canonical id of a meeting started at `ms` (the test's own id space).
inline std::string meeting_id_at(uint64_t ms) { return Ulid::from_parts(ms, 7, 9).value().to_string(); }

// A JSON string literal of `text`.
inline std::string json_text(std::string_view text) {
  json::Writer w;
  w.value(text);
  return w.text();
}

class MeetingRig : public RouterRig {
 public:
  // `make_notes_runner`: the state's maker of the notes runner (none: no runner).
  explicit MeetingRig(
      std::function<Result<app::meeting::SharedNotesRunner, std::string>(app::meeting::SharedMeetingStore)>
          make_notes_runner = {}) {
    app::meeting::MeetingStateEnv env;
    env.data_folder = [data = root() / "data"]() -> Result<std::filesystem::path, std::string> { return data; };
    env.make_notes_runner = std::move(make_notes_runner);
    meeting_state = std::make_shared<app::meeting::MeetingState>(std::move(env));
    states->manage(meeting_state);
  }

  dm::MeetingStore& store() {
    auto s = meeting_state->meeting_store();
    EXPECT_TRUE(s) << (s ? "" : s.error());
    return **s;
  }
  std::filesystem::path meetings_dir() const { return root() / "data" / "meetings"; }

  // A stored meeting in `state`, started at `start_ms` (Unix ms).
  dm::MeetingRecord add(uint64_t start_ms, dm::MeetingState state = dm::MeetingState::complete(),
                        std::optional<std::string> title = std::nullopt) {
    dm::MeetingRecord r;
    r.id = meeting_id_at(start_ms);
    r.started_at_unix_ms = start_ms;
    r.state = state;
    if (state.kind != dm::MeetingState::Kind::Recording) r.ended_at_unix_ms = start_ms + 60'000;
    r.title = std::move(title);
    EXPECT_TRUE(store().insert_meeting(r));
    return r;
  }

  // Makes `id` the meeting being recorded (no real session behind it).
  void go_live(const std::string& id) {
    app::meeting::StartedSession started;
    started.meeting_id = id;
    ASSERT_TRUE(meeting_state->begin(std::move(started)));
  }

  std::shared_ptr<app::meeting::MeetingState> meeting_state;
};

}  // namespace dravo::commands::testing
