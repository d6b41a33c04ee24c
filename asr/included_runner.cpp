// One pass of the included-model runner: plan, rows, former models, promotion of
// the dictation model and the fetch loop with progress, space checks and backoff.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "asr/included_downloads.h"
#include "asr/models.h"
#include "core/base/log.h"

namespace dravo::asr::included {

namespace {

constexpr std::string_view kLog = "dravo_app::included_models";
// Outcome byte of a usage signal, sent third in {3, 3, outcome, tier}; the tests fix these
// numbers.
constexpr uint8_t kFetched = 0, kFetchedAfterFailure = 1, kFailed = 2, kUnavailable = 3, kNoSpace = 4;

uint64_t size_of(const model_roles::ModelRef& m) {
  return m.is_recognition() ? m.row()->download_bytes : m.local_model()->size_bytes;
}

const model_roles::RoleSelection* first_entry(std::span<const model_roles::RoleSelection> plan, ModelRole role) {
  auto it = std::find_if(plan.begin(), plan.end(), [&](const auto& s) { return s.role == role; });
  return it == plan.end() ? nullptr : &*it;
}

// attempts already counts the failure being scheduled, so 1 gives 60 s, 2 gives 300 s and 3 or
// more 900 s.
std::chrono::seconds backoff(uint32_t attempts) {
  if (attempts <= 1) return std::chrono::seconds(60);
  if (attempts == 2) return std::chrono::seconds(300);
  return std::chrono::seconds(900);
}

// Seconds left at the current rate; none before the first second or the first byte.
std::optional<uint32_t> remaining_seconds(double elapsed, bool known, uint64_t so_far, uint64_t total) {
  // Ruling out so_far above total keeps the unsigned subtraction from wrapping, and ruling out 0
  // avoids a division by zero. 3 s for 1500 of 2000 bytes gives 3 x 500 / 1500, cut to 1 s.
  if (!known || so_far > total || so_far == 0 || elapsed < 1.0) return std::nullopt;
  double left = elapsed * static_cast<double>(total - so_far) / static_cast<double>(so_far);
  return static_cast<uint32_t>(std::min(left, 4294967295.0));
}

}  // namespace

// Settings, profile and plan are read once and hold for the whole pass, even after promote changes
// the setting. Without settings the plan is empty: an empty row list is published and nothing is
// fetched.
void Runner::pass(Trigger trigger) {
  Pass p;
  p.settings = env_.settings();
  p.profile = env_.profile();
  if (p.settings) p.plan = model_roles::plan(p.settings->roles, p.profile);

  auto unwanted = [&](const auto& entry) {
    return std::none_of(p.plan.begin(), p.plan.end(),
                        [&](const auto& s) { return s.wanted && s.wanted->id() == entry.first; });
  };
  // A model that has left the plan loses its failure count, so it starts with the short delay if
  // it comes back.
  std::erase_if(failures_, unwanted);
  std::erase_if(space_, unwanted);

  if (trigger == Trigger::Requested) {
    p.retry_all = true;
  } else if (trigger == Trigger::Timer && !failures_.empty()) {
    bool online = env_.network_online();
    // Looks at offline_ before the next line overwrites it: only the step from offline to online
    // clears the delays, not every pass while online.
    p.retry_all = online && offline_;
    offline_ = !online;
  }

  rows_.clear();
  for (size_t i = 0; i < p.plan.size(); ++i) rows_.push_back(row_for(p, i));
  publish();

  // Runs before any fetch, so a former model whose replacement arrives in this very pass stays
  // until the next first start.
  if (trigger == Trigger::FirstStart) remove_former(p);
  promote(p);
  fetch_all(p);

  if (p.settings && p.settings->setup_in_progress)
    for (const auto& sel : p.plan)
      if (!sel.wanted) signal_once(tier_of(sel.role), kUnavailable);
}

bool Runner::present(const model_roles::ModelRef& model) {
  return model.is_recognition() ? is_cached(model.id()) : env_.local_present(*model.local_model());
}

IncludedRow planned_row(std::span<const model_roles::RoleSelection> plan, size_t index,
                        const std::function<bool(const model_roles::ModelRef&)>& present) {
  const auto& sel = plan[index];
  IncludedRow r;
  r.role = sel.role;
  if (!sel.wanted) {
    r.fetch = FetchState::unavailable(sel.reason);
    return r;
  }
  const auto& m = *sel.wanted;
  r.bytes = size_of(m);
  r.model_id = m.id();
  r.label = model_roles::label(sel.role, m);
  if (present(m)) r.fetch = FetchState::ready();
  r.replacing = sel.in_use && sel.in_use->id() != m.id();
  // Points at the first earlier role with the same model: with one speech model for two roles,
  // meeting speech mirrors dictation and dictation mirrors none.
  for (size_t j = 0; j < index; ++j) {
    if (plan[j].wanted && plan[j].wanted->id() == m.id()) {
      r.mirrors = plan[j].role;
      break;
    }
  }
  return r;
}

IncludedRow Runner::row_for(const Pass& p, size_t index) {
  IncludedRow r = planned_row(p.plan, index, [this](const model_roles::ModelRef& m) { return present(m); });
  if (!r.model_id || r.fetch.kind == FetchKind::Ready) return r;
  // A known shortage wins over a remembered failure. When retry_all is set, failed rows start the
  // pass as waiting, since they are about to be tried again.
  if (auto s = space_.find(*r.model_id); s != space_.end()) {
    r.fetch = FetchState::needs_space(*r.bytes > s->second ? *r.bytes - s->second : 0, s->second);
  } else if (auto f = failures_.find(*r.model_id); f != failures_.end() && !p.retry_all) {
    r.fetch = FetchState::failed(f->second.error);
  }
  return r;
}

void Runner::remove_former(const Pass& p) {
  for (const auto& [role, former] : model_roles::former_models(env_.catalogue())) {
    const auto* entry = first_entry(p.plan, role);
    if (!entry || !entry->wanted) continue;
    // A former model goes only when the wanted one is present, so that its removal does not leave
    // the role without a model on disk.
    if (!present(*entry->wanted) || !present(former) || !p.settings ||
        model_roles::keeps(former, p.settings->roles, p.profile))
      continue;
    Status<std::string> removed;
    if (former.is_recognition()) {
      if (auto s = uninstall_model(*former.row()); !s) removed = Err(s.error().to_string());
    } else {
      removed = env_.uninstall_local(*former.local_model());
    }
    if (removed) {
      log::info(kLog, "former model removed", {{"role", model_roles::to_string(role)}, {"model_id", former.id()}});
    } else {
      log::warn(kLog, "former model removal failed; retried at the next launch",
                {{"role", model_roles::to_string(role)}, {"model_id", former.id()}, {"error", removed.error()}});
    }
  }
}

void Runner::promote(const Pass& p) {
  const auto* entry = first_entry(p.plan, ModelRole::Dictation);
  if (!entry || !entry->wanted) return;
  const std::string& id = entry->wanted->id();
  // in_use is as of the start of the pass, so a later call in the same pass can reach env_.promote
  // again after a switch; its false result then ends the method below.
  if ((entry->in_use && entry->in_use->id() == id) || !present(*entry->wanted)) return;
  auto saved = env_.promote(id, p.profile);
  if (!saved) {
    log::warn(kLog, "the dictation model could not be switched", {{"error", saved.error()}});
    return;
  }
  if (!*saved) return;
  log::info(kLog, "dictation model switched", {{"model_id", id}});
  env_.settings_changed();
  for (auto& r : rows_)
    if (r.role == ModelRole::Dictation) r.replacing = false;
  publish();
}

void Runner::fetch_all(const Pass& p) {
  std::set<std::string> handled;
  for (const auto& sel : p.plan) {
    if (!sel.wanted) continue;
    const auto& m = *sel.wanted;
    // handled stops a second role from trying the same model again in this pass after a failure or
    // a shortage, when present is still false.
    if (handled.count(m.id()) || present(m)) continue;
    handled.insert(m.id());
    auto f = failures_.find(m.id());
    if (f != failures_.end() && !p.retry_all && env_.now() < f->second.retry_at) continue;
    // After a stop no download starts: the caches are about to be deleted.
    if (state_.stopped()) return;
    fetch_one(p, m);
  }
}

void Runner::fetch_one(const Pass& p, const model_roles::ModelRef& m) {
  const std::string& id = m.id();
  const uint64_t size = size_of(m);
  const auto tiers = tiers_wanting(p.plan, id);
  // Unknown free space does not hold up the download; exactly enough is enough.
  if (auto free = env_.free_disk_bytes(); free && *free < size) {
    space_[id] = *free;
    set_fetch(rows_, id, FetchState::needs_space(size - *free, *free));
    publish();
    for (uint8_t tier : tiers) signal_once(tier, kNoSpace);
    return;
  }
  space_.erase(id);
  set_fetch(rows_, id, FetchState::fetching(std::nullopt, std::nullopt));
  publish();

  const SteadyTime start = env_.now();
  bool last_known = false;
  uint8_t last_percent = 0;
  auto progress = [&](uint64_t so_far, bool total_known, uint64_t total) {
    const bool known = total_known && total != 0;
    uint8_t percent = 0;
    if (known) {
      // Multiplying could overflow for huge counts, so the product is held at the maximum; the cap
      // at 100 keeps the result within uint8_t when more than total arrives.
      uint64_t scaled =
          so_far > std::numeric_limits<uint64_t>::max() / 100 ? std::numeric_limits<uint64_t>::max() : so_far * 100;
      percent = static_cast<uint8_t>(std::min<uint64_t>(scaled / total, 100));
    }
    // Publishes just when the percent changes or the total becomes known or unknown. last_known
    // starts false to match the unknown percent published above.
    if (known ? (last_known && last_percent == percent) : !last_known) return;
    last_known = known;
    last_percent = percent;
    double elapsed = std::max(0.0, std::chrono::duration<double>(env_.now() - start).count());
    set_fetch(rows_, id,
              FetchState::fetching(known ? std::optional<uint8_t>(percent) : std::nullopt,
                                   remaining_seconds(elapsed, known, so_far, total)));
    publish();
  };

  auto done = download(m, progress);
  if (done) {
    const bool failed_before = failures_.erase(id) > 0;
    set_fetch(rows_, id, FetchState::ready());
    publish();
    for (uint8_t tier : tiers) {
      if (failed_before) {
        // Normally sent at the time of the failure; this catches up if it could not be recorded
        // then, so the failure precedes the recovery.
        signal_once(tier, kFailed);
        signal(tier, kFetchedAfterFailure);
      } else {
        signal(tier, kFetched);
      }
    }
    promote(p);
    return;
  }
  // Must come before the failure is stored, or a stop would add a delay and a failure signal.
  if (state_.stopped()) {
    // Cancelled by a stop: the runner ends, and its guard marks the rows unfinished.
    log::info(kLog, "included model download stopped", {{"model_id", id}, {"error", done.error()}});
    return;
  }
  auto& failure = failures_[id];
  failure.attempts += 1;
  failure.error = done.error();
  failure.retry_at = env_.now() + backoff(failure.attempts);
  set_fetch(rows_, id, FetchState::failed(done.error()));
  publish();
  // Logged once the row says so: whoever reads the line finds the row failed.
  log::warn(kLog, "included model download failed", {{"model_id", id}, {"error", done.error()}});
  for (uint8_t tier : tiers) signal_once(tier, kFailed);
}

Status<std::string> Runner::download(const model_roles::ModelRef& m, const ProgressFn& progress) {
  const std::string& id = m.id();
  if (m.is_recognition()) {
    const AsrModelSpec* row = find_model(id);
    if (!row)
      return Err(
          AsrError(AsrError::Kind::ModelNotFound, fmt::format("\"{}\" is not a known model id", id)).to_string());
    // The stop flag is handed to recognition downloads only; a local download gets none, so a stop
    // has to wait for it to end.
    if (auto s = download_asr_model_blocking(*row, progress, &state_.stop_flag()); !s) {
      return Err(s.error().to_string());
    }
    return {};
  }
  const LocalModel& local = *m.local_model();
  if (!local.enabled)
    return Err(LocalFailure{"model_missing", fmt::format("local model `{}` is not enabled", id)}.to_string());
  if (auto s = env_.download_local(local, progress); !s) return Err(s.error().to_string());
  log::info(kLog, "local model download completed", {{"model_id", id}});
  return {};
}

void Runner::signal(uint8_t tier, uint8_t outcome) { env_.record_usage_signal({3, 3, outcome, tier}); }

void Runner::signal_once(uint8_t tier, uint8_t outcome) {
  if (signals_sent_.count({tier, outcome})) return;
  // Remembered only once it is recorded, so a refused signal is tried again on the next occasion.
  if (env_.record_usage_signal({3, 3, outcome, tier})) signals_sent_.insert({tier, outcome});
}

void Runner::publish() {
  // The shared state is updated before the event goes out, so a listener that reads the snapshot
  // finds these rows or newer ones.
  state_.replace_rows(rows_);
  env_.emit_rows(rows_json(rows_));
}

}  // namespace dravo::asr::included
