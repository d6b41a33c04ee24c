// The local clean-up model commands: the sizes this computer offers with their
// download and install state, the size in force, and fetching a model with its
// progress sent to every window.
#include "app/commands/local_cleanup.h"

#include <array>

#include "app/commands/bodies.h"
#include "app/hotkey/hotkey_state.h"
#include "app/state/app_state.h"
#include "asr/included_downloads.h"
#include "core/base/log.h"
#include "core/config/config_json.h"
#include "core/llm/local_models.h"
#include "core/llm/local_runtime/runtime_lookup.h"
#include "core/llm/runtime_failure.h"
#include "core/pipeline_runner/reports/signals.h"

namespace dravo::commands {
namespace {

namespace settings = app::settings;
// Answers the commands that list the local clean-up models, describe the one in force and download
// one. Both read commands collect their rows through `infos` on the blocking pool and write them
// with `cleanup_info_json`, so a row has the same form in either reply. The download command runs
// its refusals first and sends only the fetch to the pool, where progress reports pass a throttle
// before they reach the host as events.
constexpr std::string_view kTarget = "dravo_app::settings";
constexpr std::string_view kEvent = "local-model-download-progress";

// `infos` casts one enum to the other by number, so a shift in either of these values has to stop
// the build instead of naming the wrong backend.
static_assert(static_cast<int>(llm::ComputeBackend::Rocm) == static_cast<int>(config::LocalBackend::Rocm) &&
              static_cast<int>(llm::ComputeBackend::Vulkan) == static_cast<int>(config::LocalBackend::Vulkan));

// The offered sizes, the size in force first found by `in_force`.
std::vector<settings::LocalCleanupInfo> infos(Context& ctx) {
  auto state = ctx.state<app::AppState>();
  const config::AppConfig c = app::current_config(state.get());
  auto files = ctx.state<settings::LocalModelFiles>();
  const bool in_use = app::local_cleanup_in_use(state.get());
  // The shipped server is looked for on every read; its backend is probed once per
  // run, and only while local clean-up is in use. Without a locator (tests that do
  // not give one) the server counts as not found.
  std::optional<settings::LocalBackendFacts> backend;
  // Kept apart from `backend`, because a server can be found while no backend is known: local
  // clean-up is not in use, or the probe gave nothing.
  bool runtime_installed = false;
  if (auto locator = ctx.state<llm::RuntimeLocator>()) {
    runtime_installed = locator->runtime_lookup().found.has_value();
    if (in_use && runtime_installed)
      if (auto probe = locator->probed_backend())
        backend = settings::LocalBackendFacts{static_cast<config::LocalBackend>(probe->backend), probe->device,
                                              probe->device_total_mib};
  }
  return settings::cleanup_infos(c, settings::role_context(), backend, runtime_installed, in_use, files.get());
}

rt::Task<Outcome> list_local_cleanup_models(Context& ctx) {
  // The lambda borrows `ctx`, which therefore has to live until the awaited work is done.
  auto build = run_blocking(ctx.runtime, [&ctx]() -> Outcome {
    std::string out = "[";
    bool first = true;
    for (const auto& info : infos(ctx)) {
      // The comma goes before every row but the first, so an empty list still gives a valid "[]".
      if (!first) out += ",";
      first = false;
      out += cleanup_info_json(info);
    }
    return out + "]";
  });
  co_return co_await std::move(build);
}

rt::Task<Outcome> get_local_cleanup_info(Context& ctx) {
  auto build = run_blocking(ctx.runtime, [&ctx]() -> Outcome {
    auto rows = infos(ctx);
    const config::AppConfig c = app::current_config(ctx.state<app::AppState>().get());
    // Tries the saved size, then the recommended one, then Small, then the first row. A saved size
    // that is not offered here thus falls through to the recommended row, and null means that
    // there are no rows. The pointer refers into `rows`, which must stay unchanged while it is
    // used.
    const auto in_force = [&]() -> const settings::LocalCleanupInfo* {
      for (const auto& r : rows)
        if (c.local_cleanup_size && r.size == *c.local_cleanup_size) return &r;
      for (const auto& r : rows)
        if (r.recommended) return &r;
      for (const auto& r : rows)
        if (r.size == config::LocalCleanupSize::Small) return &r;
      return rows.empty() ? nullptr : &rows.front();
    }();
    if (!in_force) return reject_with("This computer offers no local clean-up model.");
    return cleanup_info_json(*in_force);
  });
  co_return co_await std::move(build);
}

std::string progress_json(const std::string& model_id, uint64_t done, uint64_t total) {
  json::Writer w;
  w.begin_object().field("modelId", model_id).field("downloadedBytes", done).field("totalBytes", total).end_object();
  return w.text();
}

// Every refusal comes before the fetch, so a refused request downloads nothing and sends no
// progress.
rt::Task<Outcome> download_local_model(Context& ctx) {
  auto state = ctx.state<app::AppState>();
  const std::string id = ctx.args.get<std::string>("modelId");
  // From the removal of all data on, nothing may refill the caches.
  if (state->removing_data()) co_return reject_with(app::kRemovingData);
  const app::RoleContext context = settings::role_context();
  const config::MachineProfile& profile = context.profile ? *context.profile : config::default_machine_profile();
  if (auto offered = settings::size_on_this_machine(profile, id); !offered) co_return reject_with(offered.error());
  const config::AppConfig c = state->config();
  auto files = ctx.state<settings::LocalModelFiles>();
  const asr::included::Settings plan{settings::role_settings(c), c.setup_step.has_value()};
  if (auto refused = asr::included::refuse_download(plan, settings::role_profile(context, files.get()), id))
    co_return reject_with(*refused);
  // The pool thread gets this pointer and not a copy, so the spec must outlive the fetch.
  const llm::LocalModelSpec* spec = llm::find_local_model(id);
  if (!spec) co_return reject_with("This size is not available on this computer.");

  CommandHost* host = &ctx.host;
  auto fetch =
      run_blocking(ctx.runtime, [spec, host]() -> Outcome { return download_local_model_blocking(*spec, *host); });
  Outcome fetched = co_await std::move(fetch);
  // Recorded only after success, and its own result is dropped so that it cannot turn a finished
  // download into a failure.
  if (fetched) {
    auto push_to_talk = ctx.state<app::hotkey::HotkeyState>();
    (void)app::hotkey::record_usage_signal(
        push_to_talk.get(), pipeline_runner::UsageSignal::feature(pipeline_runner::UsageFeature::ModelAdded));
  }
  co_return fetched;
}

constexpr StateParam kAppState[] = {state_param<app::AppState>("state")};

// All three are coroutines, so they fill the third slot and leave the plain function slot null.
constexpr std::array<Body, 3> kBodies{{
    {"list_local_cleanup_models", nullptr, &list_local_cleanup_models, {}},
    {"get_local_cleanup_info", nullptr, &get_local_cleanup_info, {}},
    {"download_local_model", nullptr, &download_local_model, kAppState},
}};

}  // namespace

Outcome download_local_model_blocking(const llm::LocalModelSpec& spec, CommandHost& host) {
  // Made anew for each call, so that the first report of every download passes.
  ProgressThrottle throttle;
  auto done = llm::ensure_model_downloaded(spec, [&](uint64_t so_far, uint64_t) {
    const uint64_t total = spec.download_bytes;
    // With a total of 65536, a report of 70000 is shown as 65536. Equality with the total is what
    // marks the final report, so the cap also lets such a report through.
    const uint64_t shown = std::min(so_far, total);
    if (throttle.admit(shown, total)) host.emit(kEvent, progress_json(spec.id, shown, total));
  });
  if (!done) return reject_with(fmt::format("{}: {}", llm::reason_code(done.error().reason), done.error().detail));
  log::info(kTarget, "local model download completed", {{"model_id", spec.id}});
  return reply_null();
}

// Say a report is sent at 0 ms: one at 99 ms is held back and one at 100 ms passes. If the count
// then falls from 32768 to 8192 at 160 ms, that report passes at once as a new attempt.
bool ProgressThrottle::admit(uint64_t done, uint64_t total) {
  const Clock::time_point now = now_();
  const bool first = !sent_at_;
  const bool restarted = !first && done < last_done_;
  const bool finished = done == total;
  // Updated for held-back reports too, and only after `restarted` is worked out, so a drop is
  // measured from the last count seen and not the last one sent.
  last_done_ = done;
  // `first` has to be tested before the gap, as `sent_at_` is empty until something was sent.
  if (first || restarted || finished || now - *sent_at_ >= kGap) {
    // Moves only when a report passes; otherwise a stream of reports less than 100 ms apart would
    // keep pushing the next one back.
    sent_at_ = now;
    return true;
  }
  return false;
}

// Keys come out in the order of these calls, and a test compares that order, so moving a line
// changes the reply.
std::string cleanup_info_json(const settings::LocalCleanupInfo& r) {
  json::Writer w;
  w.begin_object();
  w.field("size", r.size);
  w.field("recommended", r.recommended);
  w.field("modelId", r.model_id);
  w.field("displayName", r.display_name);
  w.field("license", r.license);
  w.field("downloadBytes", r.download_bytes);
  w.field("installed", r.installed);
  w.field("installedBytes", r.installed_bytes);
  w.key("memory").begin_object().field("gpuMb", r.gpu_mb).field("cpuMb", r.cpu_mb).end_object();
  if (r.backend) {
    const bool gpu = config::has_gpu(r.backend->backend);
    w.key("backend").begin_object();
    w.field("id", config::local_backend_word(r.backend->backend));
    w.field("isGpu", gpu);
    w.field("device", r.backend->device);
    w.field("deviceTotalMib", r.backend->device_total_mib);
    // Repeats whichever of the two memory figures applies to the probed backend, GPU or CPU.
    w.field("memoryMb", gpu ? r.gpu_mb : r.cpu_mb);
    w.end_object();
  } else {
    // Written as null and not left out, so the set of keys is the same with or without a backend.
    w.key("backend").null();
  }
  w.field("runtimeInstalled", r.runtime_installed);
  w.field("included", r.included);
  w.field("inUse", r.in_use);
  w.end_object();
  return w.text();
}

// The table has static storage, so the returned span stays valid for the whole run.
std::span<const Body> local_cleanup_bodies() { return kBodies; }

}  // namespace dravo::commands
