// In-memory stand-ins for the capture, the recognisers, the notice helper, the capture
// sink and the other neighbours of the hotkey driver, for tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/thread.h"
#include "core/hotkey/neighbours.h"
#include "core/hotkey/seams.h"

namespace dravo::hotkey::testing {

// What a fake capture was asked at its stop.
struct StopCall {
  // Kept in the order of stop_and_collect's parameters. The fake fills the three by position, and
  // as they share one type a swapped pair would still compile.
  std::chrono::nanoseconds tail{0}, before_audio{0}, after_audio{0};
};

// Shared by the test and the captures it scripts. The driver owns and drops the capture itself, so
// the stops are kept here, where a test can read them afterwards.
struct CaptureScript {
  std::mutex mu;
  StopResult result = Recording{"Desk Mic", 2, 16000, -120, -120, std::nullopt, std::nullopt};
  uint64_t open_samples = 0;
  bool throw_on_stop = false;
  std::vector<StopCall> stops;
  std::optional<InputSignal> signal;
};

class FakeLiveCapture : public LiveCapture {
 public:
  explicit FakeLiveCapture(std::shared_ptr<CaptureScript> s) : s_(std::move(s)) {}
  StopResult stop_and_collect(std::chrono::nanoseconds tail, std::chrono::nanoseconds before,
                              std::chrono::nanoseconds after) override {
    std::lock_guard lock(s_->mu);
    // Noted before the throw, so a stop that fails still leaves its call behind.
    s_->stops.push_back({tail, before, after});
    if (s_->throw_on_stop) throw std::runtime_error("stop exploded");
    return s_->result;
  }
  uint64_t open_sample_count() const override { return s_->open_samples; }
  // The time argument is ignored: a scripted signal does not age as the test moves its clock, and
  // lasts until the test replaces it.
  InputSignal input_signal(Clock::time_point) const override {
    std::lock_guard lock(s_->mu);
    return s_->signal.value_or(InputSignal{});
  }

 private:
  std::shared_ptr<CaptureScript> s_;
};

class FakeDictationCapture : public DictationCapture {
 public:
  Result<std::unique_ptr<LiveCapture>, std::string> start_recording(CaptureRequest request) override {
    ++starts;
    // A new object for each start, so a test can keep the request of an earlier session and call
    // it after the next one has begun.
    last_request = std::make_shared<CaptureRequest>(std::move(request));
    // Runs inside the open, after the start is counted and before the result is chosen. A test
    // uses it to change the world midway, such as letting a meeting begin.
    if (on_start) on_start();
    if (open_error) return Err(*open_error);
    return std::unique_ptr<LiveCapture>(std::make_unique<FakeLiveCapture>(script));
  }
  bool dictation_active() const override { return dictation; }
  bool meeting_active() const override { return meeting; }
  bool capture_stalled() const override { return stalled; }

  std::shared_ptr<CaptureScript> script = std::make_shared<CaptureScript>();
  std::optional<std::string> open_error;
  std::function<void()> on_start;
  std::shared_ptr<CaptureRequest> last_request;
  std::atomic<int> starts{0};
  std::atomic<bool> dictation{false}, meeting{false}, stalled{false};
};

class FakeRecognizer : public LiveRecognizer {
 public:
  std::atomic<bool>& standalone_residency() override { return residency; }
  bool shared_work_in_flight() const override { return shared_work; }
  Result<rt::JoinHandle<SegmentationResult>, std::string> spawn_segmentation(LiveRecognizerRequest r) override {
    // Recorded before the scripted error is looked at, so refused spawns are counted too.
    requests.push_back(r);
    if (spawn_error) return Err(*spawn_error);
    auto h = spawn_thread("fake-segmentation", [] {
      pipeline_runner::SegmentationOutcome out;
      out.text = "hello";
      return SegmentationResult(std::move(out));
    });
    return std::move(*h);
  }
  Result<rt::JoinHandle<StreamingResult>, std::string> spawn_streaming(LiveRecognizerRequest r) override {
    requests.push_back(r);
    if (spawn_error) return Err(*spawn_error);
    auto h = spawn_thread("fake-streaming", [this] {
      // Cleared from the fake's own thread, so a test that reads the flag after a start may find
      // either value and must accept both.
      residency.store(false);
      return StreamingResult(Err(std::string("no engine")));
    });
    return std::move(*h);
  }
  std::atomic<bool> residency{false};
  std::atomic<bool> shared_work{false};
  std::optional<std::string> spawn_error;
  std::vector<LiveRecognizerRequest> requests;
};

// Collects values handed over from other threads and lets a test wait for them.
template <typename T>
class Inbox {
 public:
  void push(T v) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(v));
    cv_.notify_all();
  }
  // True once at least n items are in, including those pushed before the call; false after five
  // seconds without them, so a lost hand-over fails the test and does not hang it.
  bool wait_for(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return items_.size() >= n; });
  }
  size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  std::vector<T>& items() { return items_; }  // read after wait_for

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

class FakeNotifier : public Notifier {
 public:
  // Notices may be posted from a background thread, hence the inbox and not a plain vector.
  void emit_notification(Notice n) override { notices.push(std::move(n)); }
  Inbox<Notice> notices;
};

class FakeSink : public CaptureSink {
 public:
  void accept(CaptureRecord r) override { records.push(std::move(r)); }
  Inbox<CaptureRecord> records;
};

class FakePrewarmer : public EnginePrewarmer {
 public:
  void prewarm(const std::string& model_id, uint8_t choice) override { calls.emplace_back(model_id, choice); }
  std::vector<std::pair<std::string, uint8_t>> calls;
};

class FakeCancelShortcut : public CancelShortcut {
 public:
  void register_cancel(EventSender, const std::string& trace_id) override { registered.push_back(trace_id); }
  void unregister_cancel() override { ++unregistered; }
  std::vector<std::string> registered;
  int unregistered = 0;
};

class FakeHost : public DictationHost {
 public:
  std::optional<DictationSettings> dictation_settings() override { return settings; }
  // One retired id maps to the current model; other ids come back unchanged, so an unknown one
  // stays unknown for the catalogue lookup.
  std::string resolve_legacy_model_id(const std::string& id) override {
    return id == "parakeet-legacy" ? "parakeet-tdt-0.6b-v3-int8-prs" : id;
  }
  void cancel_notes_pass() override { ++notes_cancelled; }
  bool model_files_present(const std::string&) override { return files_present; }
  ModelDownloadTrouble dictation_download_trouble() override { return trouble; }
  // By default a model is chosen and no countdown is started. Resetting the optional itself stands
  // for settings that cannot be read, while resetting its asr_model means that no model is there
  // yet.
  std::optional<DictationSettings> settings =
      DictationSettings{false, std::string("parakeet-tdt-0.6b-v3-int8-prs"), {}};
  bool files_present = true;
  ModelDownloadTrouble trouble = ModelDownloadTrouble::None;
  int notes_cancelled = 0;
};

}  // namespace dravo::hotkey::testing
