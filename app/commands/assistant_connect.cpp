// The assistants page: `assistant_clients` (one row per assistant),
// `assistant_connect_plan` (what a confirmed action will change) and `assistant_connect`
// (the action, answered with the assistant's new row). The connectors do the work on
// the blocking pool, one command at a time.
#include <array>

#include "app/base/neighbours.h"
#include "app/commands/arg_records.h"
#include "app/commands/bodies.h"
#include "app/hotkey/hotkey_state.h"
#include "core/base/log.h"
#include "core/pipeline_runner/reports/signals.h"

namespace dravo::commands {
namespace {

namespace pr = pipeline_runner;

constexpr std::string_view kTarget = "dravo_app::assistant";

// The two sides are encoded differently. A success is JSON text already and passes through
// unchanged, while a failure is a plain sentence that `reject_with` still has to write as a JSON
// string.
Outcome answer(Result<std::string, std::string> r) {
  if (!r) return reject_with(r.error());
  return std::move(*r);
}

// Gives the result that counts when the action succeeded; the caller picks `Failed` itself when it
// did not. The switch has no default, so the last return is reached only by a value outside the
// five actions.
pr::ConnectResult result_of(AssistantAction action) {
  switch (action) {
    case AssistantAction::Connect: return pr::ConnectResult::Connected;
    case AssistantAction::Remove: return pr::ConnectResult::Removed;
    case AssistantAction::Repair: return pr::ConnectResult::Repaired;
    case AssistantAction::Reconnect: return pr::ConnectResult::Reconnected;
    case AssistantAction::Forget: return pr::ConnectResult::Forgotten;
  }
  return pr::ConnectResult::Failed;
}

// Looks the word up by the enumerator's number, so the table must keep the enumeration's order and
// length. A sixth action without a word here would read past the end.
std::string_view word_of(AssistantAction action) {
  static constexpr std::string_view kWords[] = {"connect", "remove", "repair", "reconnect", "forget"};
  return kWords[static_cast<size_t>(action)];
}

// `call` on the connectors, on the blocking pool.
template <typename F>
rt::Task<Outcome> on_connectors(Context& ctx, F call) {
  // Looked up on each call, so connectors registered later are found by the next one. Without them
  // the command answers before any work is queued.
  auto connectors = ctx.state<AssistantConnectors>();
  if (!connectors) co_return not_available(ctx.command);
  // The closure holds its own shared pointer and a copy of `call`, so the pool thread keeps the
  // connectors alive and does not touch `ctx`.
  auto work = run_blocking(ctx.runtime, [connectors, call]() -> Outcome { return answer(call(*connectors)); });
  co_return co_await std::move(work);
}

rt::Task<Outcome> assistant_clients(Context& ctx) {
  auto work = on_connectors(ctx, [](AssistantConnectors& c) { return c.clients(); });
  co_return co_await std::move(work);
}

rt::Task<Outcome> assistant_connect_plan(Context& ctx) {
  const auto client = ctx.args.get<config::AssistantClientId>("client");
  const auto action = ctx.args.get<AssistantAction>("action");
  auto work = on_connectors(ctx, [client, action](AssistantConnectors& c) { return c.plan(client, action); });
  co_return co_await std::move(work);
}

rt::Task<Outcome> assistant_connect(Context& ctx) {
  const auto client = ctx.args.get<config::AssistantClientId>("client");
  const auto action = ctx.args.get<AssistantAction>("action");
  auto work = on_connectors(ctx, [client, action](AssistantConnectors& c) { return c.connect(client, action); });
  // Awaited into a variable because the log line and the usage signal both depend on how the
  // action ended. The page gets its answer after both.
  Outcome out = co_await std::move(work);
  log::info(kTarget, "assistant connect",
            {{"client", config::word(client)}, {"action", word_of(action)}, {"outcome", out ? "done" : "failed"}});
  // The signal casts the client by number, so the two client enumerations must list the assistants
  // in the same order. A failed call counts as `Failed` whatever the action was: a refused
  // `Repair` is not counted as `Repaired`.
  auto push_to_talk = ctx.state<app::hotkey::HotkeyState>();
  (void)app::hotkey::record_usage_signal(push_to_talk.get(),
                                         pr::UsageSignal::connect(static_cast<pr::AssistantClient>(client),
                                                                  out ? result_of(action) : pr::ConnectResult::Failed));
  co_return out;
}

constexpr std::array<Body, 3> kBodies{{
    {"assistant_clients", nullptr, &assistant_clients},
    {"assistant_connect", nullptr, &assistant_connect},
    {"assistant_connect_plan", nullptr, &assistant_connect_plan},
}};

}  // namespace

std::span<const Body> assistant_connect_bodies() { return kBodies; }

}  // namespace dravo::commands
