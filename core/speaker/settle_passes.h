// The meeting session's post-stop speaker passes over the settle and the voices pass:
// the refine settles each system-audio worker report in order (the last one's voices
// kept) and writes the microphone's speakers as rows; the voices pass then names what
// the refine left unplaced. What the passes publish goes to the session's event bus.
//
// A worker report's `detail` carries the lane's `SpeakerReport`; a report without one
// is passed over.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/meeting/session_speakers.h"
#include "core/speaker/settle.h"
#include "core/speaker/voices_pass.h"

namespace dravo::speaker {

// The session's bus as the passes' publisher.
class BusPublisher : public SpanPublisher {
 public:
  explicit BusPublisher(std::shared_ptr<meeting::SessionBus> bus) : bus_(std::move(bus)) {}
  void publish_utterances(const std::vector<meeting::Utterance>& changed) override;
  void speaker_row(const meeting::SpeakerAssignment& row) override;

 private:
  std::shared_ptr<meeting::SessionBus> bus_;
};

struct SettlePassesConfig {
  std::vector<MatchingPerson> people;  // read for the meeting before it started
  SpeakerTuning tuning;
  std::optional<std::string> space;  // the embedding space of the meeting's voices
  std::shared_ptr<SpeakerStore> speaker_store;  // for the provisional voiceprints; may be none
  SpeakerModelFactory models;
  std::function<bool()> busy;
  std::function<uint64_t()> now_unix_ms;  // empty: the wall clock
};

class SettlePasses final : public meeting::SpeakerPasses {
 public:
  explicit SettlePasses(SettlePassesConfig config) : config_(std::move(config)) {}
  meeting::RefineResult refine(const meeting::SpeakerPassContext& context,
                               const std::vector<meeting::SpeakerWorkerReport>& reports) override;
  uint64_t voices(const meeting::SpeakerPassContext& context, const meeting::RefineResult& refined,
                  bool had_lane) override;

 private:
  FlushContext flush_context(const meeting::SpeakerPassContext& context) const;
  SettlePassesConfig config_;
};

}  // namespace dravo::speaker
