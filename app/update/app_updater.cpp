/*
 * Builds the environment the updater works through, so that the updater itself needs no knowledge
 * of the application's states or shell. application_env() reads the build's values once and wraps
 * meeting, capture, event and restart access in callbacks that look at live state when called. An
 * install hands its program to the restart callback, which stores it under a lock for
 * restart_program() to return.
 */
#include "app/update/app_updater.h"

#include <mutex>

#include "app/base/app_info.h"
#include "app/base/host.h"
#include "app/base/managed_states.h"
#include "app/meeting/state.h"
#include "app/state/app_state.h"
#include "core/capture/capture.h"
#include "core/update/manifest.h"

namespace dravo::app::updater {
namespace {

std::mutex restart_mu;
std::filesystem::path restart_to;

}  // namespace

void set_restart_program(std::filesystem::path program) {
  std::lock_guard lock(restart_mu);
  restart_to = std::move(program);
}

std::filesystem::path restart_program() {
  std::lock_guard lock(restart_mu);
  // An empty path stands for "not set", so storing one brings back the running program.
  return restart_to.empty() ? std::filesystem::path("/proc/self/exe") : restart_to;
}

std::filesystem::path program_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty path instead of throwing.
  return ec ? std::filesystem::path() : exe.parent_path();
}

UpdaterEnv application_env(const commands::ManagedStates& states, commands::CommandHost& host) {
  UpdaterEnv env;
  auto app_state = states.get<AppState>();
  env.state_file = state_file_of(app_state.get());
  env.running = AppInfo::current().version;
  const std::string host_name = update_host();
  env.base = update::update_base(host_name);
  env.release_page = host_name.empty() ? std::string() : "https://" + host_name + "/download";
  env.public_key = update_public_key();
  env.install_dir = program_folder();
  auto client = http::Client::create();
  if (client) env.client = *client;
  const commands::ManagedStates* s = &states;
  // The global flag counts even when no meeting state is registered.
  env.meeting_busy = [meeting = states.get<meeting::MeetingState>()] {
    return dravo::capture::MEETING_ACTIVE.load() != 0 || (meeting && meeting->busy());
  };
  // `states` lives for the whole run, as the router that hands it out.
  env.capture_busy = [s] { return meeting::capture_busy(*s); };
  // `host` is captured by reference here and in `restart`, so it must outlive the environment.
  env.emit = [&host](std::string_view event, std::string payload) { host.emit(event, std::move(payload)); };
  // Hooks are copied now; ones registered later are not picked up.
  if (auto hooks = states.get<UpdaterHooks>()) {
    env.set_tray_label = hooks->tray_label;
    env.withdraw_update_notice = hooks->withdraw_update_notice;
  }
  env.restart = [&host](const std::filesystem::path& program) -> std::string {
    // Stored before the restart is requested, so the restart finds the new program.
    set_restart_program(program);
    host.request_restart();
    return {};
  };
  env.now = [] {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // A clock before 1970 reads as 0 instead of wrapping to a huge unsigned value.
    return secs.count() < 0 ? uint64_t{0} : static_cast<uint64_t>(secs.count());
  };
  return env;
}

}  // namespace dravo::app::updater
