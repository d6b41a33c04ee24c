// The machine profile's environment over the running application.
#include <memory>

#include "app/base/application.h"
#include "app/base/managed_states.h"
#include "app/base/neighbours.h"
#include "app/hotkey/hotkey_state.h"
#include "app/local_profile/local_profile.h"
#include "app/state/app_state.h"
#include "asr/included_downloads.h"
#include "core/capture/capture.h"
#include "core/llm/local_runtime/runtime_lookup.h"
#include "core/pipeline_runner/reports/machine_facts.h"

namespace dravo::app::local_profile {

// Builds callbacks that may run later on other threads, so they capture handles and not the
// application itself: the state weakly, the managed states by shared ownership, the shell as a
// plain pointer that must outlive the environment. Without a state, the data folder and the speed
// store path are left unset.
ProfileEnv application_env(Application& app) {
  ProfileEnv env;
  std::weak_ptr<AppState> weak_state = app.state;
  if (app.state) {
    env.data_dir = app.state->config_path().parent_path();
    env.speed_store = *env.data_dir / "local-speed-check.json";
  }
  env.facts = [] {
    const pipeline_runner::MachineFacts& m = pipeline_runner::machine_facts();
    MachineFacts f;
    f.apple_silicon = false;
    f.adapters = drm_adapters("/sys/class/drm");
    f.chip = m.chip;
    f.ram_gb = m.ram_gb;
    return f;
  };
  env.probe = [] { return llm::RuntimeLocator::process().probed_backend(); };
  // Empty once the state is gone, which callers treat like a size that was not configured.
  env.configured_size = [weak_state]() -> std::optional<config::LocalCleanupSize> {
    auto state = weak_state.lock();
    if (!state) return std::nullopt;
    return state->config().local_cleanup_size;
  };
  // Push-to-talk and the downloads start after the profile's own step, so they (and the
  // meeting state) are looked up among the managed states when needed.
  std::shared_ptr<commands::ManagedStates> states = app.managed_states;
  // Models may be in use while a capture runs or while the meeting activity reports busy, so
  // either one forbids the stop.
  env.may_stop_models = [states] {
    if (capture::MEETING_ACTIVE.load() != 0) return false;
    auto meetings = states ? states->get<commands::MeetingActivity>() : nullptr;
    return !(meetings && meetings->busy());
  };
  // After the shutdown the supervisor's session disable is cleared, so a disable set under the old
  // model does not carry over to the new one.
  env.stop_local_models = [states] {
    if (auto ptt = states->get<hotkey::HotkeyState>()) {
      ptt->shutdown_local_cleanup();
      if (ptt->supervisor) ptt->supervisor->clear_session_disable();
    }
  };
  shell::Shell* shell = app.shell;
  // Wakes the included downloads first, then announces the change to the windows.
  env.changed = [states, shell] {
    if (auto runner = states->get<commands::IncludedDownloadsRunner>(); runner && runner->state) runner->state->wake();
    if (shell) (void)shell->emit("settings-changed", "null");
  };
  return env;
}

}  // namespace dravo::app::local_profile
