/*
 * Turns a meeting's utterances into one summary and a checked list of action items by calling a
 * language model. run_over blocks its caller while body runs as a coroutine on a separate thread
 * with its own runtime. body first measures prompts in tokens and decides which calls to make,
 * publishes that route under route_mu_, and only then makes the calls one after another through
 * the Run helpers. A transcript that fits goes out in one summary call; a longer one is split by
 * chunk_bounds, noted part by part and reduced to one summary. Drafted action items pass through
 * validated before they reach the result.
 */
#include "core/meeting/notes/pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "core/base/log.h"
#include "core/base/runtime.h"
#include "core/base/saturating.h"
#include "core/base/thread.h"
#include "core/base/unicode.h"
#include "core/meeting_records/timeline.h"

namespace dravo::meeting::notes {
namespace {

constexpr std::string_view kTarget = "dravo_core::meeting::notes::summary";

// Replaces each line break with a space, so a CRLF becomes two spaces. A model's item could
// otherwise spread over several lines and blur the header and bullet layout that part_note_lines
// builds.
std::string one_line(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\r', ' ');
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

}  // namespace

// Splits lines into consecutive half-open ranges [start, end) that cover each line once, from an
// estimated share of total per line. Ten 9-byte lines with total 100 and maximum 60 are estimated
// at 10 each; two parts are needed, so the target is 50 and the split is 5 and 5, where plain
// filling would give 6 and 4.
std::vector<std::pair<size_t, size_t>> chunk_bounds(const std::vector<std::string>& lines, uint64_t total,
                                                    uint64_t maximum) {
  std::vector<std::pair<size_t, size_t>> parts;
  if (lines.empty()) return parts;
  uint64_t length = 0;
  // The extra 1 per line stands for its line break and also keeps length above zero for the
  // division below, even when all lines are empty.
  for (const auto& l : lines) length = saturating_add(length, uint64_t(l.size()) + 1);
  std::vector<uint64_t> estimates;
  estimates.reserve(lines.size());
  uint64_t sum_all = 0;
  for (const auto& l : lines) {
    // Division rounds down, so the floor of 1 keeps short lines from counting as free. The
    // estimates can therefore add up to a little more or less than total, which is why the part
    // count below uses their own sum.
    const uint64_t e = std::max<uint64_t>(saturating_mul(total, uint64_t(l.size()) + 1) / length, 1);
    estimates.push_back(e);
    sum_all = saturating_add(sum_all, e);
  }
  // A maximum of 0 would divide by zero here. The loop still compares against the real maximum, so
  // in that case each line ends up in its own part.
  const uint64_t per = std::max<uint64_t>(maximum, 1);
  const uint64_t count = std::max<uint64_t>(sum_all / per + (sum_all % per != 0), 1);
  const uint64_t target = sum_all / count + (sum_all % count != 0);
  uint64_t running = 0;
  size_t start = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The i > start test keeps a part from being empty: a single line estimated above maximum
    // still gets a part of its own, which then exceeds maximum.
    if (i > start && saturating_add(running, estimates[i]) > maximum) {
      parts.emplace_back(start, i);
      start = i;
      running = 0;
    }
    running = saturating_add(running, estimates[i]);
    // Closing at the target evens out the parts. The last line is left to the tail step after the
    // loop, which emits whatever range is still open.
    if (running >= target && i + 1 != lines.size()) {
      parts.emplace_back(start, i + 1);
      start = i + 1;
      running = 0;
    }
  }
  if (start < lines.size()) parts.emplace_back(start, lines.size());
  return parts;
}

// An empty list writes no header, so notes with neither points nor decisions give no lines at all.
std::vector<std::string> part_note_lines(const ChunkNotes& notes) {
  std::vector<std::string> out;
  auto section = [&](std::string_view header, const std::vector<std::string>& items) {
    if (items.empty()) return;
    out.emplace_back(header);
    for (const auto& item : items) out.push_back("- " + one_line(item));
  };
  section("Key points:", notes.key_points);
  section("Decisions:", notes.decisions);
  return out;
}

// Keeps a draft only if its text is not blank, at least one of its evidence numbers resolves in
// index, and it is not purely a repeat of a kept draft. Output follows draft order. All drafts are
// checked together up front, so a finding's line and other are positions in drafts, not in the
// output.
std::vector<NotesItem> validated(const std::vector<ActionDraft>& drafts, const GroundingIndex& index,
                                 const std::vector<GroundingCheck>& checks) {
  std::vector<Line> lines;
  lines.reserve(drafts.size());
  for (const auto& d : drafts) lines.push_back(Line::from(d));
  const std::vector<Finding> findings = validate(lines, index, checks);
  std::vector<bool> kept(drafts.size(), false);
  std::vector<NotesItem> out;
  for (size_t p = 0; p < drafts.size(); ++p) {
    const ActionDraft& d = drafts[p];
    if (unicode::trim_white_space(d.text).empty()) continue;
    if (std::none_of(d.evidence.begin(), d.evidence.end(), [&](uint32_t n) { return index.text(n).has_value(); }))
      continue;
    // A repeat counts only against a draft that was kept: a dropped draft cannot take
    // its grounded repeat down with it.
    std::vector<const Finding*> mine;
    // kept is filled in order, so a duplicate finding that names a later draft is ignored as well.
    // If drafts 0 and 1 repeat each other and 0 was kept, a finding on 1 naming 0 counts; a
    // finding on 0 naming 1 does not, as kept[1] is still false.
    for (const Finding& f : findings)
      if (f.line == p && !(f.check == CheckKind::DuplicateMerge && f.other && !kept[*f.other])) mine.push_back(&f);
    // A repeat that also has another kind of finding is not dropped; it stays and carries a flag.
    if (!mine.empty() &&
        std::all_of(mine.begin(), mine.end(), [](const Finding* f) { return f->check == CheckKind::DuplicateMerge; }))
      continue;
    kept[p] = true;
    NotesItem item{d.text, d.said_by, d.assignee, d.evidence, d.due, std::nullopt};
    // Only the first remaining finding becomes the flag, in the order validate returned them.
    if (!mine.empty()) item.flag = fmt::format("{}: {}", check_name(mine.front()->check), mine.front()->message);
    out.push_back(std::move(item));
  }
  return out;
}

// Runs the task made by make on a new thread with a one-worker runtime and waits for it. Failure
// to build the runtime comes back as an error value, while failure to start the thread and
// exceptions from the task are thrown to the caller, so callers have to expect both.
NotesResultOf<NotesResult> block_on_its_own_thread(std::function<rt::Task<NotesResultOf<NotesResult>>()> make) {
  auto started = spawn_thread("dravo-notes-pass", [make = std::move(make)]() -> NotesResultOf<NotesResult> {
    std::unique_ptr<rt::Runtime> loop;
    try {
      loop = std::make_unique<rt::Runtime>(rt::RuntimeOptions{"dravo-notes-pass", 1});
    } catch (const std::exception& e) {
      return Err(NotesFailure::runtime(fmt::format("the notes pass could not start: {}", e.what()), "not_started"));
    }
    auto handle = loop->spawn(make);
    auto outcome = handle.join();
    if (!outcome) {
      // The original exception is preferred over the join error, so its type survives both hops:
      // from the task to this thread, and from this thread to the caller.
      if (auto e = handle.state()->exception()) std::rethrow_exception(e);
      throw std::runtime_error(outcome.error().to_string());
    }
    return std::move(*outcome);
  });
  if (!started) throw std::runtime_error(fmt::format("the notes pass thread could not start: {}", started.error()));
  auto outcome = started->join();
  if (!outcome) {
    if (auto e = started->state()->exception()) std::rethrow_exception(e);
    throw std::runtime_error(outcome.error().to_string());
  }
  return std::move(*outcome);
}

NotesPass::NotesPass(std::unique_ptr<MeetingLlm> client, std::vector<GroundingCheck> checks)
    : client_(std::move(client)), checks_(std::move(checks)) {
  // The budget is the whole context window, prompt and reply together; Run::room takes the reply's
  // share off later. A local plan without an override falls back to the default budget.
  if (const auto* local = client_->local_route()) token_budget = local->plan.ctx_override.value_or(kDefaultTokenBudget);
  else token_budget = client_->remote_route()->context_tokens;
}

// Returns a copy taken under the lock, since body writes the route from the pass thread. It stays
// as it was until planning has finished.
std::optional<NotesRoute> NotesPass::route() const {
  std::lock_guard lock(route_mu_);
  return route_;
}

uint8_t NotesPass::backend() const { return client_->is_local() ? 0 : client_->remote_route()->kind; }

// A cancel is tested before the deadline, so a run that is both cancelled and late reports the
// cancel. A null flag means the run has no cancel to check.
Status<NotesFailure> NotesPass::check_passed(std::chrono::steady_clock::time_point deadline,
                                             const CancelFlag& cancel) const {
  if (cancel && cancel->load(std::memory_order_acquire)) return Err(NotesFailure::cancelled());
  if (clock() >= deadline)
    return Err(NotesFailure::budget_exhausted(std::chrono::duration_cast<std::chrono::minutes>(kPassBudget).count()));
  return {};
}

NotesResultOf<NotesResult> NotesPass::run_over(const std::vector<Utterance>& utterances,
                                               const std::vector<SpeakerAssignment>& speakers, CancelFlag cancel) {
  // Capturing the arguments by reference holds because the call does not return until the pass
  // thread has been joined.
  return block_on_its_own_thread(
      [this, &utterances, &speakers, cancel]() { return body(utterances, speakers, cancel); });
}

// The state of one run: the deadline, the call counter and the helpers every step uses.
struct NotesPass::Run {
  NotesPass& pass;
  CancelFlag cancel;
  std::chrono::steady_clock::time_point deadline;
  // Counts calls started or given up on, not calls that succeeded, so that it can still reach
  // total after a failure.
  uint32_t done = 0;
  uint32_t total = 0;

