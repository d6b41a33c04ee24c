// The diagnostics screen's microphone level monitor as the application registers it:
// its events go to every web view through `emit` (event name, JSON payload).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/capture/level_meter.h"

namespace dravo::commands {

using EmitEvent = std::function<void(std::string_view event, std::string payload_json)>;

std::shared_ptr<capture::LevelMeterState> make_level_monitor(EmitEvent emit,
                                                             std::function<capture::DeviceOrder()> input_order);

}  // namespace dravo::commands
