// Finishing the provisional voiceprints a meeting left, through the store interface.
#include "core/speaker/store.h"
#include "core/speaker/store_tables.h"
#include "core/speaker/track_book.h"

namespace dravo::speaker {
namespace {

// Settles a meeting's provisional voiceprints in one space by giving each a fuller embedding or
// deleting it. It first gathers the matching prints and pairs them with the candidates of their
// person, then changes the store print by print. A print without a usable candidate is removed as
// a system correction.
bool belongs(const Voiceprint& p, std::string_view meeting_id, std::string_view space, const SpeakerTuning& tuning) {
  return p.source_meeting == meeting_id && p.space == space && is_provisional(p, tuning);
}

}  // namespace

Status<SpeakerStoreError> settle_provisional_prints(SpeakerStore& store, std::string_view meeting_id,
                                                    std::span<const SettleCandidate> candidates, std::string_view space,
                                                    const SpeakerTuning& tuning, uint64_t at_unix_ms) {
  auto people = store.people();
  if (!people) return Err(std::move(people.error()));
  std::vector<Voiceprint> provisional;
  for (const auto& person : *people) {
    auto prints = store.voiceprints(person.id);
    if (!prints) return Err(std::move(prints.error()));
    for (auto& p : *prints)
      if (belongs(p, meeting_id, space, tuning)) provisional.push_back(std::move(p));
  }
  std::vector<std::pair<uint32_t, size_t>> pairs;
  for (size_t i = 0; i < candidates.size(); ++i) {
    auto prints = store.voiceprints(candidates[i].person);
    if (!prints) return Err(std::move(prints.error()));
    for (const auto& p : *prints)
      if (belongs(p, meeting_id, space, tuning)) pairs.emplace_back(p.id, i);
  }
  // A candidate replaces at most one print, so two prints of a person never end up with the same
  // embedding from one candidate.
  std::vector<bool> taken(candidates.size(), false);

  for (const auto& p : provisional) {
    std::optional<size_t> best;
    for (const auto& [id, i] : pairs) {
      const SettleCandidate& c = candidates[i];
      // Too little clean speech would leave the replacement provisional, and cosine needs vectors
      // of equal length.
      if (id != p.id || taken[i] || !c.embedding || c.clean_ms < tuning.full_print_clean_ms ||
          c.embedding->size() != p.embedding.size())
        continue;
      // On equal scores the later candidate wins, because only a strictly lower one is passed
      // over.
      if (!best ||
          !store::total_less(cosine(p.embedding, *c.embedding), cosine(p.embedding, *candidates[*best].embedding)))
        best = i;
    }
    Status<SpeakerStoreError> step;
    if (best) {
      taken[*best] = true;
      step = store.replace_voiceprint(p.person, p.id, *candidates[*best].embedding, candidates[*best].clean_ms);
    } else {
      step = store.delete_voiceprint(p.person, p.id, CorrectionSource::System, at_unix_ms);
    }
    // Stops at the first failure; the steps already made are not undone here.
    if (!step) return step;
  }
  return {};
}

}  // namespace dravo::speaker
