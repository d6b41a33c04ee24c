// Everything around one dictation capture: starting the live recogniser beside it,
// stopping it with the right tail and deadlines and naming the outcome, the collection
// task that hands a stopped capture to the pipeline, the refusal notices for a press
// that arrives while the previous capture is still held, and the delayed overlay of a
// hold press.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/base/orphan_gauge.h"
#include "core/base/runtime.h"
#include "core/hotkey/coordinator.h"
#include "core/hotkey/dictation_state.h"
#include "core/hotkey/neighbours.h"
#include "core/hotkey/seams.h"
#include "core/hotkey/session.h"

namespace dravo::hotkey {

inline constexpr std::array<uint32_t, 7> kSegmentationSettings{900, 200, 300, 20000, 30000, 150, 10000};
inline constexpr std::chrono::milliseconds kStopTail{250};
inline constexpr std::chrono::seconds kStopBeforeAudio{5};
inline constexpr std::chrono::seconds kStopAfterAudio{10};
inline constexpr std::chrono::seconds kDiscardDeadline{5};
inline constexpr std::chrono::milliseconds kRefusalPollWindow{1350};
inline constexpr std::chrono::milliseconds kRefusalPollInterval{25};
inline constexpr std::chrono::milliseconds kOverlayDelay{250};

// A fresh feed with room for kLiveFeedBlocks blocks.
LiveAudioFeed make_live_audio_feed();

// Never fails as a call: a recogniser that cannot run reports through `report` and
// yields Unavailable.
FastPath start_fast_path(bool use_segmentation, LiveRecognizer& recognizer,
                         std::shared_ptr<rt::Receiver<AudioBlock>> feed,
                         std::shared_ptr<std::atomic<uint64_t>> progress, const std::string& model_id,
                         const std::string& trace_id, FailureReporter report);

// Stops the capture (it is spent afterwards) and names its result. Blocks for up to
// the stop deadline.
CaptureOutcome finish_capture(LiveCapture& capture, const std::atomic<uint64_t>& progress, bool discard, bool failed);

// What the driver knew of a recording when it started it.
struct RecordingFacts {
  std::string trace_id;
  std::string model_id;
  SessionFailure failure;
  std::shared_ptr<FastPathSlot> fast_path;
  uint64_t hotkey_to_start_ms = 0;
  bool markdown = false;
  UiTrigger trigger = UiTrigger::Chord;
  uint8_t engine_choice = 0;
  std::optional<pipeline_runner::AutoStopReason> auto_stop;  // set when the no-sound countdown ended it
  std::optional<uint64_t> focus_at_release{};                // from the edge that stopped the recording
  std::optional<uint64_t> focus_at_start{};                  // from the edge that started it
};

struct CollectionJob {
  std::unique_ptr<LiveCapture> capture;
  std::shared_ptr<std::atomic<uint64_t>> progress;
  RecordingFacts facts;
  std::shared_ptr<CaptureSink> sink;
  std::shared_ptr<OrphanGauge> background;
};

// Runs the stop on the blocking pool under a task on `runtime` and hands the record to
// the sink, even when the stop faulted. Returns at once.
void spawn_capture_collection(CollectionJob job, rt::Handle runtime);

// "capture-stalled" when the stalled flag is set, else "previous-dictation-finishing".
Notice previous_capture_notice(bool stalled, const std::string& trace_id);

// Shows the couldn't-start-yet notice only if the refused hold press `press_id` turns
// out to be committed within the polling window. Runs on its own thread.
void spawn_deferred_refusal_notice(std::shared_ptr<HoldUiProbe> probe, uint64_t press_id, Notice notice,
                                   std::shared_ptr<Notifier> notifier, Sleeper sleep);

// After the overlay delay, shows the recording stage unless the press was released or
// discarded meanwhile. Runs on its own thread.
void spawn_delayed_overlay(OverlayContext overlay, std::shared_ptr<SharedCoordinator> coordinator,
                           std::shared_ptr<HoldUiProbe> probe, uint64_t press_id, DictationStatePayload recording);

}  // namespace dravo::hotkey
