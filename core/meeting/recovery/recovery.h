// Finishing meetings the application left unfinished (a crash, a forced quit): rows
// still "recording" or "sealed" get their speakers settled, their spooled audio
// compressed and their final row written, in the background when nothing records.
// Each finished meeting's report is handed on like that of a meeting that stopped.
//
// One pass runs at a time in the process (`RECOVERY_RUNNING`); while it finishes
// meetings it holds the process-wide meeting mark, so no meeting or dictation starts.
// Everything it raises is lowered on every way out, an exception included.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/asr/lifecycle.h"
#include "core/meeting/recovery/recovery_speakers.h"
#include "core/meeting/recovery/recovery_text.h"
#include "core/meeting/report/outcomes.h"
#include "core/meeting/store/meeting_store.h"

namespace dravo::meeting::recover {

enum class Refusal : uint8_t { Wiping, AnotherMeeting, DictationInFlight, AsrBusy };
std::string_view refusal_name(Refusal refusal);  // "Wiping", "AnotherMeeting", ...

// True while a pass runs.
extern std::atomic<bool> RECOVERY_RUNNING;

struct RecoveryInputs {
  std::shared_ptr<const normalize::NormalizeStage> normalize;
  std::shared_ptr<MeetingStore> store;
  std::shared_ptr<asr::AsrLifecycle> asr;
  std::function<bool()> dictation_busy;          // a dictation in flight on the hotkey side
  std::function<std::optional<Refusal>()> gate;  // Wiping while all data is being removed
  std::optional<MeetingModelSource> meeting_model;
  std::function<Result<SpeakerLane, std::string>()> speaker_lane;  // empty: no speaker work
  std::function<uint64_t()> now_unix_ms;                           // empty: the wall clock
};

// The final state, end and duration of an unfinished row from its audio at rest and its
// gap rows.
struct FinalRow {
  MeetingState state;
  uint64_t ended_at_unix_ms = 0;
  uint64_t duration_ms = 0;
  bool operator==(const FinalRow&) const = default;
};
FinalRow final_row(const MeetingRecord& row, const std::vector<AudioTrackRef>& at_rest,
                   const std::vector<GapEvent>& gaps);

// The unfinished rows, newest first. A row that does not decode is passed over with a
// warning, so one bad row never keeps the others unfinished.
MeetingResult<std::vector<MeetingRecord>> list_unfinished(MeetingStore& store);

// Finishes every unfinished meeting; the reports of those finished, newest first.
Result<std::vector<MeetingReport>, Refusal> recover_unfinished(RecoveryInputs inputs);

}  // namespace dravo::meeting::recover
