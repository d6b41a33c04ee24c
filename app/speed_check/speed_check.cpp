/*
 * Decides turn by turn whether this machine should time its local clean-up model, and does the
 * timing on a thread of its own. spawn hands the environment to run_thread, which gathers fresh
 * facts each turn, lets llm::decide choose, and on Run passes a plan through run_check and then
 * record_outcome. The stand-down version read before a run travels as `seen` into each guarded
 * step, so a dictation can cut the run between or inside steps. An interrupted run leaves the
 * thread to try again on a later turn, a failed one ends it, and a measured one is in the store
 * when the next turn looks.
 */
#include "app/speed_check/speed_check.h"

#include <thread>

#include "app/base/application.h"
#include "app/base/managed_states.h"
#include "app/base/stand_down.h"
#include "app/hotkey/hotkey_state.h"
#include "app/hotkey/maintenance.h"
#include "app/local_profile/local_profile.h"
#include "app/meeting/state.h"
#include "app/services/local_server.h"
#include "app/state/app_state.h"
#include "core/base/log.h"
#include "core/base/runtime.h"
#include "core/base/thread.h"
#include "core/capture/capture.h"
#include "core/config/app_config.h"
#include "core/config/local_model_choice.h"
#include "core/llm/local_runtime/runtime_lookup.h"

