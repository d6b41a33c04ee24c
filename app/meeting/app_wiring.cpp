/*
 * Joins the application's managed states to the meeting core by building closures and small
 * adapters that look states up when they are called. A notes pass begins in the runner's factory,
 * which gathers a fresh NotesFactoryEnv and hands it to plan_notes_pass with the meeting's row.
 * Maintenance ticks go through AppRecoveryHost, the notes runner and the audio sweep. The runner
 * maker and the damage notice hold the states weakly and must lock them first; the recovery host
 * and the maintenance hooks share ownership.
 */
#include "app/meeting/app_wiring.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <tuple>

#include "app/base/managed_states.h"
#include "app/base/neighbours.h"
#include "app/hotkey/maintenance.h"
#include "app/local_profile/local_profile.h"
#include "app/meeting/ended.h"
#include "app/meeting/ended_pass.h"
#include "app/meeting/notes_readiness.h"
#include "app/meeting/start.h"
#include "app/state/app_state.h"
#include "core/base/log.h"
#include "core/base/time.h"
#include "core/capture/capture.h"
#include "core/config/key_store.h"
#include "core/llm/local_runtime/runtime_lookup.h"
#include "core/llm/local_runtime/supervisor.h"
#include "core/llm/own_server.h"
#include "core/llm/registry.h"
#include "core/meeting/notes/job.h"
#include "core/meeting/notes/llm.h"
#include "core/pipeline_runner/reports/machine_facts.h"
#include "core/speaker/lane.h"
#include "core/speaker/models.h"
#include "core/speaker/store.h"

namespace dravo::app::meeting {

namespace dm = dravo::meeting;
namespace notes = dravo::meeting::notes;

namespace {

constexpr std::string_view kTarget = "dravo_app::meeting";
// The notes role's context profile (16,384 tokens).
constexpr uint8_t kNotesContextProfile = 2;

// MemAvailable of /proc/meminfo in bytes; none when it cannot be read.
std::optional<uint64_t> available_memory_bytes() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("MemAvailable:")) continue;
    // The prefix is 13 characters long, so the rest of the line holds the padding, the number and
    // its unit. Extraction skips the padding and stops before the unit: "MemAvailable:    8000000
    // kB" reads 8000000 and returns 8,192,000,000.
    std::istringstream fields(line.substr(13));
    uint64_t kib = 0;
    if (fields >> kib) return kib * 1024;
    return std::nullopt;
  }
  return std::nullopt;
}

// A missing dictation state counts as idle, so callers may pass null.
bool dictation_holds_activity(const commands::DictationSide* dictation) {
  return dictation && dictation->holds_activity();
}

// The core supervisor behind the dictation state's local server, or none.
std::shared_ptr<llm::SidecarSupervisor> core_supervisor(const commands::DictationSide* dictation) {
  return dictation ? dictation->local_server() : nullptr;
}

// The factory's context for one pass, from the settings, key ring and machine now.
NotesFactoryEnv factory_env(const commands::ManagedStates& states, std::shared_ptr<const AppMeetingControl> control) {
  NotesFactoryEnv env;
  auto app = states.get<AppState>();
  auto dictation = states.get<commands::DictationSide>();
  auto keys = notes_key_store(states);
  LiveNotesRoute route = NotesLocal{};
  llm::OwnServerKey own_key = llm::OwnServerNoKey{};
  // The route and key are read together once, then copied into the closures below, so one pass
  // keeps the same pair even if the settings change meanwhile. Without an AppState the defaults
  // above stand: the local route and no key.
  if (app) std::tie(route, own_key) = notes_route_and_key(*app, *keys);
  env.route = [route] { return route; };
  env.machine_ram_gb = []() -> std::optional<uint64_t> { return pipeline_runner::machine_facts().ram_gb; };
  env.available_bytes = available_memory_bytes;
  const llm::LocalModelSpec* model = profile_notes_model(states);
  // No profile model reads as not ready; otherwise the cache check runs when this is called, not
  // while the env is built.
  env.local_model_ready = [model] { return model && llm::is_cached(*model); };
  env.dictation_available = dictation != nullptr;
  std::shared_ptr<const llm::LlmGateway> gateway = dictation ? dictation->gateway() : nullptr;
  // The client makers below stay unset when what they need is missing: the local one needs both a
  // supervisor and a model, the two remote ones a gateway. Whoever reads the env has to allow for
  // an unset maker.
  if (auto supervisor = core_supervisor(dictation.get()); supervisor && model) {
    env.local_client = [supervisor, model]() -> Result<std::unique_ptr<notes::MeetingLlm>, uint8_t> {
      auto planned = llm::RuntimeLocator::process().launch_plan_for(*model, kNotesContextProfile);
      if (!planned) return Err(static_cast<uint8_t>(planned.error().reason));
      return notes::MeetingLlm::local(supervisor, std::move(planned->plan), std::string(model->id));
    };
  }
  if (gateway) {
    env.own_server_client = [gateway, own_key](const NotesOwnServer& own) {
      notes::MeetingLlm::RemoteRoute remote;
      remote.config = llm::provider_config(own.server.base_url(), own.server.model(), own_key, 0, std::nullopt);
      remote.context_tokens = own.context_tokens;
      remote.kind = 2;
      return notes::MeetingLlm::remote(own.server.model(), std::move(remote), gateway);
    };
    env.cloud_client = [gateway](const NotesCloud& cloud) {
      notes::MeetingLlm::RemoteRoute remote;
      remote.config = llm::cloud_provider_config(cloud.provider, cloud.model, 0);
      remote.prices = llm::pricing_for(cloud.provider, cloud.model);
      remote.context_tokens = cloud.context_tokens;
      remote.kind = 1;
      return notes::MeetingLlm::remote(cloud.model, std::move(remote), gateway);
    };
  }
  if (control)
    env.progress = [control](const std::string& id, uint32_t done, uint32_t total) {
      control->notes_progress(id, done, total);
    };
  return env;
}

