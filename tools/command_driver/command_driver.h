// The headless command driver: drives every interface command through the router
// exactly as the web-view bridge does, without a display. Used by the
// `dravo-command-driver` program (JSON lines on standard input and output) and
// in-process by tests.
//
// It starts `AppState` in a home of its own (the XDG variables, or a root given in the
// options) and registers it as the managed state, builds a `RecordingHost` (events,
// main-thread work on a thread of its own, and the window, exit and restart requests
// it records, app/commands/recording_host.h), and a router over them. Window facts
// are those of a desktop without windows: the overlay's show and hide are recorded,
// both materials are "solid", and the microphone level monitor runs for real. The
// meeting state is over the data folder beside the settings ("meetings" there): the
// stored meetings answer every meeting command that does not record or write notes.
//
// API keys go to an in-memory key store unless the options name another (the program:
// "--secret-service" for the desktop's key ring).
//
// Assistant access runs as in the application: the socket is served while access is on
// (a `dravo-app --mcp` started with the same HOME reaches it; under a root, the socket is
// in the data folder there), the assistants page's
// commands edit, run and open what the application would, and the data wipe stops the
// service. The entries name the program the options give (the program:
// "--program PATH"), else the driver itself. The attention list holds what the driver
// knows of: the assistants' repairs and the settings' warning.
//
// Input lines: {"id": any, "cmd": text, "args": object (optional), "window": text
// (optional, "main")}. Output lines: {"id": ..., "ok": value} or {"id": ..., "err":
// value}, exactly once per call, and {"event": name, "payload": value} for every event
// sent to the web views. A line that is no call is answered {"id": null, "err": text}.
// Safe for concurrent use; output lines are written one at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/base/managed_states.h"
#include "app/commands/recording_host.h"
#include "app/commands/router.h"
#include "app/shell/fake_shell.h"
#include "app/state/app_state.h"
#include "core/base/result.h"
#include "core/config/key_store.h"

namespace dravo::tools {

struct DriverOptions {
  // Folders under this root (logs, data) and no log writer; none: the XDG variables
  // and the application's own logging.
  std::optional<std::filesystem::path> root;
  // The key store the commands use; none: one in memory, so a driven command never
  // changes the desktop's key ring unless asked to.
  std::shared_ptr<config::KeyStore> keys = nullptr;
  // The program the assistants' entries start (the built dravo-app); none: the driver.
  std::optional<std::filesystem::path> program;
};

class CommandDriver {
 public:
  using LineSink = std::function<void(const std::string& line)>;

  static Result<std::unique_ptr<CommandDriver>, std::string> start(DriverOptions options, LineSink out);
  // Waits for every call, stops the level test and the level monitor (their last events
  // still written), and waits for the quit of each data removal answered.
  ~CommandDriver();

  // Handles one input line; its answer is written later, from any thread.
  void call_line(std::string_view line);
  // Blocks until every call made so far is answered.
  void wait_idle();

  commands::ManagedStates& states() { return *states_; }
  commands::RecordingHost& host() { return *host_; }
  app::AppState& app_state() { return *app_state_; }

 private:
  CommandDriver() = default;
  // Assistant access and the attention list over it.
  static void start_assistants(CommandDriver& d, const DriverOptions& options);
  void write(const std::string& line);
  void answered();

  LineSink out_;
  std::mutex out_mu_;
  std::mutex idle_mu_;
  std::condition_variable idle_cv_;
  uint64_t outstanding_ = 0;
  std::atomic<size_t> removal_quits_{0};  // data removals answered: each one's delayed quit comes
  std::shared_ptr<app::AppState> app_state_;
  std::shared_ptr<commands::ManagedStates> states_;
  std::shared_ptr<commands::RecordingHost> host_;
  std::unique_ptr<shell::FakeShell> windows_;  // the overlay's show and hide, recorded
  std::unique_ptr<commands::Router> router_;
};

}  // namespace dravo::tools
