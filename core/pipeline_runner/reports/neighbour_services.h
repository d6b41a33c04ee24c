// The few records of neighbouring areas that dictation traces carry: the recognition
// engine's identity and placement, the capture report and the input transport.
// They are plain values; their owners (capture, speech recognition) produce them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/asr/asr.h"

namespace dravo::pipeline_runner {

// How an input device is attached; the numeric value is the one-byte code.
enum class InputTransport : uint8_t { BuiltIn, Usb, Bluetooth, Iphone, Virtual, Other };

// The capture report a finished dictation capture carries.
struct CaptureReport {
  struct Denoise {
    double base_ms = 0.0;
    std::optional<std::pair<float, float>> extra_ms;          // compute, total
    std::optional<std::pair<float, float>> noise_floor_dbfs;  // input, after the denoiser
  };
  std::optional<Denoise> denoise;
  bool flush_lost = false;
  // Capture chain sub-timings in ms, in this order.
  float ring_wait_ms = 0, downmix_ms = 0, high_pass_ms = 0, resample_ms = 0, denoise_ms = 0, fan_out_ms = 0;
  std::optional<std::chrono::nanoseconds> open_duration;
  uint32_t ring_overruns = 0;
};

// The backend a recognition engine runs on: kinds 0..5 or another backend's text.
struct AsrBackend {
  enum class Kind : uint8_t { Cpu, Metal, Vulkan, Cuda, Coreml, Directml, Other };
  Kind kind = Kind::Cpu;
  std::string other;  // the text of an Other backend

  std::string display() const;
  bool operator==(const AsrBackend& o) const { return kind == o.kind && (kind != Kind::Other || other == o.other); }
};

// Identity of the resident recognition engine.
struct EngineDescriptor {
  std::string model_id;
  std::string engine_name;
  AsrBackend backend;
  std::string backend_report;
  uint32_t fact_a = 0, fact_b = 0;
  uint64_t fact_c = 0;
};

// Where a model runs: the recognition area's record, shared by the trace.
using ModelPlacement = asr::ModelPlacement;

}  // namespace dravo::pipeline_runner