namespace dravo::app::speed_check {
namespace {

constexpr std::string_view kTarget = "dravo_app::speed_check";
constexpr auto kGuardSlice = std::chrono::milliseconds(250);

using Kind = SpeedCheckOutcome::Kind;

// Finds the enum value whose version_label equals the plan's label. A prompt version has to be in
// this list to be found; an unlisted label falls back to CleanupV3.
llm::PromptVersion prompt_of(std::string_view label) {
  for (auto v : {llm::PromptVersion::CleanupV1, llm::PromptVersion::CleanupV2, llm::PromptVersion::CleanupV3,
                 llm::PromptVersion::CleanupV4, llm::PromptVersion::MarkdownV1})
    if (llm::version_label(v) == label) return v;
  return llm::PromptVersion::CleanupV3;
}

// Interrupted drops the whole run with nothing stored, while OutOfTime on a sample is a result:
// its timing stays empty and the verdict is made from that.
enum class StepEnd : uint8_t { Done, Interrupted, OutOfTime };

// Runs `task` on the check's own loop until it ends, the stand-down is raised after
// `seen`, the application is busy (asked before and every 250 ms), or `limit` passes.
template <typename T>
std::pair<StepEnd, std::optional<T>> guarded(rt::Runtime& loop, rt::Task<T> task, const SpeedCheckEnv& env,
                                             uint64_t seen, std::optional<std::chrono::nanoseconds> limit) {
  // The version is compared as well as busy(), so a short dictation that began and ended between
  // two looks still counts.
  const auto interrupted = [&] { return env.stand_down_version() != seen || env.busy(); };
  // Asked before the spawn, so a stand-down raised between two steps keeps the next one from
  // starting.
  if (interrupted()) return {StepEnd::Interrupted, std::nullopt};
  auto handle = loop.spawn(std::move(task));
  const auto end = limit ? std::optional(std::chrono::steady_clock::now() + *limit) : std::nullopt;
  for (;;) {
    auto slice = std::chrono::steady_clock::now() + kGuardSlice;
    // Shortens the last wait to the deadline: with 100 ms of the limit left, the join waits 100 ms
    // and not 250.
    if (end && *end < slice) slice = *end;
    if (auto got = handle.join_until(slice)) {
      // The task ended without leaving a value. That counts as an interruption, not as a failure,
      // so a later turn may try again.
      if (!*got) return {StepEnd::Interrupted, std::nullopt};
      return {StepEnd::Done, std::move(**got)};
    }
    if (interrupted() || (end && std::chrono::steady_clock::now() >= *end)) {
      const bool out_of_time = !interrupted();
      // The join follows the abort so that the step has ended before the caller goes on, for
      // instance to return and destroy the loop it ran on.
      handle.abort();
      (void)handle.join();
      return {out_of_time ? StepEnd::OutOfTime : StepEnd::Interrupted, std::nullopt};
    }
  }
}

void log_facts(std::string_view message, const llm::SpeedCheckFacts& f) {
  log::info(kTarget, message,
            {{"profile", llm::tier_name(f.tier)},
             {"size", f.large ? "large" : "small"},
             {"backend", f.backend ? llm::backend_name(*f.backend) : std::string_view("none")},
             {"verdict_stored", f.verdict_stored},
             {"engine_reachable", f.engine_reachable},
             {"model_on_disk", f.model_on_disk},
             {"busy", f.busy},
             {"on_battery", llm::on_battery_word(f.on_battery)}});
}

}  // namespace

// An explicit Large holds only where the profile has a large model; otherwise it drops to the last
// branch, which then gives small even if large_default is set. With no setting, large_default
// decides under the same condition. `in.profile` must not be null; run_thread checks that first.
std::pair<bool, llm::LocalModelChoice> choice_in_force(const SpeedCheckInputs& in) {
  const bool offers_large = in.profile->large.has_value();
  bool large;
  if (in.size_setting == llm::LocalCleanupSize::Large && offers_large) large = true;
  else if (in.size_setting == llm::LocalCleanupSize::Small) large = false;
  else large = in.large_default && offers_large;
  return {large, large ? *in.profile->large : in.profile->small};
}

SpeedCheckOutcome run_check(llm::SidecarCleanupRuntime& runtime, const SpeedCheckPlan& plan, const SpeedCheckEnv& env,
                            uint64_t seen) {
  rt::Runtime loop(rt::RuntimeOptions{"dravo-speed-check", 1});
  // Holds the runtime for the whole run. shared_from_this needs a runtime already owned by a
  // shared_ptr and throws otherwise.
  auto shared = runtime.shared_from_this();
  // No time limit here: a slow server start is not a slow model, so only a stand-down or busyness
  // cuts it short.
  auto [ready_end, ready] = guarded(loop, shared->ensure_ready(), env, seen, std::nullopt);
  if (ready_end != StepEnd::Done) return {Kind::Interrupted, {}, {}};
  if (!*ready) return {Kind::Failed, {}, ready->error().reason};

  const llm::PromptVersion prompt = prompt_of(plan.choice.cleanup_prompt);
  std::optional<uint64_t> timings[3];
  const std::string_view samples[3] = {llm::speed_sample_warmup(), llm::speed_sample_short(), llm::speed_sample_long()};
  for (int i = 0; i < 3; ++i) {
    llm::LocalCleanupRequest request;
    // The request's own budget is 5 s longer than the guard's limit (20 s gives 25000 ms), so the
    // guard's limit passes first and a slow call ends as OutOfTime, not as an error answer that
    // would fail the run.
    request.budget_ms =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(env.call_limit).count()) + 5000;
    request.prompt_version = prompt;
    const auto start = std::chrono::steady_clock::now();
    auto [end, answer] = guarded(loop, shared->cleanup(std::string(samples[i]), request), env, seen, env.call_limit);
    if (end == StepEnd::Interrupted) return {Kind::Interrupted, {}, {}};
    if (end == StepEnd::Done) {
      if (!*answer) return {Kind::Failed, {}, answer->error().reason};
      timings[i] = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
    if (!timings[i]) break;  // a call out of time ends the samples
  }
  // The warm-up's time is never reported. A warm-up out of time gives two empty timings; a short
  // sample of 900 ms followed by a long one out of time gives {900, none}.
  return {Kind::Measured, {timings[0] ? timings[1] : std::nullopt, timings[1] ? timings[2] : std::nullopt}, {}};
}

std::optional<llm::SpeedVerdict> record_outcome(const SpeedCheckPlan& plan, const SpeedCheckOutcome& outcome,
                                                llm::SpeedCheckStore& store, pipeline_runner::TraceSink* sink) {
  if (outcome.kind == Kind::Interrupted) {
    log::debug(kTarget, "the speed check was interrupted");
    return std::nullopt;
  }
  if (outcome.kind == Kind::Failed) {
    log::info(kTarget, "the speed check failed", {{"reason", llm::reason_code(outcome.reason)}});
    return std::nullopt;
  }
  const llm::SpeedVerdict verdict = llm::verdict_of(plan.large, plan.tier, outcome.timing);
  // Recorded in memory before the save, so a later turn finds the verdict even when the file could
  // not be written.
  store.record({plan.key, verdict, outcome.timing});
  if (auto saved = store.save(); !saved)
    log::warn(kTarget, "the speed check verdict was not saved", {{"err", saved.error()}});
  const auto ms = [](const std::optional<uint64_t>& v) {
    return v ? log::FieldValue(*v) : log::FieldValue::raw("null");
  };
  log::info(kTarget, "speed check recorded",
            {{"profile", llm::tier_name(plan.tier)},
             {"size", plan.large ? "large" : "small"},
             {"model", plan.key.model},
             {"prompt", plan.key.prompt},
             {"backend", llm::backend_name(plan.key.backend)},
             {"short_ms", ms(outcome.timing.short_ms)},
             {"long_ms", ms(outcome.timing.long_ms)},
             {"verdict", llm::verdict_word(verdict)}});
  if (sink) {
    pipeline_runner::SpeedCheckReport report;
    report.profile = plan.tier;
    report.size = plan.large ? llm::LocalCleanupSize::Large : llm::LocalCleanupSize::Small;
    report.model = plan.key.model;
    report.prompt = plan.key.prompt;
    report.backend = plan.key.backend;
    report.timing = outcome.timing;
    report.verdict = verdict;
    sink->record_speed_check(report);
  }
  return verdict;
}

// Ends in one of four ways: no inputs, a WillNotRun decision, a failed run, or exiting() after a
// sleep. Everything else, a measured run included, goes round to the next turn.
void run_thread(const SpeedCheckEnv& env) {
  env.sleep(env.first_sleep);
  llm::SpeedCheckStore store = llm::SpeedCheckStore::open(env.store_path);
  if (env.exiting()) return;
  bool waiting_logged = false;
  for (;;) {
    const auto inputs = env.inputs();
    if (!inputs || !inputs->profile) {
      log::info(kTarget, "the speed check will not run this session", {{"runtime", false}});
      return;
    }
    const auto [large, choice] = choice_in_force(*inputs);
    llm::SpeedCheckFacts facts;
    facts.tier = inputs->profile->tier;
    facts.large = large;
    facts.engine_reachable = inputs->local_in_use;
    std::optional<llm::BackendProbe> probe;
    // The backend is asked for only when the local model is in use; otherwise the facts carry no
    // backend and log_facts prints "none".
    if (inputs->local_in_use) probe = env.probed_backend();
    if (probe) {
      facts.backend = probe->backend;
      facts.verdict_stored = store.verdict_for(choice, *probe).has_value();
    }
    facts.model_on_disk = choice.model && env.model_on_disk(*choice.model);
    facts.busy = env.busy();
    facts.on_battery = env.on_battery();
    bool end_after_turn = false;
    switch (llm::decide(facts)) {
      case llm::SpeedCheckDecision::WillNotRun: log_facts("the speed check will not run this session", facts); return;
      case llm::SpeedCheckDecision::Wait:
        if (!std::exchange(waiting_logged, true)) log_facts("the speed check is waiting", facts);
        break;
      case llm::SpeedCheckDecision::Run: {
        // Both `*probe` here and `*choice.model` below rely on llm::decide answering Run only when
        // the facts hold a backend and a model on disk.
        const SpeedCheckPlan plan{llm::SpeedCheckKey::make(choice, *probe), choice, large, facts.tier};
        // Read before the busy check and before the runtime is fetched. Activity already under way
        // shows in busy(), and a stand-down raised from here on changes the version, so the first
        // guarded step refuses to start.
        const uint64_t seen = env.stand_down_version();
        // Leaves the switch, not the loop: the turn goes on to its sleep and the next one gathers
        // its facts anew.
        if (env.busy()) break;
        if (env.still_in_force && !env.still_in_force(choice)) break;  // the settings moved on
        auto runtime = env.runtime_for(*choice.model);
        SpeedCheckOutcome outcome;
        if (!runtime) outcome = {Kind::Failed, {}, runtime.error().reason};
        else outcome = run_check(**runtime, plan, env, seen);
        const auto sink = env.trace_sink ? env.trace_sink() : nullptr;
        // Only a measurement returns a verdict, so the profile is not refreshed after an
        // interrupted or failed run.
        if (record_outcome(plan, outcome, store, sink.get()) && env.refresh) env.refresh();
        end_after_turn = outcome.kind == Kind::Failed;
        break;
      }
    }
    if (end_after_turn) return;
    env.sleep(env.turn_sleep);
    if (env.exiting()) return;
  }
}

// The environment moves into the thread's closure, so whatever its callbacks capture must be valid
// for as long as the thread runs. A failed start is only logged.
void spawn(SpeedCheckEnv env) {
  auto started = spawn_thread("dravo-speed-check", [env = std::move(env)] { run_thread(env); });
  if (!started) log::warn(kTarget, "the speed check could not start", {{"err", started.error().to_string()}});
}

SpeedCheckEnv application_env(Application& app) {
  SpeedCheckEnv env;
  env.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  env.exiting = [] { return hotkey::process_exiting(); };
  // Weak: the thread never keeps the application's states alive.
  std::weak_ptr<AppState> weak_state = app.state;
  std::weak_ptr<hotkey::HotkeyState> weak_ptt = app.push_to_talk;
  const local_profile::ProfileEnv profile = local_profile::application_env(app);
  env.inputs = [weak_state, weak_ptt, profile]() -> std::optional<SpeedCheckInputs> {
    auto state = weak_state.lock();
    // Once either state is gone the inputs are empty, and run_thread takes that as its end for the
    // session.
    if (!state || !weak_ptt.lock()) return std::nullopt;
    // Resolves on this thread when the start-up resolve has not finished.
    const local_profile::ProfileInForce in_force = local_profile::current_profile(profile);
    const config::AppConfig c = state->config();
    SpeedCheckInputs in;
    // The tier crosses between two enums by its number, as the size setting does below, so the
    // enumerators of each pair must keep equal values.
    in.profile = llm::machine_profile(static_cast<llm::LocalProfileTier>(static_cast<uint8_t>(in_force.profile->tier)));
    in.large_default = in_force.large;
    if (c.local_cleanup_size)
      in.size_setting = static_cast<llm::LocalCleanupSize>(static_cast<uint8_t>(*c.local_cleanup_size));
    in.local_in_use = c.cleanup_mode == config::CleanupMode::Local || c.markdown_enabled;
    return in;
  };
  // Compares the model id and both prompt words with what is in force now, because the settings
  // can change between reading the inputs and starting the run. A choice without a model never
  // matches.
  env.still_in_force = [profile](const llm::LocalModelChoice& choice) {
    const config::LocalModelChoice now = local_profile::cleanup_model_in_force(profile);
    return choice.model && now.model.id == choice.model->id &&
           config::prompt_version_word(now.cleanup_prompt) == choice.cleanup_prompt &&
           config::prompt_version_word(now.markdown_prompt) == choice.markdown_prompt;
  };
  env.trace_sink = [weak_ptt]() -> std::shared_ptr<pipeline_runner::TraceSink> {
    auto ptt = weak_ptt.lock();
    if (!ptt) return nullptr;
    return ptt->trace_sink;
  };
  env.probed_backend = [] { return llm::RuntimeLocator::process().probed_backend(); };
  env.model_on_disk = [](const llm::LocalModelSpec& m) { return llm::is_cached(m); };
  auto dictations = app.dictations_in_flight;
  std::shared_ptr<commands::ManagedStates> states = app.managed_states;
  // One true condition is enough: exit, a dictation in flight, an active or busy meeting, or a
  // data wipe. When the push-to-talk state is gone only the wipe flag drops out; the others still
  // count.
  env.busy = [weak_ptt, dictations, states] {
    auto ptt = weak_ptt.lock();
    auto meetings = states ? states->get<meeting::MeetingState>() : nullptr;
    return hotkey::process_exiting() || (dictations && dictations->value() > 0) ||
           capture::MEETING_ACTIVE.load() != 0 || (meetings && meetings->busy()) ||
           (ptt && ptt->remove_all_data->load(std::memory_order_acquire));
  };
  env.on_battery = [] { return llm::power_source(); };
  // Each error returned here becomes a Failed outcome in run_thread and ends the check for the
  // session.
  env.runtime_for =
      [weak_ptt](const llm::LocalModelSpec& m) -> llm::LocalResult<std::shared_ptr<llm::SidecarCleanupRuntime>> {
    auto ptt = weak_ptt.lock();
    if (!ptt || !ptt->local_cleanup)
      return Err(llm::LocalRuntimeError::of(llm::LocalRuntimeFailure::RuntimeMissing, "no local clean-up slot"));
    auto built = ptt->local_cleanup->get_or_build(m.id);
    if (!built) {
      // A reason code that is not recognised counts as SpawnFailed; the text of the error is kept
      // either way.
      const auto reason =
          llm::local_failure_from_reason_code(built.error()).value_or(llm::LocalRuntimeFailure::SpawnFailed);
      return Err(llm::LocalRuntimeError::of(reason, built.error()));
    }
    // The slot hands out a more general type, so a clean-up that is not this adapter gives null
    // and is reported as RuntimeMissing.
    auto adapter = std::dynamic_pointer_cast<services::LocalCleanupAdapter>(*built);
    if (!adapter)
      return Err(llm::LocalRuntimeError::of(llm::LocalRuntimeFailure::RuntimeMissing, "no local clean-up runtime"));
    return adapter->runtime();
  };
  env.stand_down_version = [] { return app::stand_down_version(); };
  // Without a state the path stays empty, and verdicts live only in the thread's memory.
  if (app.state) env.store_path = app.state->config_path().parent_path() / "local-speed-check.json";
  env.refresh = [profile] { local_profile::refresh(profile); };
  return env;
}

}  // namespace dravo::app::speed_check
