// The speaker subsystem as a meeting session reaches it: the lane (a worker per track
// whose spans the store writer flushes live) and the passes after the stop (the settle
// of the far side's evidence with the microphone's own row, and the voices pass).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/meeting/session/session_speakers.h"
#include "core/speaker/lane.h"
#include "core/speaker/store.h"
#include "core/speaker/tuning.h"

namespace dravo::meeting {

struct SessionSpeakerSettings {
  std::string space;                              // the embedding space of the voices
  speaker::SpeakerLoader loader;                  // one track's models
  std::shared_ptr<speaker::SpeakerStore> voices;  // the saved voices; none: nobody is named
  speaker::SpeakerTuning tuning;
  std::function<bool()> busy;  // a dictation holds the machine
};

// `MeetingConfig::speaker_models`: loads both tracks' models, microphone first.
std::shared_ptr<SpeakerLaneSource> speaker_lane_source(SessionSpeakerSettings settings);
// `MeetingConfig::speaker_passes`.
std::shared_ptr<SpeakerPasses> speaker_passes(SessionSpeakerSettings settings);

}  // namespace dravo::meeting
