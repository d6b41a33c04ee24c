// The diagnostics snapshot and the two support bundles: `get_diagnostics_snapshot`,
// `export_debug_bundle` and `export_repro_bundle`.
#include "app/commands/diagnostics.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "app/commands/bodies.h"
#include "app/commands/body_support.h"
#include "app/commands/diagnostics_bundle.h"
#include "app/hotkey/hotkey_init.h"
#include "app/hotkey/hotkey_state.h"
#include "app/hotkey/notice_task.h"
#include "app/lifecycle/permissions.h"
#include "app/settings/devices.h"
#include "app/state/app_state.h"
#include "core/base/log.h"
#include "core/base/time.h"
#include "core/pipeline_runner/reports/machine_facts.h"

namespace dravo::commands {
namespace diagnostics {
namespace {

// A finite single-precision level as a double; null otherwise.
void level_field(json::Writer& w, std::string_view key, std::optional<float> level) {
  // The key is written in either case, so a reader always finds the field. JSON has no way to
  // write NaN or infinity, hence the null.
  w.key(key);
  if (level && std::isfinite(*level)) w.value(static_cast<double>(*level));
  else w.null();
}

// The capture's devices as one snapshot reads them.
class SnapshotDevices final : public capture::InputDeviceEnumerator {
 public:
  // Holds a reference to the snapshot, which must therefore outlive this object. Working from one
  // snapshot keeps the device list and the default in step while an order is resolved.
  explicit SnapshotDevices(const app::settings::DeviceSnapshot& s) : s_(s) {}
  std::vector<capture::EnumeratedDevice> enumerate() override { return s_.devices; }
  capture::InputTransport default_device_transport() override {
    // Gives the default device's transport; with no default, or one that is not in the list, the
    // answer is `Other`.
    for (const auto& d : s_.devices)
      if (s_.default_id && d.id == *s_.default_id) return d.input_transport();
    return capture::InputTransport::Other;
  }
  std::optional<std::string> default_device_id() override { return s_.default_id; }

