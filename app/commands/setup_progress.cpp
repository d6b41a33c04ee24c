// The setup progress commands: moving through the setup screens (deciding once whether
// the model-download screen can be skipped), reopening setup at the practice dictation,
// noting that the practice words arrived, and the facts setup shows about this computer.
#include "app/commands/setup_progress.h"

#include <array>
#include <chrono>

#include "app/base/neighbours.h"
#include "app/commands/bodies.h"
#include "app/hotkey/hotkey_state.h"
#include "app/lifecycle/setup_facts.h"
#include "app/state/app_state.h"
#include "asr/included_downloads.h"
#include "core/base/unicode.h"
#include "core/config/config_json.h"
#include "core/pipeline_runner/reports/signals.h"

namespace dravo::commands {
namespace {

namespace pr = pipeline_runner;
using config::SetupStep;

constexpr std::string_view kSetupFinished = "Setup has already finished.";
constexpr auto kNameWait = std::chrono::seconds(2);

std::string progress_json(const config::SetupProgress& p) {
  json::Writer w;
  w.begin_object();
  w.field("step", p.step);
  w.field("modelsSkipped", p.models_skipped);
  w.field("tryCounted", p.try_counted);
  w.end_object();
  return w.text();
}

void record_usage(Context& ctx, const pr::UsageSignal& signal) {
  auto push_to_talk = ctx.state<app::hotkey::HotkeyState>();
  (void)app::hotkey::record_usage_signal(push_to_talk.get(), signal);
}

// The included-model rows, or none without a download state.
std::optional<asr::included::Rows> included_rows(Context& ctx) {
  auto runner = ctx.state<IncludedDownloadsRunner>();
  if (!runner || !runner->state) return std::nullopt;
  return runner->state->snapshot();
}

// Works in two stages: the skip is decided here from a first look at the settings, then a blocking
// job rereads them under the write gate and saves. The usage signal waits for the save, so a
// failed commit records nothing.
rt::Task<Outcome> set_setup_progress(Context& ctx) {
  auto state = ctx.state<app::AppState>();
  const SetupStep requested = ctx.args.get<SetupStep>("step");
  const std::optional<config::SetupProgress> stored = state->config().setup_step;
  if (!stored) co_return reject_with(kSetupFinished);

  std::optional<bool> decided;
  // The skip is decided only on the way from the two opening screens to Models or beyond, which
  // relies on the order of the SetupStep values. Going from Keys back to DictationAndMeetings
  // leaves it undecided; going on from there to HowToUse decides it.
  const bool early = stored->step == SetupStep::Welcome || stored->step == SetupStep::DictationAndMeetings;
  if (!stored->models_skipped && early && requested >= SetupStep::Models)
    decided = models_screen_skipped(included_rows(ctx));

  auto save = run_blocking(ctx.runtime, [state, requested, decided]() -> Outcome {
    auto guard = state->config_for_write();
    if (!guard) return reject_with(guard.error());
    config::AppConfig copy = guard->current();
    // Setup may have finished between the first look and the gate, so the check is repeated on the
    // current settings.
    if (!copy.setup_step) return reject_with(kSetupFinished);
    config::SetupProgress next = *copy.setup_step;
    // The first decision stands: a stored false is kept even if the models have become ready
    // since.
    if (!next.models_skipped) next.models_skipped = decided;
    next.try_counted = next.try_counted || requested == SetupStep::HowToUse;
    // Only a request for Models is redirected. With the skip at true, Models becomes Keys while
    // TryIt stays TryIt; an undecided or false skip leaves Models in place.
    next.step = requested == SetupStep::Models && next.models_skipped == true ? SetupStep::Keys : requested;
    // Tests whether the old record held a decision at all, not its value, and so has to run before
    // copy.setup_step is overwritten.
    const bool newly_skipped = !copy.setup_step->models_skipped && next.models_skipped == true;
    copy.setup_step = next;
    if (auto saved = guard->commit(std::move(copy)); !saved) return reject_with(saved.error());
    // The leading byte says whether this call decided the skip.
    return std::string(newly_skipped ? "1" : "0") + progress_json(next);
  });
  Outcome saved = co_await std::move(save);
  if (!saved) co_return saved;
  if (saved->front() == '1')
    record_usage(ctx, pr::UsageSignal::setup(pr::SetupSignal::step(SetupStep::Models, pr::SetupStepEvent::Skipped)));
  // The flag byte is only for this coroutine, so it is cut off and the caller gets plain JSON.
  co_return saved->substr(1);
}

rt::Task<Outcome> open_setup_at_try(Context& ctx) {
  record_usage(ctx, pr::UsageSignal::feature(pr::UsageFeature::TryFromHome));
  auto state = ctx.state<app::AppState>();
  auto save = run_blocking(ctx.runtime, [state]() -> Outcome {
    auto done = state->update_config([](config::AppConfig& c) {
      // Replaces the whole record, so this works when setup has finished and setup_step is empty,
      // and it also forgets an earlier skip decision and tryCounted.
      c.setup_step = config::SetupProgress{SetupStep::TryIt, std::nullopt, false};
    });
    if (!done) return reject_with(done.error());
    return reply_null();
  });
  co_return co_await std::move(save);
}

rt::Task<Outcome> note_practice_arrival(Context& ctx) {
  auto state = ctx.state<app::AppState>();
  auto clear = run_blocking(ctx.runtime, [state]() -> Outcome {
    if (auto done = state->clear_first_dictation_pending(); !done) return reject_with(done.error());
    return reply_null();
  });
  co_return co_await std::move(clear);
}

rt::Task<Outcome> setup_facts(Context& ctx) {
  // Both jobs are started before either is awaited, so they can run side by side and a slow name
  // lookup does not delay the start of the other.
  auto facts = ctx.runtime.spawn_blocking([] {
    return std::pair{app::lifecycle::globe_key(), app::lifecycle::this_copy_runs_from_a_temporary_place()};
  });
  auto name = ctx.runtime.spawn_blocking([] { return app::lifecycle::full_user_name(); });
  std::optional<std::string> first;
  {
    auto bounded = rt::timeout(kNameWait, name.wait());
    auto got = co_await std::move(bounded);
    // The first test covers a wait that brought no result, for instance after two seconds, the
    // second an account without a name; both leave firstName null.
    if (got && *got) first = first_name(**got);
  }
  app::lifecycle::GlobeKey globe = app::lifecycle::GlobeKey::Unknown;
  bool temporary = false;
  {
    auto wait = facts.wait();
    auto got = co_await std::move(wait);
    if (got) std::tie(globe, temporary) = *got;
  }
  json::Writer w;
  w.begin_object();
  w.field("firstName", first);
  w.field("globeKey", app::lifecycle::globe_key_name(globe));
  w.field("temporaryLocation", temporary);
  w.end_object();
  co_return w.text();
}

constexpr StateParam kAppState[] = {state_param<app::AppState>("state")};

constexpr std::array<Body, 4> kBodies{{
    {"set_setup_progress", nullptr, &set_setup_progress, kAppState},
    {"open_setup_at_try", nullptr, &open_setup_at_try, kAppState},
    {"note_practice_arrival", nullptr, &note_practice_arrival, kAppState},
    {"setup_facts", nullptr, &setup_facts, {}},
}};

}  // namespace

bool models_screen_skipped(const std::optional<asr::included::Rows>& rows) {
  using asr::included::FetchKind;
  if (!rows || rows->empty()) return false;
  bool any_ready = false;
  for (const auto& row : *rows) {
    // Ready beside Unavailable gives true, Unavailable alone gives false, and one row in another
    // state ends the search with false.
    if (row.fetch.kind == FetchKind::Ready) any_ready = true;
    else if (row.fetch.kind != FetchKind::Unavailable) return false;
  }
  return any_ready;
}

std::optional<std::string> first_name(std::string_view full_name) {
  if (auto comma = full_name.find(','); comma != std::string_view::npos) full_name = full_name.substr(comma + 1);
  size_t start = std::string_view::npos, end = full_name.size();
  // Moves by whole characters, so a multi-byte space such as U+2003 is recognised. For "Rivers,
  // Sam Lee" the text after the comma is " Sam Lee": start becomes 1 and end 4, giving "Sam".
  // Bytes that do not decode count as part of the word.
  for (size_t i = 0; i < full_name.size();) {
    const unicode::Scalar c = unicode::decode_at(full_name, i);
    const size_t len = c.length;
    const bool space = c.valid && unicode::is_white_space(c.value);
    if (start == std::string_view::npos && !space) start = i;
    else if (start != std::string_view::npos && space) {
      end = i;
      break;
    }
    i += len;
  }
  if (start == std::string_view::npos) return std::nullopt;
  return config::stored_user_name(full_name.substr(start, end - start));
}

std::span<const Body> setup_progress_bodies() { return kBodies; }

}  // namespace dravo::commands