  // Has to precede each model call. Progress is reported before the count goes up, so the first
  // call reports 0 of total. Token counts made while planning do not pass through here and do not
  // move the progress.
  Status<NotesFailure> before_call() {
    if (auto passed = pass.check_passed(deadline, cancel); !passed) return passed;
    pass.progress(done, total);
    done = saturating_add(done, 1u);
    return {};
  }

  // A remote call races a 100 ms ticker that abandons it on a cancel or at the
  // deadline; dropping it aborts its transfer. A local call is stopped by the runner
  // stopping the server.
  template <typename T>
  rt::Task<NotesResultOf<T>> guarded(rt::Task<NotesResultOf<T>> call) {
    if (pass.client_->is_local()) {
      auto direct = std::move(call);
      co_return co_await std::move(direct);
    }
    auto handle = rt::spawn(std::move(call));
    for (;;) {
      auto waiting = handle.wait();
      // The timeout ends only this wait; the spawned call keeps running, and the next round waits
      // on the same handle.
      auto waited = co_await rt::timeout(kRemoteTick, std::move(waiting));
      if (waited) {
        auto& outcome = *waited;
        if (!outcome) {
          if (auto e = handle.state()->exception()) std::rethrow_exception(e);
          throw std::runtime_error(outcome.error().to_string());
        }
        co_return std::move(*outcome);
      }
      if (auto passed = pass.check_passed(deadline, cancel); !passed) {
        // After the abort the task is awaited to its end, so it is no longer running when the
        // error is returned. Its outcome is discarded in favour of the reason for stopping.
        handle.abort();
        auto ending = handle.wait();
        (void)co_await std::move(ending);
        co_return Err(passed.error());
      }
    }
  }

