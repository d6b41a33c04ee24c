/*
 * Answers the assistant tools' questions from the running application and starts the connection
 * service at launch. The start-up step builds a host over the settings and a store source, puts it
 * inside one shared AssistantState, registers that object and, when there are settings, builds the
 * connectors around it. Registration comes before any work is queued on the blocking pool, so a
 * lookup in the managed states succeeds even while the socket is still being opened. A failure to
 * open is logged and does not stop the launch.
 */
#include "app/assistant/app_host.h"

#include "app/assistant/connect_service.h"
#include "app/assistant/state.h"
#include "app/base/application.h"
#include "app/base/managed_states.h"
#include "app/base/neighbours.h"
#include "app/meeting/state.h"
#include "app/shell/shell.h"
#include "app/state/app_state.h"
#include "core/base/log.h"
#include "core/meeting/store/meeting_store.h"
#include "relay/endpoint.h"

namespace dravo::app::assistant {
namespace {

constexpr std::string_view kNoMeetings = "Meetings are not available this session.";

class AppHost final : public ToolHost {
 public:
  AppHost(std::shared_ptr<AppState> state, std::shared_ptr<commands::ManagedStates> states, StoreSource store)
      : state_(std::move(state)), states_(std::move(states)), store_(std::move(store)) {}

  // Reads the configuration at each call and keeps no copy, so the answer follows a changed
  // setting without rebuilding the host.
  bool access_on() override {
    return state_ && state_->config().meeting_assistant_access != config::MeetingAssistantAccess::Off;
  }
  bool transcripts_shared() override { return state_ && state_->config().meeting_assistant_transcripts; }
  Result<std::shared_ptr<dravo::meeting::MeetingStore>, std::string> meeting_store() override {
    if (!store_) return Err(std::string(kNoMeetings));
    return store_();
  }
  // Looks the sink up at each signal, since it may be registered after this host is built; a
  // signal that arrives before then is dropped.
  void record_usage(const pipeline_runner::UsageSignal& signal) override {
    if (!states_) return;
    if (auto dictation = states_->get<commands::DictationSide>()) dictation->record_usage(signal);
  }

 private:
  std::shared_ptr<AppState> state_;
  std::shared_ptr<commands::ManagedStates> states_;
  StoreSource store_;
};

}  // namespace

std::shared_ptr<ToolHost> make_app_host(std::shared_ptr<AppState> state,
                                        std::shared_ptr<commands::ManagedStates> states, StoreSource store) {
  return std::make_shared<AppHost>(std::move(state), std::move(states), std::move(store));
}

void start_assistant(AssistantStart start) {
  // The meeting state's store: one opening of the file serves the whole process.
  StoreSource store = [states = start.states] { return app::meeting::meeting_store_for(*states); };
  AssistantState::Parts parts{
      .host = make_app_host(start.state, start.states, std::move(store)),
      .endpoint_dir =
          start.endpoint_dir ? std::move(start.endpoint_dir) : [] { return relay::endpoint::endpoint_dir(); },
      .on_change =
          [emit = start.emit](const ConnectionFacts& facts) {
            // A failed send is only logged: the change has already happened, and the next change
            // sends the full facts again.
            auto sent = emit("assistant-connections", facts.to_json());
            if (!sent) log::warn(kLogTarget, "assistant connections not sent", {{"error", sent.error()}});
          },
  };
  auto state = std::make_shared<AssistantState>(std::move(parts));
  // One object goes in under three types, so a caller that asks for either interface reaches the
  // same live connection state. Registering separate objects would let the commands and the wipe
  // act on different services.
  start.states->manage(state);
  start.states->manage(std::shared_ptr<commands::AssistantConnection>(state));
  start.states->manage(std::shared_ptr<commands::AssistantWipe>(state));
  std::shared_ptr<connect::Connectors> connectors;
  if (start.state) {
    connect::Connectors::Parts cparts{
        .assistant = state,
        .settings = start.state,
        .repairs_changed =
            [states = start.states] {
              if (auto attention = states->get<commands::AttentionRefresh>()) attention->publish_soon();
            },
    };
    // Assigned only when given, because an empty function here would replace the default that the
    // connectors' parts start with.
    if (start.executable) cparts.executable = std::move(start.executable);
    connectors = std::make_shared<connect::Connectors>(std::move(cparts));
    start.states->manage(std::shared_ptr<commands::AssistantConnectors>(connectors));
  }
  // Each task captures its own shared pointer, so the objects live until the task ends even if the
  // managed states let them go. The two tasks are queued separately and must not rely on each
  // other's order.
  auto pool = rt::Runtime::shared().handle();
  (void)pool.spawn_blocking([state] {
    if (auto opened = state->apply(); !opened)
      log::warn(kLogTarget, "assistant connection not opened at startup", {{"error", opened.error()}});
  });
  if (connectors) (void)pool.spawn_blocking([connectors] { connectors->store_recorded_repairs(); });
}

void start_assistant(Application& app) {
  // The closure keeps this raw pointer for as long as the assistant state can report changes, so
  // the shell has to outlive that state.
  shell::Shell* shell = app.shell;
  start_assistant(AssistantStart{
      .state = app.state,
      .states = app.managed_states,
      .emit = [shell](std::string_view event, std::string payload) { return shell->emit(event, std::move(payload)); },
  });
}

}  // namespace dravo::app::assistant