 private:
  const app::settings::DeviceSnapshot& s_;
};

// None when the id is not in the snapshot, so callers must be ready for a device without a name.
std::optional<std::string> name_of(const app::settings::DeviceSnapshot& s, const std::string& id) {
  for (const auto& d : s.devices)
    if (d.id == id) return d.name;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> low_level_hint(std::optional<float> peak_dbfs) {
  if (!peak_dbfs || !std::isfinite(*peak_dbfs) || !(*peak_dbfs < -35.0f)) return std::nullopt;
  return fmt::format(
      "Mic input looks quiet (peak {:.1f} dBFS). Try moving closer to the mic or raising its input gain.",
      static_cast<double>(*peak_dbfs));
}

// Writes one complete object into an array the caller has opened. The dictated text itself is not
// written, only whether there is any.
void write_trace_summary(json::Writer& w, const pipeline_runner::HistoryEntry& entry) {
  const pipeline_runner::DictationTrace& t = entry.trace;
  const auto& a = t.audio;
  const auto& ms = t.timings_ms;
  const bool failed = t.outcome == pipeline_runner::DictationOutcome::Failed;
  // Part of a dictation may be missing when the device was lost, when the end of the denoiser's
  // output was lost, or when silence stopped the recording.
  const bool lost = a.device_lost || a.denoise_flush_lost || t.auto_stop == pipeline_runner::AutoStopReason::Silence;
  w.begin_object();
  w.field("traceId", t.trace_id).field("insertedAtUnixMs", entry.inserted_at_unix_ms);
  w.field("outcome", std::string(pipeline_runner::spelling(t.outcome))).field("failedStage", t.failed_stage);
  w.key("timingsMs").begin_object();
  w.field("hotkey", ms.hotkey).field("capture", ms.capture).field("vadTrim", ms.vad_trim).field("asr", ms.asr);
  w.field("normalize", ms.normalize).field("cleanup", ms.cleanup).field("inject", ms.inject).field("e2e", ms.e2e);
  w.end_object();
  w.key("costUsd").value(t.cost.total_cost_usd);
  w.field("hasText", pipeline_runner::has_text(entry));
  level_field(w, "rmsDbfs", a.rms_dbfs);
  level_field(w, "peakDbfs", a.peak_dbfs);
  w.field("lowLevelHint", low_level_hint(a.peak_dbfs)).field("inputDevice", a.input_device);
  // The key goes out before the choice between the error and null, so the field is present for
  // dictations without a failure too.
  w.key("failureError");
  if (t.failure) w.value(t.failure->error);
  else w.null();
  // A failed dictation is not a partial loss: with the device lost, a failed outcome gives false
  // and any other outcome gives true.
  w.field("partialLoss", !failed && lost);
  w.field("deviceReboundByName", a.device_rebound_by_name).field("deviceFellBack", a.device_fell_back);
  w.field("wordsDictated", t.words_dictated);
  w.end_object();
}

// Resolves the order against the snapshot with the capture code's own `resolve_order`, then turns
// the chosen alternative into flags. At most one of pinned, rebound by name and fell back is true.
MicDeviceFacts mic_device_facts(const capture::DeviceOrder& order, const app::settings::DeviceSnapshot& devices) {
  SnapshotDevices listed(devices);
  const capture::OrderChoice choice = capture::resolve_order(order, listed);
  MicDeviceFacts f;
  if (const auto* pinned = std::get_if<capture::ResolvedPinned>(&choice.device)) {
    // The values are positional: name, found, pinned, rebound by name, fell back.
    f = {name_of(devices, pinned->id), true, true, false, false};
  } else if (const auto* rebound = std::get_if<capture::ResolvedReboundByName>(&choice.device)) {
    // Prefers the name the snapshot lists for the new id and uses the name that matched only when
    // the id is not listed.
    auto name = name_of(devices, rebound->id);
    f = {name ? name : std::optional<std::string>(rebound->matched_name), true, false, true, false};
  } else if (std::holds_alternative<capture::ResolvedFellBack>(choice.device)) {
    // No name is given after a fallback, even when a default device exists; `found` tells whether
    // there is one.
    f = {std::nullopt, devices.default_id.has_value(), false, false, true};
  } else {
    // The remaining outcome reports the system default. If its id is missing from the list,
    // `found` is true while the name is none.
    f = {devices.default_id ? name_of(devices, *devices.default_id) : std::nullopt, devices.default_id.has_value(),
         false, false, false};
  }
  return f;
}

}  // namespace diagnostics

namespace {

constexpr std::string_view kLog = "dravo_app::diagnostics";
// Upper limits on how many recent history entries are read: 20 for the snapshot and 10 for the
// repro bundle.
constexpr size_t kSnapshotTraces = 20;
constexpr size_t kReproTraces = 10;

// Whole seconds, rounded down: 1999 ms gives 1.
uint64_t now_unix_s() { return unix_ms_now() / 1000; }

// A managed source takes precedence; the system's own is used only when none is registered.
std::shared_ptr<app::settings::DeviceSource> devices_of(const Context& ctx) {
  if (auto source = ctx.state<app::settings::DeviceSource>()) return source;
  return app::settings::system_device_source();
}

// Without a managed guidance, each call builds a new one over the system probes, so the result is
// never null.
std::shared_ptr<PermissionGuidance> guidance_of(const Context& ctx) {
  if (auto guidance = ctx.state<PermissionGuidance>()) return guidance;
  return std::make_shared<app::lifecycle::SystemPermissionGuidance>(app::lifecycle::system_probes());
}

// The microphone and Accessibility rows of the permission snapshot, exactly as built.
Result<std::pair<json::Value, json::Value>, std::string> dictation_rows(PermissionGuidance& guidance) {
  // The guidance answers with JSON text, so the two rows have to be parsed back out of it.
  auto text = guidance.snapshot();
  if (!text) return Err(std::move(text.error()));
  auto parsed = json::parse(*text);
  std::optional<json::Value> mic, accessibility;
  // Unparsable text leaves this null, which skips the loop and ends in the same error as a missing
  // row.
  const json::Value* items = parsed ? parsed->find("items") : nullptr;
  if (items && items->as_array())
    for (const auto& item : *items->as_array()) {
      const json::Value* kind = item.find("kind");
      const json::Value* copy = item.find("copy");
      // An item without a text `kind` or without a `copy` is passed over rather than failing the
      // call. If a kind appears twice, the later item wins.
      if (!kind || !kind->as_string() || !copy) continue;
      if (*kind->as_string() == "microphone") mic = *copy;
      if (*kind->as_string() == "accessibility") accessibility = *copy;
    }
  // Both rows are required: one alone is not returned, and the snapshot is then rejected as a
  // whole.
  if (!mic || !accessibility) return Err(std::string("the permission rows could not be read"));
  return std::pair{std::move(*mic), std::move(*accessibility)};
}

// States are looked up here and handed to the closure as shared pointers, so the work on the
// blocking pool owns what it uses. The app state and hotkey state may both be absent; the closure
// checks each before using it.
rt::Task<Outcome> get_diagnostics_snapshot(Context& ctx) {
  auto work = run_blocking(
      ctx.runtime,
      [state = ctx.state<app::AppState>(), hotkeys = ctx.state<app::hotkey::HotkeyState>(), guidance = guidance_of(ctx),
       devices = devices_of(ctx)]() -> Outcome {
        // These starting values are the answer when there is no hotkey history: no traces, a cost
        // of 0 and no orphaned threads.
        std::vector<pipeline_runner::HistoryEntry> recent;
        double cost = 0.0;
        uint64_t orphans = 0;
        if (hotkeys && hotkeys->history) {
          auto read = hotkeys->history->recent(kSnapshotTraces);
          // A history that exists but cannot be read rejects the call, so it is not mistaken for
          // an empty one.
          if (!read) return reject_with(read.error().to_string());
          recent = std::move(*read);
          // A session cost that has no value yet is reported as 0.
          if (hotkeys->session_cost_usd) cost = hotkeys->session_cost_usd->get().value_or(0.0);
          if (hotkeys->orphans) orphans = hotkeys->orphans->value();
        }
        auto rows = dictation_rows(*guidance);
        if (!rows) return reject_with(rows.error());
        const pipeline_runner::MachineInfo machine = pipeline_runner::detect_machine_info("linux");
        // Without an app state there is no saved order, so the default device order is resolved
        // instead.
        const capture::DeviceOrder order =
            state ? app::settings::to_capture(state->input_order()) : capture::default_input_device_order();
        const diagnostics::MicDeviceFacts mic =
            diagnostics::mic_device_facts(order, devices->snapshot(app::settings::DeviceKind::Input));

        // Writing starts only after the steps that can reject the call, so an answer is never
        // abandoned halfway.
        json::Writer w;
        w.begin_object();
        w.key("permissions")
            .begin_object()
            .key("mic")
            .value(rows->first)
            .key("accessibility")
            .value(rows->second)
            .end_object();
        w.key("sessionCostUsdSinceLaunch").value(cost);
        w.key("historyTraces").begin_array();
        // Keeps the order in which `recent` returned the entries.
        for (const auto& entry : recent) diagnostics::write_trace_summary(w, entry);
        w.end_array();
        w.field("orphanedStageThreads", orphans)
            .field("notificationEmitFailures", app::hotkey::NOTIFICATION_EMIT_FAILURES.load());
        w.field("machineGpu", machine.gpu).field("machineCpu", pipeline_runner::cached_cpu_description());
        w.field("micDeviceName", mic.name).field("micDeviceFound", mic.found).field("micDevicePinned", mic.pinned);
        w.field("micDeviceReboundByName", mic.rebound_by_name).field("micDeviceFellBack", mic.fell_back);
        w.end_object();
        return w.text();
      });
  co_return co_await std::move(work);
}

// The data folder's bundle folder: the settings file's folder holds the data.
std::filesystem::path bundle_folder(const app::AppState& state, std::string_view name) {
  return state.config_path().parent_path() / name;
}

// `state` is used without a null check because the table row below makes the router look it up
// before the body runs.
rt::Task<Outcome> export_debug_bundle(Context& ctx) {
  auto work = run_blocking(ctx.runtime, [state = ctx.state<app::AppState>()]() -> Outcome {
    // Read once, so the time passed into the bundle and the one used for its file name agree.
    const uint64_t seconds = now_unix_s();
    auto bytes = bundle::build(state->log_dir(), state->config_path(), app::hotkey::build_label(), seconds);
    if (!bytes) return reject_with(bytes.error().to_string());
    // The whole bundle is built in memory first, so a failed build never gets as far as writing a
    // file.
    auto path = bundle::write_new_bundle(bundle_folder(*state, "debug-bundles"), "dravo-debug", seconds, *bytes);
    if (!path) return reject_with(path.error());
    // Logged only once the file is written, so the line always names an export that succeeded.
    log::info(kLog, "debug bundle exported", {{"path", path->string()}});
    return reply_text_value(path->string());
  });
  co_return co_await std::move(work);
}

rt::Task<Outcome> export_repro_bundle(Context& ctx) {
  // The requested type must be exactly the one the decoder produced; another type throws
  // `std::bad_any_cast`.
  const bool include_content = ctx.args.get<bool>("includeContent");
  const auto& trace_id = ctx.args.get<std::optional<std::string>>("traceId");
  // `trace_id` is a reference into the arguments, but capturing it by value gives the closure its
  // own copy.
  auto work = run_blocking(
      ctx.runtime,
      [state = ctx.state<app::AppState>(), hotkeys = ctx.state<app::hotkey::HotkeyState>(), include_content,
       trace_id]() -> Outcome {
        // Without history there is nothing to export, so this call is rejected, whereas the
        // snapshot answers with empty values.
        if (!hotkeys || !hotkeys->history)
          return reject_with(
              "push-to-talk is not available this session (hotkey initialisation failed at startup); no history to export");
        auto recent = hotkeys->history->recent(kReproTraces);
        if (!recent) return reject_with(recent.error().to_string());
        bundle::ReproInput input;
        input.entries = std::move(*recent);
        input.include_content = include_content;
        // With no id given, the first of the recent entries becomes the subject, which is why an
        // empty history has to be refused here.
        if (!trace_id) {
          if (input.entries.empty()) return reject_with("no dictation history to export yet");
          input.subject_trace_id = input.entries.front().trace.trace_id;
        } else {
          // The requested id is the subject whether or not it is among the recent entries.
          input.subject_trace_id = *trace_id;
          const bool listed = std::any_of(input.entries.begin(), input.entries.end(),
                                          [&](const auto& e) { return e.trace.trace_id == *trace_id; });
          // An older dictation is fetched by id and added at the end, so the bundle can hold 10
          // recent entries plus this one. Skipping the fetch when it is already listed avoids a
          // duplicate. If the lookup fails or finds nothing, the entries stay as they are.
          if (!listed)
            if (auto found = hotkeys->history->by_id(*trace_id); found && *found)
              input.entries.push_back(std::move(**found));
        }
        const uint64_t seconds = now_unix_s();
        // The label kept in the hotkey state is preferred; an empty one is replaced by the
        // program's current label.
        auto bytes = bundle::build_repro(
            state->log_dir(), state->config_path(),
            hotkeys->build_label.empty() ? app::hotkey::build_label() : hotkeys->build_label, input, seconds);
        if (!bytes) return reject_with(bytes.error().to_string());
        auto path = bundle::write_new_bundle(bundle_folder(*state, "repro-bundles"), "dravo-repro", seconds, *bytes);
        if (!path) return reject_with(path.error());
        // The subject id can be dereferenced here because both branches above have set it. The
        // line also records whether content was included.
        log::info(
            kLog, "repro bundle exported",
            {{"path", path->string()}, {"trace_id", *input.subject_trace_id}, {"include_content", include_content}});
        return reply_text_value(path->string());
      });
  co_return co_await std::move(work);
}

constexpr StateParam kAppState[] = {state_param<app::AppState>("state")};

// The null pointer in each row is the unused synchronous slot. The snapshot lists no required
// state because it copes without one; the two exports cannot, since they take their folders from
// the app state.
constexpr std::array<Body, 3> kBodies{{
    {"get_diagnostics_snapshot", nullptr, &get_diagnostics_snapshot, {}},
    {"export_debug_bundle", nullptr, &export_debug_bundle, kAppState},
    {"export_repro_bundle", nullptr, &export_repro_bundle, kAppState},
}};

}  // namespace

std::span<const Body> diagnostics_bodies() { return kBodies; }

}  // namespace dravo::commands