// The minute loop's face of the notes runner.
class MaintenanceNotesRunner final : public hotkey::NotesRunner {
 public:
  explicit MaintenanceNotesRunner(SharedNotesRunner runner) : runner_(std::move(runner)) {}
  std::optional<std::string> resume_pending() override { return runner_->resume_pending(); }

 private:
  SharedNotesRunner runner_;
};

// Feeds the recovery tick from the managed states. It stores nothing but the states pointer, so
// its answers follow what is managed at the moment of the call, and one host can serve many ticks.
class AppRecoveryHost final : public dm::recover::RecoveryHost {
 public:
  explicit AppRecoveryHost(std::shared_ptr<commands::ManagedStates> states) : states_(std::move(states)) {}

  bool may_run() override { return recovery_may_run(*states_); }

  Result<dm::recover::RecoveryInputs, std::string> inputs() override {
    // The store is asked for first, so its own error wins; a missing dictation state, asr or
    // AppState all give the same transcription refusal.
    auto store = meeting_store_for(*states_);
    if (!store) return Err(store.error());
    auto dictation = states_->get<commands::DictationSide>();
    auto app = states_->get<AppState>();
    if (!dictation || !dictation->asr() || !app) return Err(std::string(kTranscriptionUnavailable));
    dm::recover::RecoveryInputs in;
    in.store = *store;
    in.asr = dictation->asr();
    in.normalize = std::make_shared<const normalize::NormalizeStage>(app->normalize_stage());
    in.dictation_busy = [dictation] { return dictation_holds_activity(dictation.get()); };
    in.gate = [dictation]() -> std::optional<dm::recover::Refusal> {
      if (dictation->wiping()) return dm::recover::Refusal::Wiping;
      return std::nullopt;
    };
    // Resolving and loading wait until recovery calls this, so gathering the inputs does not load
    // a model, and either failure comes back as text.
    in.meeting_model = []() -> Result<std::shared_ptr<asr::SharedStreamingModel>, std::string> {
      auto source = resolve_meeting_model();
      if (!source) return Err(source.error());
      return (*source)->load();
    };
    // Captures the states rather than this, so the closure stays valid after the host is gone. The
    // settings' busy check is not passed on here; the inputs carry dictation_busy for that.
    in.speaker_lane = [states = states_]() -> Result<dm::recover::SpeakerLane, std::string> {
      dm::SessionSpeakerSettings s = session_speaker_settings(*states);
      return dm::recover::SpeakerLane{s.space, s.loader, s.voices, s.tuning};
    };
    return in;
  }

  void settle_ended_meeting(const dm::MeetingReport& report) override {
    auto control = states_->get<AppMeetingControl>();
    if (!control) return log::warn(kTarget, "a recovered meeting was not settled", {{"meeting_id", report.meeting_id}});
    // The qualifier is needed: inside the class the plain name finds this member, which hides the
    // namespace function.
    meeting::settle_ended_meeting(control->settle_hooks(), report);
  }

 private:
  std::shared_ptr<commands::ManagedStates> states_;
};

}  // namespace

std::string voice_space_id() { return dravo::speaker::encoder_row().space_id(); }

