// Test doubles of the recognition side for the meeting track tests: a scripted
// streaming model and its streams, and a scripted voice-activity detector.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/asr/asr.h"
#include "core/asr/vad.h"
#include "core/base/thread.h"

namespace dravo::meeting::testing {

// What a scripted stream answers.
struct StreamScript {
  // One answer of feed_chunk. An offset replaces only the sample count reported with that text;
  // the stream's own running count carries on unchanged.
  struct Text {
    std::string text;
    std::optional<uint64_t> offset;  // default: samples fed since the last reset
  };
  // A call without an entry answers empty text. The count runs on across resets, so key 3 means
  // the fourth call of a stream even if it was reset after the second.
  std::map<int, Text> texts;     // by feed_chunk call, counted from 0 per stream
  // The failing call is still logged and still uses up its call number, but its samples are not
  // added to the running count.
  std::optional<int> fail_call;  // feed_chunk fails at this call
  bool fail_finalize = false;
  // Setting this to something other than the joined texts makes the final transcript disagree with
  // what the feed holds, which drives the branches of finalize_prefix_check.
  std::optional<std::string> finalized;  // default: every text returned since the reset
  // Feed::run compares this with the model's own id, "fixture"; any other value ends the feed as
  // StreamUnavailable before it takes audio.
  std::string stream_model_id = "fixture";
};

// Shared by every stream that one ScriptedModel opens, so the counts add up across streams. Hold
// `mu` to read it while a feed thread may still be running.
struct StreamLog {
  std::mutex mu;
  std::vector<size_t> fed;  // samples per feed_chunk call
  int resets = 0;
  int finalizes = 0;
};

// Answers from its own copy of the script, keyed by call number. Only the log is shared and
// locked; the other fields belong to the thread that drives the stream.
class ScriptedStream : public asr::StreamingAsrEngine {
 public:
  ScriptedStream(StreamScript script, std::shared_ptr<StreamLog> log)
      : script_(std::move(script)), log_(std::move(log)) {}
  std::string_view name() const override { return "scripted"; }
  std::string model_id() const override { return script_.stream_model_id; }
  asr::BackendReport backend_report() const override { return asr::BackendReport::cpu(); }
  std::optional<uint32_t> model_size_mib() const override { return std::nullopt; }
  uint8_t engine_class() const override { return 0; }
  Result<asr::Transcript, asr::AsrError> transcribe(std::span<const float>) override {
    return Err(asr::AsrError::inference_failed("not a clip engine"));
  }
  Result<asr::StreamUpdate, asr::AsrError> feed_chunk(std::span<const float> samples) override {
    int call = calls_++;
    {
      // Logged before the failure check, so a scripted failure also leaves its entry.
      std::lock_guard lock(log_->mu);
      log_->fed.push_back(samples.size());
    }
    if (script_.fail_call && *script_.fail_call == call) return Err(asr::AsrError::inference_failed("boom"));
    fed_ += samples.size();
    asr::StreamUpdate u{"", fed_, epoch_};
    if (auto it = script_.texts.find(call); it != script_.texts.end()) {
      u.text = it->second.text;
      if (it->second.offset) u.samples_fed = *it->second.offset;
      said_ += u.text;
    }
    return u;
  }
  Result<asr::Transcript, asr::AsrError> finalize_stream() override {
    {
      std::lock_guard lock(log_->mu);
      ++log_->finalizes;
    }
    if (script_.fail_finalize) return Err(asr::AsrError::inference_failed("finalize broke"));
    asr::Transcript t;
    t.text = script_.finalized.value_or(said_);
    return t;
  }
  // The first reset moves the epoch from 0 to 1, the value Feed::run expects after its opening
  // reset. `calls_` is left alone, because the script is keyed over the whole life of the stream.
  void reset_stream() override {
    std::lock_guard lock(log_->mu);
    ++log_->resets;
    fed_ = 0;
    said_.clear();
    ++epoch_;
  }
  std::chrono::nanoseconds stream_queue_wait() const override { return std::chrono::nanoseconds(0); }
  uint64_t stream_paired_grains() const override { return 0; }

 private:
  StreamScript script_;
  std::shared_ptr<StreamLog> log_;
  int calls_ = 0;
  uint64_t fed_ = 0;
  uint32_t epoch_ = 0;
  std::string said_;
};

class ScriptedModel : public asr::SharedStreamingModel {
 public:
  explicit ScriptedModel(StreamScript script, bool opens = true) : script_(std::move(script)), opens_(opens) {}
  std::string model_id() const override { return "fixture"; }
  asr::BackendReport backend_report() const override { return asr::BackendReport::cpu(); }
  std::optional<uint32_t> model_size_mib() const override { return std::nullopt; }
  std::unique_ptr<asr::StreamingAsrEngine> open_stream() override {
    // A null stream is how a model reports that it could not open one; both Feed::run and
    // repair_span have a branch for it.
    if (!opens_) return nullptr;
    return std::make_unique<ScriptedStream>(script_, log);
  }
  asr::AsrEngineReport engine_report() const override { return {}; }
  // Made together with the model and public, so a test can hold on to it and read it after the
  // streams are gone.
  std::shared_ptr<StreamLog> log = std::make_shared<StreamLog>();

