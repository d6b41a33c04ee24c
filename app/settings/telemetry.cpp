/*
 * Hands the crash folders, the build text and the trace sink to the crash reporter, or leaves with
 * a warning when there is no log folder to look in.
 */
#include "app/settings/telemetry.h"

#include <fmt/format.h>

#include "app/base/app_info.h"
#include "core/base/log.h"
#include "core/crash_report/crash_hook.h"
#include "core/crash_report/reporter.h"

namespace dravo::app::settings {

void spawn_crash_reporter(const Result<std::filesystem::path, std::string>& log_dir,
                          std::shared_ptr<pipeline_runner::TraceSink> sink) {
  if (!log_dir) {
    log::warn("dravo_app::settings", "no log dir; crash reports are not sent", {{"err", log_dir.error()}});
    return;
  }
  const AppInfo info = AppInfo::current();
  const std::filesystem::path crashes = *log_dir / "crashes";
  // The build text joins version and commit: "1.2.0" and "abc123" would give "1.2.0+abc123".
  crash_report::reporter::spawn_reporter(crashes, crash_report::native_reports_dir(crashes),
                                         fmt::format("{}+{}", info.version, info.git_sha), std::move(sink));
}

}  // namespace dravo::app::settings
