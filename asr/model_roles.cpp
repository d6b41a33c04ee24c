/*
 * Decides which model serves each role, from the stored settings and what the machine's profile
 * offers. `resolve` is the core: it separates the model the settings ask for from the one in use,
 * and says whether the choice was automatic. `plan` runs it for every role, `promote_dictation`
 * uses it to bring the dictation model in use up to the wanted one, and `keeps` joins the plan
 * with the offered models to tell whether a model is still needed. Only `promote_dictation`
 * changes the settings.
 */
#include "asr/model_roles.h"

#include <algorithm>

namespace dravo::asr::model_roles {

namespace {

constexpr double kNotesMinimumGb = 8.0;

// The registry row a stored dictation id stands for, when that row is enabled.
const AsrModelSpec* dictation_row(const std::optional<std::string>& id) {
  if (!id) return nullptr;
  // Older ids share the standard row, so a stored "whisper-tiny" selects `kStandardModelId`.
  // Unknown ids and disabled rows give null, which `resolve` treats as no choice.
  static constexpr std::string_view kStandardIds[] = {kStandardModelId, "whisper-small", "whisper-tiny",
                                                      "parakeet-tdt-0.6b-v3-int8", "parakeet-tdt-0.6b-v3-int4"};
  const AsrModelSpec* row = nullptr;
  if (std::find(std::begin(kStandardIds), std::end(kStandardIds), *id) != std::end(kStandardIds))
    row = find_model(kStandardModelId);
  else if (*id == kInstantModelId) row = find_model(kInstantModelId);
  return row && row->enabled ? row : nullptr;
}

std::optional<ModelRef> instant() {
  const AsrModelSpec* row = find_model(kInstantModelId);
  if (!row) return std::nullopt;
  return ModelRef::recognition(*row);
}

bool notes_allowed(const LocalModelProfile& p) {
  // Unknown memory does not rule notes out: 7.9 GB is refused, while 8.0 GB or no figure passes.
  // True also guarantees that `p.notes` holds a model, which `offered` relies on.
  return !(p.memory_gb && *p.memory_gb < kNotesMinimumGb) && p.notes_available && p.notes;
}

}  // namespace

std::string_view to_string(ModelRole role) {
  switch (role) {
    case ModelRole::Dictation: return "dictation";
    case ModelRole::MeetingSpeech: return "meeting_speech";
    case ModelRole::Cleanup: return "cleanup";
    case ModelRole::MeetingNotes: return "meeting_notes";
  }
  return "dictation";
}

std::string_view to_string(Unavailable reason) {
  return reason == Unavailable::NotEnoughMemory ? "not_enough_memory" : "not_in_this_build";
}

std::optional<std::string> ModelRef::repository() const {
  if (row_ && row_->source.is_hub()) return row_->source.repo;
  return std::nullopt;
}

std::vector<LocalModel> LocalModelProfile::sizes() const {
  std::vector<LocalModel> out;
  if (small) out.push_back(*small);
  if (large) out.push_back(*large);
  return out;
}

RoleSelection resolve(ModelRole role, const RoleSettings& s, const LocalModelProfile& p) {
  RoleSelection sel;
  sel.role = role;
  switch (role) {
    case ModelRole::Dictation: {
      const AsrModelSpec* wanted = dictation_row(s.dictation_model);
      // Automatic also covers a stored id that no longer leads to an enabled row; the instant
      // model is then wanted.
      sel.automatic = wanted == nullptr;
      if (wanted) sel.wanted = ModelRef::recognition(*wanted);
      else sel.wanted = instant();
      // Dictation is the one role where the two can differ: `in_use` follows `asr_model` and stays
      // empty when that names no enabled row.
      if (const AsrModelSpec* used = dictation_row(s.asr_model)) sel.in_use = ModelRef::recognition(*used);
      break;
    }
    case ModelRole::MeetingSpeech: sel.wanted = sel.in_use = instant(); break;
    case ModelRole::Cleanup: {
      // Points at an optional inside `p`, and stays null when the stored size is absent from this
      // profile.
      const std::optional<LocalModel>* chosen = nullptr;
      if (s.local_cleanup_size == CleanupSize::Small && p.small) chosen = &p.small;
      if (s.local_cleanup_size == CleanupSize::Large && p.large) chosen = &p.large;
      if (chosen) {
        // With no large model there is nothing to choose between, so a stored Small still counts
        // as automatic.
        sel.automatic = s.local_cleanup_size == CleanupSize::Small && !p.large;
      } else {
        // The large model is the fallback only if it is both the default and present. If Large is
        // stored but only the small one exists, the small one is chosen and marked automatic. The
        // small slot may be empty too, which leaves the role without a model.
        chosen = p.large_is_default && p.large ? &p.large : &p.small;
        sel.automatic = !s.local_cleanup_size || !p.large;
      }
      if (*chosen) sel.wanted = sel.in_use = ModelRef::local(**chosen);
      break;
    }
    case ModelRole::MeetingNotes:
      // Memory is tested first, so a machine that is too small gets that reason even when the
      // build has no notes model either.
      if (p.memory_gb && *p.memory_gb < kNotesMinimumGb) {
        sel.reason = Unavailable::NotEnoughMemory;
      } else if (p.notes_available && p.notes) {
        sel.wanted = sel.in_use = ModelRef::local(*p.notes);
      } else {
        sel.reason = Unavailable::NotInThisBuild;
      }
      break;
  }
  return sel;
}

std::vector<RoleSelection> plan(const RoleSettings& s, const LocalModelProfile& p) {
  std::vector<RoleSelection> out;
  for (ModelRole role : kRoles) out.push_back(resolve(role, s, p));
  return out;
}

std::vector<ModelRef> offered(ModelRole role, const LocalModelProfile& p) {
  std::vector<ModelRef> out;
  switch (role) {
    case ModelRole::Dictation:
      for (const auto& row : registry())
        if (row.enabled) out.push_back(ModelRef::recognition(row));
      break;
    case ModelRole::MeetingSpeech:
      if (auto m = instant()) out.push_back(*m);
      break;
    case ModelRole::Cleanup:
      for (auto& m : p.sizes()) out.push_back(ModelRef::local(std::move(m)));
      break;
    case ModelRole::MeetingNotes:
      if (notes_allowed(p)) out.push_back(ModelRef::local(*p.notes));
      break;
  }
  return out;
}

std::string label(ModelRole role, const ModelRef& model) {
  if (model.is_recognition()) return model.row()->label;
  // The role is tested before the id, so one model can have two names: "orvil-2b-q4-k-m" is
  // "Small" for cleanup but "Meeting notes" for notes.
  if (role == ModelRole::MeetingNotes) return "Meeting notes";
  const std::string& id = model.id();
  if (id == "orvil-0-8b-q4-k-m") return "Tiny";
  if (id == "orvil-2b-q4-k-m") return "Small";
  if (id == "gemma-4-e4b-it-qat-ud-q4-k-xl") return "Large";
  return "Cleanup";
}

// True only when `asr_model` was changed, so repeating the call gives false. The comparison uses
// resolved ids: if `asr_model` is "whisper-small", the standard model already counts as in use and
// the old text stays stored.
bool promote_dictation(RoleSettings& s, std::string_view id, const LocalModelProfile& p) {
  auto choice = resolve(ModelRole::Dictation, s, p);
  if (!choice.wanted || choice.wanted->id() != id) return false;
  if (choice.in_use && choice.in_use->id() == id) return false;
  s.asr_model = std::string(id);
  return true;
}

std::vector<std::pair<ModelRole, ModelRef>> former_models(std::span<const LocalModel> catalogue) {
  static const std::pair<ModelRole, std::string_view> kFormer[] = {{ModelRole::Cleanup, "orvil-2b-q4-k-m"},
                                                                   {ModelRole::MeetingNotes, "qwen3-5-4b-q4-k-m"}};
  std::vector<std::pair<ModelRole, ModelRef>> out;
  for (const auto& [role, id] : kFormer) {
    bool speech = role == ModelRole::Dictation || role == ModelRole::MeetingSpeech;
    if (speech) {
      if (const AsrModelSpec* row = find_model(id)) out.emplace_back(role, ModelRef::recognition(*row));
      continue;
    }
    auto it = std::find_if(catalogue.begin(), catalogue.end(), [&](const LocalModel& m) { return m.id == id; });
    // An id that is gone from the catalogue is skipped, so the result may be empty.
    if (it != catalogue.end()) out.emplace_back(role, ModelRef::local(*it));
  }
  return out;
}

bool keeps(const ModelRef& model, const RoleSettings& s, const LocalModelProfile& p) {
  // Pairs of model id and hub repository; the repository is empty for models that do not come from
  // a hub.
  std::vector<std::pair<std::string, std::optional<std::string>>> kept;
  auto add = [&](const std::optional<ModelRef>& m) {
    if (m) kept.emplace_back(m->id(), m->repository());
  };
  for (const auto& sel : plan(s, p)) {
    add(sel.wanted);
    add(sel.in_use);
    for (const auto& m : offered(sel.role, p)) add(m);
  }
  // The stored id is kept under its own spelling too, as an old id such as "whisper-tiny" differs
  // from the id of the row it selects.
  if (s.dictation_model) {
    const AsrModelSpec* row = dictation_row(s.dictation_model);
    std::optional<std::string> repo;
    if (row && row->source.is_hub()) repo = row->source.repo;
    kept.emplace_back(*s.dictation_model, repo);
  }
  auto repo = model.repository();
  // A shared repository is enough to keep a model whose own id is not listed. Both sides must have
  // one, so two models without a repository never match on that.
  return std::any_of(kept.begin(), kept.end(),
                     [&](const auto& k) { return k.first == model.id() || (repo && k.second && *k.second == *repo); });
}

}  // namespace dravo::asr::model_roles
