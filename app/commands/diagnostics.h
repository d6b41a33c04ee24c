// The diagnostics snapshot's pieces: one history entry's summary, and which microphone
// dictation would use now. Pure; the commands (diagnostics.cpp) gather the inputs.
#pragma once

#include <optional>
#include <string>

#include "core/base/json.h"
#include "core/capture/device_choice.h"
#include "core/pipeline_runner/history_store.h"

namespace dravo::app::settings {
struct DeviceSnapshot;
}

namespace dravo::commands::diagnostics {

// The summary object of one entry: "traceId" … "wordsDictated".
void write_trace_summary(json::Writer& w, const pipeline_runner::HistoryEntry& entry);
// "Mic input looks quiet (peak -35.1 dBFS). …" below -35 dBFS; none otherwise.
std::optional<std::string> low_level_hint(std::optional<float> peak_dbfs);

struct MicDeviceFacts {
  std::optional<std::string> name;
  bool found = false;
  bool pinned = false;
  bool rebound_by_name = false;
  bool fell_back = false;
  bool operator==(const MicDeviceFacts&) const = default;
};
MicDeviceFacts mic_device_facts(const capture::DeviceOrder& order, const app::settings::DeviceSnapshot& devices);

}  // namespace dravo::commands::diagnostics