  rt::Task<NotesResultOf<bool>> fits(MeetingPromptVersion version, const MeetingPromptInput& input) {
    auto counting = pass.client_->count_tokens(version, input);
    auto count = co_await std::move(counting);
    if (!count) co_return Err(count.error());
    co_return uint64_t(*count) <= room(version);
  }

  // Saturating subtraction leaves 0 when the reply cap and margin exceed the budget; wrapping
  // would yield a huge room and let any prompt fit.
  uint64_t room(MeetingPromptVersion version) const {
    return saturating_sub(saturating_sub(pass.token_budget, llm::reply_cap(version)), kReplyRoomMargin);
  }

  // The parts of `lines` under `version`, measuring only two prompts.
  rt::Task<NotesResultOf<std::vector<std::vector<std::string>>>> plan_parts(MeetingPromptVersion version,
                                                                            MeetingPromptInput base,
                                                                            const std::vector<std::string>& lines) {
    auto counting_empty = pass.client_->count_tokens(version, base);
    auto overhead = co_await std::move(counting_empty);
    if (!overhead) co_return Err(overhead.error());
    base.lines = lines;
    auto counting_full = pass.client_->count_tokens(version, base);
    auto full = co_await std::move(counting_full);
    if (!full) co_return Err(full.error());
    // The difference between the two counts is the cost of the lines alone. Each part repeats the
    // overhead, so it comes off the room too. With an overhead of 500, a full count of 10500 and a
    // room of 3000, total is 10000 and maximum 2500. The finished parts are not measured again.
    const uint64_t total = saturating_sub(*full, *overhead);
    const uint64_t maximum = saturating_sub(room(version), *overhead);
    std::vector<std::vector<std::string>> parts;
    for (auto [start, end] : chunk_bounds(lines, total, maximum))
      parts.emplace_back(lines.begin() + static_cast<long>(start), lines.begin() + static_cast<long>(end));
    co_return parts;
  }
};

namespace {

// Logs the failure's code and which part failed, for failures that the pass survives.
void unusable(MeetingPromptVersion version, size_t part, size_t parts, const NotesFailure& f) {
  log::warn(kTarget, "a notes call answered nothing usable",
            {{"version", llm::name(version)}, {"part", part}, {"parts", parts}, {"reason", f.code()}});
}

}  // namespace

rt::Task<NotesResultOf<NotesResult>> NotesPass::body(const std::vector<Utterance>& utterances,
                                                     const std::vector<SpeakerAssignment>& speakers,
                                                     CancelFlag cancel) {
  client_->watch_cancel(cancel);
  Run run{*this, cancel, clock() + kPassBudget};
  if (auto passed = check_passed(run.deadline, cancel); !passed) co_return Err(passed.error());

  // turns refers into index, and validated later resolves evidence numbers against the same index,
  // so it has to live for the whole run.
  const TurnIndex index(utterances, speakers);
  const std::vector<Turn>& turns = index.turns();
  MeetingPromptInput base;
  base.meeting_context = meeting_context;
  base.calendar_invite = calendar_invite;
  base.user_name = owner_label();

  // Plan the summary.
  NotesRoute route;
  const std::vector<std::string> plain = render_turns(turns, false);
  std::vector<std::vector<std::string>> summary_parts;
  {
    MeetingPromptInput whole = base;
    whole.lines = plain;
    auto fitting = run.fits(MeetingPromptVersion::SummaryV4, whole);
    auto fit = co_await std::move(fitting);
    if (!fit) co_return Err(fit.error());
    // When the whole transcript fits, summary_parts stays empty, and that emptiness is what later
    // selects the single summary call.
    if (!*fit) {
      auto planning = run.plan_parts(MeetingPromptVersion::ChunkV3, base, plain);
      auto planned = co_await std::move(planning);
      if (!planned) co_return Err(planned.error());
      summary_parts = std::move(*planned);
      route.summary = {SummaryRoute::Kind::Parts, summary_parts.size()};
    }
  }

  // Plan the action items.
  std::vector<std::vector<std::string>> action_calls;
  // With no action calls planned, the result's item list comes back empty; the Kept route tells
  // the caller why.
  if (keep_items) {
    route.actions = {ActionsRoute::Kind::Kept, 0};
  } else {
    MeetingPromptInput all = base;
    all.lines = render_turns(turns, true);
    auto fitting = run.fits(MeetingPromptVersion::ActionsV4, all);
    auto fit = co_await std::move(fitting);
    if (!fit) co_return Err(fit.error());
    if (*fit) {
      route.actions = {ActionsRoute::Kind::Whole, 0};
      action_calls.push_back(std::move(all.lines));
    } else {
      std::vector<std::string> filtered = render_turns(commitment_turns(turns), true);
      route.actions = {ActionsRoute::Kind::Filtered, 0};
      // If no turn passes the filter, no action call is made and the list is empty without
      // items_failed being set.
      if (!filtered.empty()) {
        MeetingPromptInput some = base;
        some.lines = filtered;
        auto fitting_some = run.fits(MeetingPromptVersion::ActionsV4, some);
        auto fit_some = co_await std::move(fitting_some);
        if (!fit_some) co_return Err(fit_some.error());
        if (*fit_some) {
          action_calls.push_back(std::move(filtered));
        } else {
          auto planning = run.plan_parts(MeetingPromptVersion::ActionsV4, base, filtered);
          auto planned = co_await std::move(planning);
          if (!planned) co_return Err(planned.error());
          action_calls = std::move(*planned);
          route.actions = {ActionsRoute::Kind::FilteredParts, action_calls.size()};
        }
      }
    }
  }
  {
    // Published before the first model call, so route() can already answer while the calls run.
    std::lock_guard lock(route_mu_);
    route_ = route;
  }
  // A split summary costs one call per part plus the reduce call: 3 parts and 1 action call make a
  // total of 5.
  const uint64_t summary_calls = summary_parts.empty() ? 1 : uint64_t(summary_parts.size()) + 1;
  run.total = saturating_cast<uint32_t>(saturating_add(summary_calls, action_calls.size()));

  NotesResult result;
  // The model id is taken from the summary's answer only, so it stays unset when no summary was
  // written, even if action calls succeeded.
  auto take_summary = [&](NotesAnswer<Summary>&& answer) {
    result.summary = std::move(answer.value);
    result.summary_version = std::string(llm::name(MeetingPromptVersion::SummaryV4));
    result.model_id = std::move(answer.model);
  };

  if (summary_parts.empty()) {
    if (auto ok = run.before_call(); !ok) co_return Err(ok.error());
    MeetingPromptInput whole = base;
    whole.lines = plain;
    auto calling = run.guarded(client_->summary(std::move(whole)));
    auto answer = co_await std::move(calling);
    // A Runtime failure ends the pass. Other failures are logged and leave the summary unset, and
    // the action items are still attempted.
    if (answer) take_summary(std::move(*answer));
    else if (answer.error().kind() == NotesFailure::Kind::Runtime) co_return Err(answer.error());
    else unusable(MeetingPromptVersion::SummaryV4, 1, 1, answer.error());
  } else {
    const size_t n = summary_parts.size();
    std::vector<std::string> notes;
    bool complete = true;
    for (size_t i = 0; i < n; ++i) {
      if (auto ok = run.before_call(); !ok) co_return Err(ok.error());
      MeetingPromptInput part = base;
      part.lines = std::move(summary_parts[i]);
      auto calling = run.guarded(client_->chunk_notes(std::move(part)));
      auto answer = co_await std::move(calling);
      if (!answer) {
        if (answer.error().kind() == NotesFailure::Kind::Runtime) co_return Err(answer.error());
        unusable(MeetingPromptVersion::ChunkV3, i + 1, n, answer.error());
        // The failed call is already counted, so n - i adds the parts not tried plus the reduce
        // call. With n = 4 and a failure at i = 1, done is 2 and becomes 5, the four parts and the
        // reduce. One missing part gives up the summary, since a reduce over the rest would
        // silently leave out a stretch of the meeting.
        run.done = saturating_cast<uint32_t>(saturating_add(uint64_t{run.done}, n - i));
        complete = false;
        break;
      }
      notes.push_back(fmt::format("Part {}:", i + 1));
      for (auto& line : part_note_lines(answer->value)) notes.push_back(std::move(line));
    }
    if (complete) {
      MeetingPromptInput reduce = base;
      reduce.part_notes = std::move(notes);
      auto fitting = run.fits(MeetingPromptVersion::SummaryV4, reduce);
      auto fit = co_await std::move(fitting);
      if (!fit) co_return Err(fit.error());
      if (!*fit) {
        log::warn(kTarget, "the parts' notes do not fit one reduce call; the pass writes no summary", {{"parts", n}});
        // Counts the skipped reduce call as done, so progress still adds up to total.
        run.done = saturating_add(run.done, 1u);
      } else {
        if (auto ok = run.before_call(); !ok) co_return Err(ok.error());
        auto calling = run.guarded(client_->summary(std::move(reduce)));
        auto answer = co_await std::move(calling);
        if (answer) take_summary(std::move(*answer));
        else if (answer.error().kind() == NotesFailure::Kind::Runtime) co_return Err(answer.error());
        else unusable(MeetingPromptVersion::SummaryV4, 1, 1, answer.error());
      }
    }
  }

  std::vector<ActionDraft> drafts;
  for (size_t i = 0; i < action_calls.size(); ++i) {
    if (auto ok = run.before_call(); !ok) co_return Err(ok.error());
    MeetingPromptInput material = base;
    material.lines = std::move(action_calls[i]);
    auto calling = run.guarded(action_items(*client_, std::move(material)));
    auto items = co_await std::move(calling);
    if (!items) {
      if (items.error().kind() == NotesFailure::Kind::Runtime) co_return Err(items.error());
      // One failed call does not discard drafts from the others; items_failed marks the list as
      // possibly incomplete.
      unusable(MeetingPromptVersion::ActionsV4, i + 1, action_calls.size(), items.error());
      result.items_failed = true;
      continue;
    }
    for (auto& d : *items) drafts.push_back(std::move(d));
  }

  // Drafts of all calls are checked together, so repeats across parts can be found. The cap comes
  // after the checks so that dropped drafts take no places, and it keeps the earliest items.
  result.items = validated(drafts, index, checks_);
  if (result.items.size() > kItemsKept) result.items.resize(kItemsKept);
  co_return result;
}

}  // namespace dravo::meeting::notes
