// The start of the crash reporter, the last step of start-up: it reports the crashes of
// earlier runs through the given trace sink (the push-to-talk state's swappable sink).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/base/result.h"
#include "core/pipeline_runner/reports/trace_sink.h"

namespace dravo::app::settings {

// Starts the reporter thread over "<log folder>/crashes" and its "native" folder with
// the build text; without a log folder it only warns ("no log dir; crash reports are not
// sent") and starts nothing, not even the activity marker.
void spawn_crash_reporter(const Result<std::filesystem::path, std::string>& log_dir,
                          std::shared_ptr<pipeline_runner::TraceSink> sink);

}  // namespace dravo::app::settings