std::function<Result<SharedNotesRunner, std::string>(SharedMeetingStore)> notes_runner_maker(
    std::weak_ptr<commands::ManagedStates> weak) {
  // The managed states hold the MeetingState whose env carries this function, so a shared pointer
  // here would form a cycle and keep both alive. A call after the states are gone is refused with
  // kMeetingsUnavailable.
  return [weak](SharedMeetingStore store) -> Result<SharedNotesRunner, std::string> {
    auto states = weak.lock();
    if (!states) return Err(std::string(kMeetingsUnavailable));
    auto dictation = states->get<commands::DictationSide>();
    if (!dictation) return Err(std::string(kTranscriptionUnavailable));
    std::shared_ptr<const AppMeetingControl> control = states->get<AppMeetingControl>();
    notes::NotesRunner::Parts parts;
    parts.store = std::move(store);
    // Runs for a pass, possibly long after the runner was made, so it locks the states again. If
    // they are gone it answers with a FailedNotesPass instead of planning; otherwise the env is
    // rebuilt, so changed settings reach the next pass without a new runner.
    parts.factory = [weak, control](const dm::MeetingRecord& row) -> notes::PlannedPass {
      auto held = weak.lock();
      if (!held)
        return std::unique_ptr<notes::NotesPassRun>(
            std::make_unique<FailedNotesPass>(std::string(kTranscriptionUnavailable), "disabled_for_session", 0));
      return plan_notes_pass(factory_env(*held, control), row);
    };
    parts.sidecar = core_supervisor(dictation.get());
    parts.trace_sink = dictation->trace_sink();
    if (control) parts.events = [control](const notes::NotesEvent& event) { control->notes_event(event); };
    parts.capture_in_flight = [weak] {
      auto held = weak.lock();
      return held && capture_busy(*held);
    };
    return std::make_shared<notes::NotesRunner>(std::move(parts));
  };
}

dm::SessionSpeakerSettings session_speaker_settings(const commands::ManagedStates& states) {
  dm::SessionSpeakerSettings s;
  s.space = voice_space_id();
  s.loader = dravo::speaker::speaker_lane_loader();
  // Without a MeetingState, or when its speaker store cannot be had, voices stays at its default
  // and the session still gets a lane loader.
  if (auto state = states.get<MeetingState>()) {
    if (auto store = state->speaker_store()) s.voices = *store;
  }
  auto dictation = states.get<commands::DictationSide>();
  s.busy = [dictation] { return dictation_holds_activity(dictation.get()); };
  return s;
}

std::unique_ptr<dm::recover::RecoveryHost> recovery_host(std::shared_ptr<commands::ManagedStates> states) {
  return std::make_unique<AppRecoveryHost>(std::move(states));
}

hotkey::MeetingMaintenance meeting_maintenance(std::shared_ptr<commands::ManagedStates> states) {
  hotkey::MeetingMaintenance m;
  m.recovery_may_run = [states] { return recovery_may_run(*states); };
  // The unique pointer becomes shared so the closure can be copied; its copies then use one host.
  m.recover_unfinished = [host = std::shared_ptr<dm::recover::RecoveryHost>(recovery_host(states))] {
    dm::recover::recover_unfinished_meetings(*host);
  };
  m.ensure_notes_runner = [states]() -> Result<std::shared_ptr<hotkey::NotesRunner>, std::string> {
    auto runner = ensure_notes_runner(*states);
    if (!runner) return Err(runner.error());
    return std::shared_ptr<hotkey::NotesRunner>(std::make_shared<MaintenanceNotesRunner>(std::move(*runner)));
  };
  m.sweep_audio = [states] {
    auto store = meeting_store_for(*states);
    if (!store) return log::warn(kTarget, "meeting audio retention sweep skipped", {{"err", store.error()}});
    (void)dm::sweep_audio_logged(**store, unix_ms_now());
  };
  return m;
}

std::function<void(const std::filesystem::path&)> store_damage_notice(std::weak_ptr<commands::ManagedStates> states) {
  return [states = std::move(states)](const std::filesystem::path& kept_at) {
    // Gone states, no control or no notices all drop the notification silently; nothing is queued
    // for later.
    auto held = states.lock();
    auto control = held ? held->get<AppMeetingControl>() : nullptr;
    if (!control || !control->notices()) return;
    constexpr uint8_t kPastMeetings = 5;
    control->notices()->emit_notification(dravo::hotkey::Notice{
        "", "Dravo: meetings file was damaged",
        fmt::format("The meetings file could not be read, so a new one was started and your recordings were kept. "
                    "The old file was kept at {}.",
                    kept_at.string()),
        kPastMeetings, "meetings_damaged"});
  };
}

}  // namespace dravo::app::meeting
