// Test helper: an AppState whose folders live under `root`, with logging and the
// owner-name hook switched off, so tests can run many in one process.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/state/app_state.h"

namespace dravo::app {

// `adjust` changes the hooks before the state starts (a failing settings file, an
// owner-name recorder).
inline Result<std::unique_ptr<AppState>, std::string> init_test_app_state(
    const std::filesystem::path& root, const std::function<void(AppStateHooks&)>& adjust = {}) {
  AppStateHooks h = default_hooks();
  h.resolve_paths = [root] { return Result<AppPaths, std::string>(AppPaths{root / "logs", root / "data"}); };
  h.start_logging = [](const std::filesystem::path&) { return Result<std::shared_ptr<void>, std::string>(nullptr); };
  h.install_crash_hook = [](const std::filesystem::path&, const std::string&) {};  // no process-wide hook in tests
  h.set_owner_name = [](std::optional<std::string>) {};
  if (adjust) adjust(h);
  return AppState::init(h);
}

}  // namespace dravo::app
