// Contracts between the speech recognition engines and their users: the engine
// interfaces, the records engines hand out, the error `AsrError` and the
// enumerations `AsrBackend` and `AsrFallbackReason`.
//
// All audio reaching an engine is mono 32-bit float at 16,000 Hz. An engine may be
// moved between threads but is used by one thread at a time; a
// `SharedStreamingModel` may be used from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace dravo::asr {

// The compute backend an engine runs on; `Other` carries its own text.
class AsrBackend {
 public:
  enum class Kind : uint8_t { Cpu, Metal, Vulkan, Cuda, Coreml, Directml, Other };
  AsrBackend(Kind kind = Kind::Cpu) : kind_(kind) {}  // NOLINT: implicit by design
  static AsrBackend other(std::string text) {
    AsrBackend b(Kind::Other);
    b.text_ = std::move(text);
    return b;
  }
  Kind kind() const { return kind_; }
  std::string to_string() const;
  bool operator==(const AsrBackend& o) const { return kind_ == o.kind_ && (kind_ != Kind::Other || text_ == o.text_); }

 private:
  Kind kind_;
  std::string text_;
};

struct BackendReport {
  std::string label;
  std::vector<AsrBackend> offered;
  AsrBackend in_force;
  bool operator==(const BackendReport&) const = default;
  // The report of an engine that runs on the CPU: label "cpu", offered [cpu], cpu.
  static BackendReport cpu();
};

struct EngineDescriptor {
  std::string model_id;
  BackendReport backend;
  std::optional<uint32_t> model_size_mib;
  std::string engine;
  uint64_t load_ms = 0;
  uint8_t engine_class = 0;
};

struct TranscriptWord {
  std::string text;
  uint32_t start_ms = 0;
  uint32_t end_ms = 0;
  bool operator==(const TranscriptWord&) const = default;
};

// Milliseconds of a decoder time in seconds: rounded half away from zero,
// negative values clamped to 0.
uint32_t seconds_to_ms(double seconds);

struct Transcript {
  std::string text;
  std::vector<TranscriptWord> words;
  std::string engine;
  std::string model_id;
  AsrBackend backend;
};

struct StreamUpdate {
  std::string text;
  uint64_t samples_fed = 0;
  uint32_t stream_epoch = 0;
  bool operator==(const StreamUpdate&) const = default;
};

// Where a model runs and what it costs; written as a JSON object.
struct ModelPlacement {
  std::string model_id;
  std::string backend;
  std::optional<std::string> device;
  uint64_t load_ms = 0;
  std::optional<uint32_t> device_bytes_mib;
  std::optional<uint32_t> ram_bytes_mib;
  std::optional<std::pair<uint32_t, uint32_t>> layers_offloaded;
  std::optional<uint32_t> device_free_before_mib;
  bool operator==(const ModelPlacement&) const = default;

  static ModelPlacement for_streaming_model(const std::string& model_id, const BackendReport& report,
                                            std::optional<uint32_t> size_mib, uint64_t load_ms);
  std::string to_json() const;
  // Reads a stored placement: "model_id", "backend" and "load_ms" required, optional
  // keys missing or null are absent, a repeated key fails, other keys are ignored.
  static Result<ModelPlacement, std::string> from_json(std::string_view text);
};

struct AsrEngineFallback {
  std::string cause;  // "load" or "runtime"
  std::string detail;
  bool operator==(const AsrEngineFallback&) const = default;
};

struct AsrEngineReport {
  std::string mode;  // "batch2", "batch1" or "batch1_fallback"
  std::optional<AsrEngineFallback> fallback;
  uint64_t calls_b1 = 0;
  uint64_t calls_b2 = 0;
  uint64_t encode_ms_b1 = 0;
  uint64_t encode_ms_b2 = 0;
  uint64_t pair_waits = 0;
  uint64_t pair_wait_hits = 0;
  uint64_t pair_wait_ms = 0;
  bool operator==(const AsrEngineReport&) const = default;
  std::string to_json() const;
};

class AsrError {
 public:
  enum class Kind : uint8_t {
    ModelNotFound,
    DownloadFailed,
    InferenceFailed,
    IdentityMismatch,
    UnsupportedBackend,
    Busy
  };
  AsrError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  static AsrError inference_failed(std::string d) { return {Kind::InferenceFailed, std::move(d)}; }
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string to_string() const;
  bool operator==(const AsrError&) const = default;

 private:
  Kind kind_;
  std::string detail_;
};

enum class AsrFallbackReason : uint8_t {
  ConsumerSpawnFailed,
  EngineUnavailable,
  VadFailed,
  AsrFailed,
  TapGap,
  FinalizeFailed,
  ConsumerPanicked,
  IdentityUnavailable,
  EmptyResult
};
std::string_view to_string(AsrFallbackReason reason);
std::optional<AsrFallbackReason> parse_fallback_reason(std::string_view text);

// An engine that transcribes whole clips.
class AsrEngine {
 public:
  virtual ~AsrEngine() = default;
  virtual std::string_view name() const = 0;
  virtual std::string model_id() const = 0;
  virtual BackendReport backend_report() const = 0;
  virtual std::optional<uint32_t> model_size_mib() const = 0;
  virtual uint8_t engine_class() const = 0;
  virtual Result<Transcript, AsrError> transcribe(std::span<const float> samples) = 0;
};

// An engine that also recognises audio fed piece by piece.
class StreamingAsrEngine : public AsrEngine {
 public:
  virtual Result<StreamUpdate, AsrError> feed_chunk(std::span<const float> samples) = 0;
  virtual Result<Transcript, AsrError> finalize_stream() = 0;
  virtual void reset_stream() = 0;
  // Totals since the engine was created; reset_stream does not clear them.
  virtual std::chrono::nanoseconds stream_queue_wait() const = 0;
  virtual uint64_t stream_paired_grains() const = 0;
};

// One loaded streaming model shared by several streams; safe to call from any thread.
class SharedStreamingModel {
 public:
  virtual ~SharedStreamingModel() = default;
  virtual std::string model_id() const = 0;
  virtual BackendReport backend_report() const = 0;
  virtual std::optional<uint32_t> model_size_mib() const = 0;
  virtual std::unique_ptr<StreamingAsrEngine> open_stream() = 0;
  virtual AsrEngineReport engine_report() const = 0;
};

// Voice-activity detection; its result type belongs to the detector's module.
struct VadAnalysis;
class VadEngine {
 public:
  virtual ~VadEngine() = default;
  virtual std::string_view name() const = 0;
  virtual Result<VadAnalysis, AsrError> analyze(std::span<const float> samples, uint32_t sample_rate) = 0;
};

// Whether a result belongs to the engine asked for: same model id for request,
// engine and result, and the result's backend equal to the engine's in force.
bool result_matches(std::string_view requested_model_id, const std::string& engine_model_id,
                    const BackendReport& engine_backend, const Transcript& result);

}  // namespace dravo::asr

DRAVO_FORMAT_AS_STRING(dravo::asr::AsrError);
DRAVO_FORMAT_AS_STRING(dravo::asr::AsrBackend);
