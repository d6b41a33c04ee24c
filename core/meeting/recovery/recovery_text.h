// The text an unfinished meeting never stored: the last seconds of each track and the
// gaps the live recognition left are decoded again from the spool with the meeting
// model. Text between stored lines becomes repair revisions of those lines; text after
// a track's last line becomes new lines (and the track's own speaker row when it had
// none). A person's corrected lines are never touched.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/asr/asr.h"
#include "core/meeting/base/track_types.h"
#include "core/meeting/spool/spool.h"
#include "core/meeting/store/meeting_store.h"
#include "core/normalize/stage.h"

namespace dravo::meeting::recover {

// Loads the meeting's speech model; its error text when it will not load.
using MeetingModelSource = std::function<Result<std::shared_ptr<asr::SharedStreamingModel>, std::string>()>;

inline constexpr uint64_t kTailMaxSamples = 960000;      // 60 s
inline constexpr uint64_t kTailMinSamples = 8000;        // 0.5 s
inline constexpr uint64_t kWindowReachSamples = 240000;  // 15 s
inline constexpr int kRepairAttempts = 3;

struct TailSpan {
  SpoolTrack track = SpoolTrack::Microphone;
  uint64_t start = 0, end = 0;
  bool operator==(const TailSpan&) const = default;
};

// A gap with the neighbouring lines decoded again with it (epoch unused).
using RepairWindow = RepairSpan;

struct TextRepairPlan {
  SpoolReader spool;
  MeetingRecord row;
  std::vector<TailSpan> tails;
  std::vector<RepairWindow> windows;
};

// None when the meeting misses no text (or its rows cannot be read: a warning).
std::optional<TextRepairPlan> plan_missing_text(MeetingStore& store, const MeetingRecord& row);

// Decodes and stores the plan; the utterances its stored repairs changed, each once.
MeetingResult<std::vector<UtteranceId>> restore_missing_text(MeetingStore& store, const TextRepairPlan& plan,
                                                             asr::SharedStreamingModel& model,
                                                             const normalize::NormalizeStage& normalize);

}  // namespace dravo::meeting::recover
