// The dictation capture behind dictation control's capture seam: the microphone
// capture of core/capture, started with the settings' device order, writing its 16 kHz
// audio straight into the live audio feed and its levels into the level channel, and
// its finished recording turned into the facts the pipeline records.
//
// `RealDictationCapture` is called from the driver thread; its flag reads are atomics
// and safe from any thread. A `LiveCapture` it returns belongs to one owner at a time;
// its progress reads may run beside the stop.
#pragma once

#include <memory>
#include <string>

#include "core/capture/audio_backend.h"
#include "core/hotkey/seams.h"

namespace dravo::app::hotkey {

class RealDictationCapture : public ::dravo::hotkey::DictationCapture {
 public:
  // Null: the process-wide backend (the PulseAudio one unless a test installed
  // another). Device choice and the device monitor reach the sound server through the
  // process-wide backend, so a given backend is installed there.
  explicit RealDictationCapture(std::shared_ptr<capture::AudioBackend> backend = nullptr);

  Result<std::unique_ptr<::dravo::hotkey::LiveCapture>, std::string> start_recording(
      ::dravo::hotkey::CaptureRequest request) override;
  bool dictation_active() const override;
  bool meeting_active() const override;
  bool capture_stalled() const override;
};

}  // namespace dravo::app::hotkey
