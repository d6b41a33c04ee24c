// The contract of the events sent to the interface: every event's name and the keys of
// its payload in order, each payload made by the writer its sender uses. The meeting
// events are also written to ui/src/golden/meeting-events.json, which the interface's
// tests send into the Recorder.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/base/golden_test_support.h"
#include "app/meeting/events.h"
#include "app/meeting/levels.h"
#include "asr/included_downloads.h"
#include "core/base/json.h"
#include "core/capture/level_meter.h"
#include "core/hotkey/dictation_state.h"

namespace dravo::commands::testing {
namespace {

namespace am = dravo::app::meeting;

// Keeps the keys in the order they were written, which is what lets the contract test notice a
// reordering. Anything but an object gives an empty list.
std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> keys;
  if (const auto* object = v.as_object())
    for (const auto& member : *object) keys.push_back(member.key);
  return keys;
}

using Keys = std::vector<std::string>;
constexpr const char* kLevelKeys[] = {"track",    "active", "peakDbfs", "rmsDbfs",
                                      "isSilent", "state",  "heard",    "zoneLowDbfs"};

// Leaves `provisional`, `displayName` and `revision` unset on purpose of the key check: the nested
// test expects them in the JSON all the same. The accented text takes non-ASCII letters through
// the writer and into the golden file.
am::UtteranceView sample_row() {
  am::UtteranceView row;
  row.id = "01HF7YAT00003G000000000009:2";
  row.track = "loopback";
  row.at_ms = 2000;
  row.duration_ms = 1800;
  row.label = "Speaker 1";
  row.partial = true;
  row.link_name = "Ana";
  row.text = "Ça va très bien";
  return row;
}

// Six fields are set, yet the event lists nine keys: the display name, the remembered mark and the
// voiceprints are written even when left at their defaults.
am::SpeakerView sample_speaker() {
  am::SpeakerView s;
  s.local_id = 1;
  s.label = "Speaker 1";
  s.band = "suggested";
  s.link_name = "Ana";
  s.link_person_id = "01HF7YAT00003G00000000PANA";
  s.turns = 2;
  return s;
}

// One row of the contract. An event may have several rows, as the transcript has for a line and
// for a gap, when its payload comes in more than one form.
struct EventCase {
  std::string name;
  // The payload as its sender writes it; empty: nothing in this build sends the event.
  std::function<std::string()> payload;
  // An object's keys in order; for other payloads the JSON kind ("null", "string", "array").
  Keys keys;
  bool meeting = false;  // also a golden payload for the interface
};

// The contract table. The rows that use the samples below capture them by copy, because the
// payload functions run after this function has returned and references to its locals would
// dangle.
std::vector<EventCase> cases() {
  // These views are filled by position, so a field added or moved in one of them shifts the values
  // here. The elapsed time is 83'000 ms, the same as the duration in the ended view.
  am::PhaseView phase{"01HF7YAT00003G000000000009", 0, true, std::nullopt, true, std::nullopt, 83'000, std::nullopt};
  am::EndedView ended{"01HF7YAT00003G000000000009",    "The transcript is saved.", std::nullopt, true, 83'000, 5, 1,
                      {"01HF7YAT00003G000000000009:6"}};
  am::GapView gap{"loopback", "silent", 5000, 1000, "not_recovered"};
  // The state and the heard mark are handed to the writer together with the readings; nothing here
  // derives them from the numbers. The two tracks differ in their lower zone bound, -35 for the
  // microphone and -30 for the system audio.
  am::LevelView mic{am::MeetingTrack::Microphone, true, -14, -22, false, am::LevelState::Good, true, -35};
  am::LevelView loop{am::MeetingTrack::System, true, -10, -19, false, am::LevelState::Good, true, -30};
  // Five values go in and seven keys come out: `payload()` also writes the lower and upper zone
  // bounds.
  capture::LevelMeterTick meter{-20, -30, false, "good", true};
  // A single row is enough, because the contract for this event checks only that the payload is an
  // array.
  asr::included::IncludedRow included;
  included.model_id = "parakeet";
  included.fetch = asr::included::FetchState::fetching(40, 90);
  // Both tracks share this list, so their level events cannot drift apart in shape.
  const Keys level_keys(std::begin(kLevelKeys), std::end(kLevelKeys));
  return {
      {"dictation-state",
       [] { return hotkey::DictationStatePayload::recording(1700000000000, hotkey::UiTrigger::Hold).to_json(); },
       {"stage", "startedAtMs", "trigger"}},
      {"capture-level-tick",
       [] {
         return hotkey::level_tick_json({-12, -20, false});
       },
       {"peakDbfs", "rmsDbfs", "isSilent"}},
      {"meeting-phase",
       [=] { return am::phase_view_json(phase); },
       {"meetingId", "phase", "live", "banner", "warning", "remainingMs", "elapsedMs", "notesPercent"},
       true},
      {"meeting-transcript", [] { return am::live_row_json(sample_row()); }, {"kind", "row"}, true},
      {"meeting-transcript", [=] { return am::live_gap_json(gap); }, {"kind", "gap"}, true},
      {"meeting-speakers",
       [] { return am::live_speaker_json(sample_speaker()); },
       {"localId", "label", "band", "displayName", "linkName", "linkPersonId", "turns", "remembered", "voiceprints"},
       true},
      {"meeting-levels", [=] { return am::level_view_json(mic); }, level_keys, true},
      {"meeting-levels", [=] { return am::level_view_json(loop); }, level_keys, true},
      {"meeting-ended",
       [=] { return am::ended_view_json(ended); },
       {"meetingId", "banner", "salvageTranscript", "storeSettled", "durationMs", "utteranceCount", "gapCount",
        "stalePartialIds"},
       true},
      {"meeting-start-refused",
       [] {
         // The sender gives a kind, not the exit word; the writer turns it into the `exit` key.
         return am::start_refusal_json(
             {"The meeting speech model isn't downloaded yet.", am::StartRefusal::Kind::ModelMissing});
       },
       {"sentence", "exit"},
       true},
      {"diagnostics-level-meter-tick",
       [=] { return meter.payload().dump(); },
       {"peakDbfs", "rmsDbfs", "isSilent", "state", "heard", "zoneLowDbfs", "zoneHighDbfs"}},
      {"diagnostics-level-meter-error", [] { return json::to_string(std::string("no microphone found")); }, {"string"}},
      {"diagnostics-level-meter-preempted",
       [] { return json::to_string(std::string("stopped: a recording started")); },
       {"string"}},
      {"diagnostics-level-meter-ended", [] { return std::string("null"); }, {"null"}},
      {"app-navigate", [] { return json::to_string(std::string("meetings_recorder")); }, {"string"}},
      {"whats-new-open", {}, {"null"}},
      {"settings-changed", [] { return std::string("null"); }, {"null"}},
      {"local-model-download-progress", {}, {"modelId", "downloadedBytes", "totalBytes"}},
      {"calendar-facts-changed", {}, {"object"}},
      {"included-downloads-changed", [=] { return asr::included::rows_json(std::span(&included, 1)); }, {"array"}},
      {"attention-changed", {}, {"array"}},
      {"updater-status-changed",
       {},
       {"lastCheckUnixSecs", "lastCheckError", "availableVersion", "availableLabel", "availableNotes", "availableFixes",
        "platformSupportsInstall", "releasePageUrl", "installWaits", "checksForUpdates"}},
      {"update-download-progress", {}, {"downloadedBytes", "totalBytes"}},
      {"assistant-connections", {}, {"listener", "rows"}},
  };
}

// Names the JSON kind for payloads that have no key list. An object reaches this function only
// when its row holds the single word "object" in place of its keys.
std::string kind_word(const json::Value& v) {
  if (v.is_null()) return "null";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

// Walks the table once, checking each payload and collecting the meeting ones for the interface's
// tests in the same pass, so the golden file holds the very payloads that were checked here.
TEST(EventContract, EveryEventKeepsItsNameAndPayloadKeys) {
  std::set<std::string> names;
  json::Writer golden;
  golden.begin_array();
  for (const auto& c : cases()) {
    // Names are collected before the payload check, so events that nothing sends in this build
    // still count towards the total and have their spelling checked.
    names.insert(c.name);
    // Without a payload there is nothing to compare, so the keys of such a row stand as a record
    // only.
    if (!c.payload) continue;
    const std::string text = c.payload();
    auto parsed = json::parse(text);
    // A payload that does not parse ends the test here, before the golden file is written.
    ASSERT_TRUE(parsed) << c.name << ": " << text;
    // The lists are compared as vectors: a missing, extra or moved key fails. A row whose keys are
    // just "object" skips this and is checked by kind below.
    if (parsed->is_object() && c.keys != Keys{"object"}) EXPECT_EQ(keys_of(*parsed), c.keys) << c.name;
    else EXPECT_EQ(Keys{kind_word(*parsed)}, c.keys) << c.name;
    if (c.meeting) {
      golden.begin_object();
      golden.key("event").value(c.name);
      // The parsed value is written, not the text, so the payload lands in the file as nested JSON
      // and not as a quoted string.
      golden.key("payload").value(*parsed);
      golden.end_object();
    }
  }
  golden.end_array();
  // The table has 24 rows but 22 names, since the transcript and level events appear twice each.
  // Adding or dropping an event means changing this number too.
  EXPECT_EQ(names.size(), 22u);
  for (const auto& n : names) EXPECT_EQ(n.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos) << n;
  write_golden("meeting-events.json", golden.text());
}

// A closing level event, and the transcript line nested whole inside its event.
TEST(EventContract, NestedMeetingPayloads) {
  // When a track closes, the readings are 0 with `isSilent` true, and whole numbers are still
  // written with a decimal, as 0.0.
  EXPECT_EQ(
      am::level_view_json({am::MeetingTrack::System, false, 0, 0, true, am::LevelState::Silent, false, -30}),
      R"({"track":"loopback","active":false,"peakDbfs":0.0,"rmsDbfs":0.0,"isSilent":true,"state":"silent","heard":false,"zoneLowDbfs":-30.0})");
  auto row = json::parse(am::live_row_json(sample_row()));
  ASSERT_TRUE(row);
  // The contract test sees only `kind` and `row` at the top level, so the keys inside the row are
  // pinned here.
  EXPECT_EQ(keys_of(*row->find("row")), (Keys{"id", "track", "atMs", "durationMs", "label", "provisional", "partial",
                                              "displayName", "linkName", "revision", "text"}));
}

}  // namespace
}  // namespace dravo::commands::testing
