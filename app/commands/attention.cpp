// `get_attention_items` (the list the home page and the tray show, published afresh)
// and `paste_check_facts` (what the "Check pasting" sheet shows).
#include <array>

#include "app/commands/attention.h"

#include "app/base/app_info.h"
#include "app/commands/bodies.h"
#include "app/hotkey/hotkey_state.h"
#include "app/lifecycle/attention_publisher.h"
#include "app/lifecycle/permissions.h"
#include "app/lifecycle/setup_facts.h"
#include "core/base/log.h"
#include "core/hotkey/x11/linux_x11_key_tap.h"
#include "core/pipeline_runner/delivery/x11/paste_check.h"
#include "core/pipeline_runner/reports/machine_facts.h"
#include "core/pipeline_runner/reports/signals.h"

namespace dravo::commands {
namespace {

namespace pr = pipeline_runner;

constexpr std::string_view kTarget = "dravo_app::paste_check";
// The most history entries that one paste check asks for.
constexpr size_t kRecentOutcomes = 10;

rt::Task<Outcome> get_attention_items(Context& ctx) {
  auto publisher = ctx.state<app::lifecycle::AttentionPublisher>();
  // Without the publisher no fact is read, so nothing needs the user.
  if (!publisher) co_return std::string("[]");
  // Publishing runs on the blocking pool, and the closure's copy of the shared pointer keeps the
  // publisher alive until it is done.
  auto build = run_blocking(ctx.runtime, [publisher]() -> Outcome {
    return app::lifecycle::attention_json(publisher->publish_now(false, 0));
  });
  co_return co_await std::move(build);
}

// Takes only the outcome from each history entry, in the order the history returns them. Missing
// push-to-talk, a missing history and a failed read all give an empty list, so the sheet still
// opens with its other facts. Only the failed read leaves a trace, as a warning in the log.
std::vector<pr::DictationOutcome> recent_outcomes(const std::shared_ptr<app::hotkey::HotkeyState>& push_to_talk) {
  std::vector<pr::DictationOutcome> out;
  if (!push_to_talk || !push_to_talk->history) return out;
  auto recent = push_to_talk->history->recent(kRecentOutcomes);
  if (!recent) {
    log::warn(kTarget, "paste check: could not read history", {{"err", recent.error().to_string()}});
    return out;
  }
  for (const auto& entry : *recent) out.push_back(entry.trace.outcome);
  return out;
}

rt::Task<Outcome> paste_check_facts(Context& ctx) {
  auto push_to_talk = ctx.state<app::hotkey::HotkeyState>();
  // An opening is counted here, before the facts are read, so it counts even if reading them goes
  // wrong. A call with `opened` false reads the same facts and leaves the count alone.
  if (ctx.args.get<bool>("opened"))
    (void)app::hotkey::record_usage_signal(push_to_talk.get(), pr::UsageSignal::feature(pr::UsageFeature::PasteCheck));
  auto checks = ctx.state<pr::PasteCheckState>();
  // The history read and the system queries run on the blocking pool. Both states are captured as
  // shared pointers, and either may be null, which the code inside handles.
  auto read = run_blocking(ctx.runtime, [push_to_talk, checks]() -> Outcome {
    const bool trusted = app::lifecycle::paste_keystroke_trusted();
    const bool temporary = app::lifecycle::this_copy_runs_from_a_temporary_place();
    // Without the paste-check state a default `LastFallback` is used, and the command still
    // answers.
    const pr::LastFallback last = checks ? checks->last() : pr::LastFallback{};
    return paste_check_json(pr::facts_from(app::AppInfo::current().version, pr::machine_facts().os_version,
                                           trusted ? pr::AccessibilityState::Allowed : pr::AccessibilityState::Off,
                                           temporary ? pr::TemporaryLocation::True : pr::TemporaryLocation::False, last,
                                           recent_outcomes(push_to_talk)));
  });
  co_return co_await std::move(read);
}

constexpr std::array<Body, 2> kBodies{{
    {"get_attention_items", nullptr, &get_attention_items, {}},
    {"paste_check_facts", nullptr, &paste_check_facts, {}},
}};

}  // namespace

// Writes the keys in the order of the calls below. The tests compare the whole text, so moving a
// field changes the expected result.
std::string paste_check_json(const pr::PasteCheckFacts& f) {
  json::Writer w;
  w.begin_object();
  w.field("appVersion", f.app_version);
  w.field("osVersion", f.os_version);
  // Three states become null, true or false. `paste_check_facts` passes only `Allowed` or `Off`,
  // so null appears only for facts built elsewhere.
  if (f.accessibility == pr::AccessibilityState::NotApplicable) w.key("accessibility").null();
  else w.field("accessibility", f.accessibility == pr::AccessibilityState::Allowed);
  if (f.temporary_location == pr::TemporaryLocation::NotApplicable) w.key("temporaryLocation").null();
  else w.field("temporaryLocation", f.temporary_location == pr::TemporaryLocation::True);
  // The cause decides both fields. A time can be held without a cause, as after a paste that
  // worked: {1234, no cause} is written as null and null, and 1234 is not shown.
  if (f.last_fallback.cause) {
    w.field("lastCause", pr::spelling(*f.last_fallback.cause));
    w.field("lastAtUnixMs", f.last_fallback.at_unix_ms);
  } else {
    w.key("lastCause").null();
    w.key("lastAtUnixMs").null();
  }
  w.key("recentOutcomes").begin_array();
  for (pr::DictationOutcome o : f.recent_outcomes) w.value(pr::spelling(o));
  w.end_array();
  w.field("details", f.details);
  w.end_object();
  return w.text();
}

std::span<const Body> attention_bodies() { return kBodies; }

}  // namespace dravo::commands