 private:
  StreamScript script_;
  bool opens_;
};

// Frames by analyse call (counted from 0); calls past the script answer one silent
// frame over the whole buffer. `fail_call` fails that call.
class ScriptedGate : public asr::VadEngine {
 public:
  ScriptedGate(std::map<int, std::vector<asr::SpeechFrame>> frames, std::optional<int> fail_call = std::nullopt)
      : frames_(std::move(frames)), fail_call_(fail_call) {}
  std::string_view name() const override { return "scripted"; }
  Result<asr::VadAnalysis, asr::AsrError> analyze(std::span<const float> samples, uint32_t) override {
    int call = calls_++;
    if (fail_call_ && *fail_call_ == call) return Err(asr::AsrError::inference_failed("gate broke"));
    asr::VadAnalysis a;
    // The rate argument is ignored and 16 samples per millisecond is assumed: an unscripted call
    // with 8000 samples gives one silent frame ending at 500 ms.
    if (auto it = frames_.find(call); it != frames_.end()) a.frames = it->second;
    else a.frames.push_back({0, static_cast<uint32_t>(samples.size() / 16), 0.0f, false});
    return a;
  }

 private:
  std::map<int, std::vector<asr::SpeechFrame>> frames_;
  std::optional<int> fail_call_;
  int calls_ = 0;
};

// A stalled engine for one track's stream over a real model: once armed, the next
// `feed_chunk` of a stream opened on a thread whose name ends with `thread_suffix`
// (the feed's, "-mic" or "-system") is held for `hold` before it decodes, so the
// feed falls behind the live audio. Every other call goes straight to the real stream.
struct Stall {
  // Guards `armed` and `released`, which the test thread and the feed thread both touch.
  std::mutex mu;
  std::condition_variable changed;
  std::optional<std::chrono::milliseconds> armed;
  // Never set back to false, so after the first hold has ended wait_released returns true at once,
  // even if the stall is armed again.
  bool released = false;

  void arm(std::chrono::milliseconds hold) {
    std::lock_guard lock(mu);
    armed = hold;
  }
  // True once the held call went on (false after `limit`).
  bool wait_released(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    // The predicate is tested before waiting, so a release that came earlier than this call is not
    // missed.
    return changed.wait_for(lock, limit, [this] { return released; });
  }
};

// Forwards everything to the real stream; only feed_chunk may sleep first.
class StallingStream : public asr::StreamingAsrEngine {
 public:
  StallingStream(std::unique_ptr<asr::StreamingAsrEngine> inner, std::shared_ptr<Stall> stall)
      : inner_(std::move(inner)), stall_(std::move(stall)) {}
  std::string_view name() const override { return inner_->name(); }
  std::string model_id() const override { return inner_->model_id(); }
  asr::BackendReport backend_report() const override { return inner_->backend_report(); }
  std::optional<uint32_t> model_size_mib() const override { return inner_->model_size_mib(); }
  uint8_t engine_class() const override { return inner_->engine_class(); }
  Result<asr::Transcript, asr::AsrError> transcribe(std::span<const float> samples) override {
    return inner_->transcribe(samples);
  }
  Result<asr::StreamUpdate, asr::AsrError> feed_chunk(std::span<const float> samples) override {
    std::optional<std::chrono::milliseconds> hold;
    {
      std::lock_guard lock(stall_->mu);
      // Taking the value and clearing it under one lock lets a single call consume each arming.
      // The lock is dropped before the sleep, so arm and wait_released are not blocked meanwhile.
      hold = std::exchange(stall_->armed, std::nullopt);
    }
    if (hold) {
      std::this_thread::sleep_for(*hold);
      std::lock_guard lock(stall_->mu);
      // Set before the real decode starts: a waiter learns that the hold is over, not that the
      // chunk has been recognised.
      stall_->released = true;
      stall_->changed.notify_all();
    }
    return inner_->feed_chunk(samples);
  }
  Result<asr::Transcript, asr::AsrError> finalize_stream() override { return inner_->finalize_stream(); }
  void reset_stream() override { inner_->reset_stream(); }
  std::chrono::nanoseconds stream_queue_wait() const override { return inner_->stream_queue_wait(); }
  uint64_t stream_paired_grains() const override { return inner_->stream_paired_grains(); }

 private:
  std::unique_ptr<asr::StreamingAsrEngine> inner_;
  std::shared_ptr<Stall> stall_;
};

class StallingModel : public asr::SharedStreamingModel {
 public:
  StallingModel(std::shared_ptr<asr::SharedStreamingModel> inner, std::string thread_suffix,
                std::shared_ptr<Stall> stall)
      : inner_(std::move(inner)), suffix_(std::move(thread_suffix)), stall_(std::move(stall)) {}
  std::string model_id() const override { return inner_->model_id(); }
  asr::BackendReport backend_report() const override { return inner_->backend_report(); }
  std::optional<uint32_t> model_size_mib() const override { return inner_->model_size_mib(); }
  std::unique_ptr<asr::StreamingAsrEngine> open_stream() override {
    auto stream = inner_->open_stream();
    // The thread name is read at opening time, which works because Feed::run opens its stream on
    // the feed's own thread, named in spawn_track_asr. A null stream is passed on unwrapped.
    if (!stream || !current_thread_name().ends_with(suffix_)) return stream;
    return std::make_unique<StallingStream>(std::move(stream), stall_);
  }
  asr::AsrEngineReport engine_report() const override { return inner_->engine_report(); }

 private:
  std::shared_ptr<asr::SharedStreamingModel> inner_;
  std::string suffix_;
  std::shared_ptr<Stall> stall_;
};

}  // namespace dravo::meeting::testing
