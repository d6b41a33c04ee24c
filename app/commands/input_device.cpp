// The eight device-order commands (microphones and output devices): list, reorder,
// use now and forget, each answering the listing the settings page draws.
#include "app/commands/input_device.h"

#include <array>
#include <chrono>

#include "app/commands/bodies.h"
#include "app/meeting/state.h"
#include "app/state/app_state.h"
#include "core/base/time.h"

namespace dravo::commands {
namespace {

using app::settings::DeviceKind;
using app::settings::DeviceListing;

// The sound server's devices unless start-up (or a test) registered another source.
std::shared_ptr<app::settings::DeviceSource> device_source(Context& ctx) {
  // A registered source wins, which lets tests and start-up replace the real devices.
  if (auto source = ctx.state<app::settings::DeviceSource>()) return source;
  return app::settings::system_device_source();
}

using Operation = Result<DeviceListing, std::string> (*)(Context&, app::AppState&, const app::settings::DeviceContext&,
                                                         DeviceKind);

// The operation and the kind are template parameters, so each pairing becomes a function of its
// own whose plain address fits the command table. All eight commands share this one path: fetch
// the states, run the operation as blocking work, then turn the listing into JSON or the error
// into a refusal.
template <Operation op, DeviceKind kind>
rt::Task<Outcome> device_body(Context& ctx) {
  auto state = ctx.state<app::AppState>();
  auto source = device_source(ctx);
  // Enumeration talks to the sound server: off the task pool's threads.
  auto meetings = ctx.state<app::meeting::MeetingState>();
  // `ctx` is captured by reference because the operations read their arguments from it. That holds
  // only because the coroutine awaits this work before it ends; do not let the work run on
  // unawaited. The shared pointers are copied, which keeps the state, source and meetings alive
  // meanwhile.
  auto run = run_blocking(ctx.runtime, [&ctx, state, source, meetings]() -> Outcome {
    // The device the meeting being recorded keeps using, so the list can mark it.
    auto kept = [meetings](DeviceKind k) -> std::optional<std::string> {
      // No meeting state means no device is being kept, so no key is given.
      if (!meetings) return std::nullopt;
      return k == DeviceKind::Input ? meetings->kept_microphone_key() : meetings->kept_output_key();
    };
    // Receives the clock as a function and the kept device as a callback, so the settings code
    // depends neither on the meeting state nor on a fixed time source.
    app::settings::DeviceContext dc{*source, &unix_ms_now, kept};
    auto listing = op(ctx, *state, dc, kind);
    if (!listing) return reject_with(listing.error());
    return device_listing_json(*listing);
  });
  co_return co_await std::move(run);
}

// Needs no arguments from the caller; the unnamed Context is there only to fit the Operation
// signature.
Result<DeviceListing, std::string> list(Context&, app::AppState& s, const app::settings::DeviceContext& dc,
                                        DeviceKind k) {
  return app::settings::list_devices(s, dc, k);
}
Result<DeviceListing, std::string> reorder(Context& ctx, app::AppState& s, const app::settings::DeviceContext& dc,
                                           DeviceKind k) {
  // `keys` is the whole order, not a single move. A list that does not match the known devices,
  // for example one naming a microphone twice, is refused.
  return app::settings::set_device_order(s, dc, k, ctx.args.get<std::vector<std::string>>("keys"));
}
Result<DeviceListing, std::string> use_now(Context& ctx, app::AppState& s, const app::settings::DeviceContext& dc,
                                           DeviceKind k) {
  // `key` is the row key from the listing, such as "pulse:dravo_mic", not the display name.
  return app::settings::use_device_now(s, dc, k, ctx.args.get<std::string>("key"));
}
Result<DeviceListing, std::string> forget(Context& ctx, app::AppState& s, const app::settings::DeviceContext& dc,
                                          DeviceKind k) {
  // Takes the same row key. A device that is still connected is refused.
  return app::settings::forget_device(s, dc, k, ctx.args.get<std::string>("key"));
}

constexpr StateParam kAppState[] = {state_param<app::AppState>("state")};
constexpr DeviceKind kIn = DeviceKind::Input;
constexpr DeviceKind kOut = DeviceKind::Output;

// Each operation appears once for each kind. The plain body is nullptr in every row, because even
// a bare listing has to talk to the sound server and therefore runs as a task.
constexpr std::array<Body, 8> kBodies{{
    {"list_input_devices", nullptr, &device_body<&list, kIn>, kAppState},
    {"list_output_devices", nullptr, &device_body<&list, kOut>, kAppState},
    {"set_input_device_order", nullptr, &device_body<&reorder, kIn>, kAppState},
    {"set_output_device_order", nullptr, &device_body<&reorder, kOut>, kAppState},
    {"use_input_device_now", nullptr, &device_body<&use_now, kIn>, kAppState},
    {"use_output_device_now", nullptr, &device_body<&use_now, kOut>, kAppState},
    {"forget_input_device", nullptr, &device_body<&forget, kIn>, kAppState},
    {"forget_output_device", nullptr, &device_body<&forget, kOut>, kAppState},
}};

}  // namespace

// The fields are written by hand in a fixed order, so adding or moving one here changes the reply
// of all eight commands.
std::string device_listing_json(const DeviceListing& listing) {
  json::Writer w;
  w.begin_object();
  w.key("rows").begin_array();
  for (const auto& r : listing.rows) {
    w.begin_object();
    w.field("key", r.key);
    w.field("name", r.name);
    w.field("transport", capture::transport_word(r.transport));
    w.field("connected", r.connected);
    w.field("isNew", r.is_new);
    w.field("inUse", r.in_use);
    // A row without a rank still carries the key, as null, so the reader finds the same fields in
    // every row.
    if (r.rank) w.field("rank", static_cast<uint64_t>(*r.rank));
    else w.key("rank").null();
    w.field("belowLine", r.below_line);
    w.end_object();
  }
  w.end_array();
  w.field("systemDefaultNow", listing.system_default_now);
  w.field("keptByMeeting", listing.kept_by_meeting);
  w.end_object();
  return w.text();
}

// Points at a constant with static lifetime, so the span stays valid.
std::span<const Body> device_bodies() { return kBodies; }

}  // namespace dravo::commands
