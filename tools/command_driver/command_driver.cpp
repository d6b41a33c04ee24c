#include "tools/command_driver/command_driver.h"

#include <chrono>
#include <utility>

#include "app/assistant/app_host.h"
#include "app/assistant/connect.h"
#include "app/assistant/state.h"
#include "app/commands/control_commands.h"
#include "app/lifecycle/attention_publisher.h"
#include "app/commands/window_commands.h"
#include "app/meeting/state.h"
#include "app/settings/devices.h"
#include "app/state/test_app_state.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/capture/level_meter.h"
#include "core/config/memory_key_store.h"

namespace dravo::tools {
namespace {

constexpr std::string_view kLog = "dravo_command_driver";
// Far past the 600 ms after which the data removal asks to quit.
constexpr std::chrono::seconds kRemovalQuitWait{30};

std::string text_of(const json::Value& v) { return json::to_string(v); }

// The attention facts the driver has: the assistants' repairs (while access is on) and
// the settings' warning; the desktop's facts (microphone, pasting) count as fine.
app::lifecycle::AttentionFacts driver_facts(const commands::ManagedStates& states, const app::AppState& app) {
  namespace lc = app::lifecycle;
  lc::AttentionFacts f;
  f.accessibility_trusted = true;
  f.config_warning = app.config_warning();
  auto assistants = states.get<app::assistant::AssistantState>();
  if (!assistants || app.config().meeting_assistant_access == config::MeetingAssistantAccess::Off) return f;
  for (const app::assistant::RepairFact& r : assistants->repairs()) {
    const bool repair = r.action == app::assistant::ConnectAction::Repair;
    f.assistant_repairs.push_back(
        {static_cast<lc::AssistantClient>(r.client), repair ? lc::RepairAction::Repair : lc::RepairAction::Reconnect});
  }
  return f;
}

}  // namespace

Result<std::unique_ptr<CommandDriver>, std::string> CommandDriver::start(DriverOptions options, LineSink out) {
  auto state = options.root ? app::init_test_app_state(*options.root) : app::AppState::init();
  if (!state) return Err(std::move(state.error()));
  std::unique_ptr<CommandDriver> d(new CommandDriver());
  d->out_ = std::move(out);
  d->app_state_ = std::shared_ptr<app::AppState>(std::move(*state));
  d->states_ = std::make_shared<commands::ManagedStates>();
  d->states_->manage(d->app_state_);
  d->states_->manage<config::KeyStore>(options.keys ? options.keys : std::make_shared<config::MemoryKeyStore>());
  CommandDriver* self = d.get();
  d->host_ = std::make_shared<commands::RecordingHost>([self](std::string_view event, const std::string& payload) {
    json::Writer w;
    w.begin_object().key("event").value(event).key("payload");
    self->write(w.text() + (payload.empty() ? std::string("null") : payload) + "}");
  });
  d->windows_ = std::make_unique<shell::FakeShell>();
  (void)d->windows_->build_window(shell::kOverlayLabel);
  d->states_->manage(std::make_shared<commands::ShellWindows>(commands::ShellWindows{d->windows_.get()}));
  d->states_->manage(std::make_shared<commands::MainWindowMaterial>());
  d->states_->manage(std::make_shared<commands::OverlayMaterial>());
  std::shared_ptr<app::AppState> app = d->app_state_;
  d->states_->manage(commands::make_level_monitor(
      [host = d->host_.get()](std::string_view event, std::string payload) { host->emit(event, std::move(payload)); },
      [app] { return app::settings::to_capture(app->input_order()); }));
  // The meetings of the driver's own data folder (beside its settings): the stored
  // meetings can be listed, read, edited, exported and deleted. Recording and notes
  // need the application's capture and models, which the driver does not start.
  app::meeting::MeetingStateEnv meetings;
  meetings.data_folder = [app]() -> Result<std::filesystem::path, std::string> {
    return app->config_path().parent_path();
  };
  d->states_->manage(std::make_shared<app::meeting::MeetingState>(std::move(meetings)));
  start_assistants(*d, options);
  d->router_ = std::make_unique<commands::Router>(d->states_, d->host_);
  return d;
}

void CommandDriver::start_assistants(CommandDriver& d, const DriverOptions& options) {
  commands::RecordingHost* host = d.host_.get();
  app::assistant::AssistantStart start{
      .state = d.app_state_,
      .states = d.states_,
      .emit = [host](std::string_view event, std::string payload) -> Status<std::string> {
        host->emit(event, std::move(payload));
        return {};
      },
  };
  if (options.program)
    start.executable = [program = options.program->string()] { return app::assistant::executable_from(program); };
  // Under a root of its own the socket stays there too, whatever HOME says.
  if (options.root)
    start.endpoint_dir = [dir = d.app_state_->config_path().parent_path()]() -> std::optional<std::filesystem::path> {
      return dir;
    };
  app::assistant::start_assistant(std::move(start));

  app::lifecycle::AttentionOutlets outlets;
  outlets.facts = [states = d.states_.get(), app = d.app_state_.get()] { return driver_facts(*states, *app); };
  outlets.emit = [host](std::string payload) -> Status<std::string> {
    host->emit("attention-changed", std::move(payload));
    return {};
  };
  outlets.post_to_main = [](std::function<void()> work) { work(); };
  outlets.update_tray = [](auto, auto) {};
  auto attention = std::make_shared<app::lifecycle::AttentionPublisher>(std::move(outlets));
  d.states_->manage<commands::AttentionRefresh>(attention);
  d.states_->manage<app::lifecycle::AttentionPublisher>(attention);
}

CommandDriver::~CommandDriver() {
  wait_idle();
  // The managed states outlive the driver (the assistants hold them), so what captures
  // and sends through the host stops here, while the host and the output still stand:
  // the level test with its tracks and pump, and the microphone level monitor.
  if (auto meetings = states_->get<app::meeting::MeetingState>()) meetings->stop_level_test_for_exit();
  if (auto monitor = states_->get<capture::LevelMeterState>()) monitor->stop_and_join();
  // A data removal's quit comes from a thread of its own 600 ms after the answer, and
  // reaches the host: the host stays until every one has come.
  if (const size_t quits = removal_quits_.load(std::memory_order_acquire))
    (void)host_->wait_for_exits(quits, kRemovalQuitWait);
  // The assistant socket closes with the driver (its file goes).
  if (auto assistants = states_->get<app::assistant::AssistantState>())
    (void)assistants->apply(config::MeetingAssistantAccess::Off);
  router_.reset();
  states_.reset();
  host_.reset();
}

void CommandDriver::write(const std::string& line) {
  std::lock_guard lock(out_mu_);
  if (out_) out_(line);
}

void CommandDriver::answered() {
  std::lock_guard lock(idle_mu_);
  --outstanding_;
  idle_cv_.notify_all();
}

void CommandDriver::wait_idle() {
  std::unique_lock lock(idle_mu_);
  idle_cv_.wait(lock, [&] { return outstanding_ == 0; });
}

void CommandDriver::call_line(std::string_view line) {
  auto refuse = [&](const std::string& why) {
    json::Writer w;
    w.begin_object().key("id").null().key("err").value(why).end_object();
    write(w.text());
  };
  auto parsed = json::parse(line);
  if (!parsed) return refuse("not a JSON line: " + parsed.error().to_string());
  if (!parsed->is_object()) return refuse("a call is a JSON object");
  const json::Value* id = parsed->find("id");
  const json::Value* cmd = parsed->find("cmd");
  if (cmd == nullptr || !cmd->is_string()) return refuse("a call needs \"cmd\", a string");
  const json::Value* args = parsed->find("args");
  const json::Value* window = parsed->find("window");
  commands::CommandCall call;
  call.name = *cmd->as_string();
  call.args_json = args ? text_of(*args) : "{}";
  call.window = window && window->is_string() ? *window->as_string() : "main";
  const std::string id_text = id ? text_of(*id) : "null";
  const bool removal = call.name == "remove_all_data";
  {
    std::lock_guard lock(idle_mu_);
    ++outstanding_;
  }
  commands::Reply reply(call.name, [this, id_text, removal](bool ok, std::string json) {
    if (ok && removal) removal_quits_.fetch_add(1, std::memory_order_acq_rel);
    write("{\"id\":" + id_text + (ok ? ",\"ok\":" : ",\"err\":") + json + "}");
    answered();
  });
  router_->dispatch(std::move(call), std::move(reply));
}

}  // namespace dravo::tools
