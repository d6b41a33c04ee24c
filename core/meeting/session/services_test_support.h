// What the meeting services tests share: the shipped Silero detector and a session
// configuration over the real tracks of the default devices, recognition refused to
// dictation. Tests only.
#pragma once

#include <memory>
#include <string>

#include "asr/silero_vad.h"
#include "core/asr/lifecycle.h"
#include "core/capture/device_choice.h"
#include "core/meeting/session/session.h"
#include "core/meeting/store/store_test_support.h"
#include "core/normalize/stage.h"

namespace dravo::meeting::testing {

inline VadFactory silero() {
  return [] {
    auto v = asr::SileroVad::load_with_threshold(0.5f);
    if (!v) return Result<std::unique_ptr<asr::VadEngine>, std::string>(Err("vad inference failed: " + v.error()));
    return Result<std::unique_ptr<asr::VadEngine>, std::string>(std::make_unique<asr::SileroVad>(std::move(*v)));
  };
}

// A meeting on both real tracks, started now, with `model` as its recognition model.
inline MeetingConfig real_tracks_config(std::shared_ptr<MeetingStore> store,
                                        std::shared_ptr<MeetingModelSource> model) {
  MeetingConfig c;
  c.meeting_id = id_at(1'700'000'000'000);
  c.normalize = std::make_shared<normalize::NormalizeStage>(normalize::NormalizeStage::from_settings({}, {}));
  c.asr.vad = silero();
  c.store = std::move(store);
  c.model = std::move(model);
  c.asr_lifecycle = std::make_shared<asr::AsrLifecycle>(
      [](const std::string& id) -> Result<std::unique_ptr<asr::AsrEngine>, asr::AsrError> {
        return Err(asr::AsrError(asr::AsrError::Kind::ModelNotFound, id));
      },
      std::nullopt);
  c.opener = std::make_shared<CaptureTrackOpener>(capture::default_input_device_order(),
                                                  capture::default_input_device_order());
  c.vad = silero();
  c.orphans = OrphanGauge::create();
  c.clock = std::make_shared<SystemClock>();
  c.started_at_unix_ms = c.clock->host_ms();
  return c;
}

}  // namespace dravo::meeting::testing
