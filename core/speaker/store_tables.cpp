// The queries over the loaded tables and the decisions of the people operations.
#include <algorithm>

#include "core/base/unicode.h"
#include "core/speaker/store_tables.h"

namespace dravo::speaker::store {

namespace {
// Answers queries over the in-memory tables and works out what each change to a person should
// write. The decide functions take the tables as const and return a list of writes, or an error,
// so nothing changes until a caller applies that list in order. Merged people keep their own rows,
// prints and corrections, and queries gather them by following merged_into links to one live root.
constexpr int kResolveLookups = 64;
}  // namespace

// Follows merge links to the live person. An unknown id or broken link gives nullopt, and the
// lookup limit ends a loop: a chain of 63 links still resolves, one of 64 does not.
std::optional<PersonId> Tables::resolve(const PersonId& id) const {
  PersonId current = id;
  for (int i = 0; i < kResolveLookups; ++i) {
    auto it = people.find(current);
    if (it == people.end()) return std::nullopt;
    if (!it->second.merged_into) return current;
    current = *it->second.merged_into;
  }
  return std::nullopt;
}

// Returns the root and everyone merged into it, directly or through others, whichever member is
// asked for. An id that does not resolve gives an empty list.
std::vector<PersonId> Tables::family(const PersonId& id) const {
  std::vector<PersonId> out;
  auto root = resolve(id);
  if (!root) return out;
  for (const auto& [pid, person] : people) {
    // Only members reach the root by their chain; a live person is its own root.
    if (!person.merged_into) {
      if (pid == *root) out.push_back(pid);
      continue;
    }
    if (resolve(pid) == root) out.push_back(pid);
  }
  return out;  // the map's key order is byte order
}

// Stops at the first print with this id, relying on ids being unique across all people. The binary
// search relies on family returning sorted ids.
const Voiceprint* Tables::print_of_family(const PersonId& root, uint32_t voiceprint) const {
  for (const auto& [key, print] : voiceprints) {
    if (print.id != voiceprint) continue;
    auto members = family(root);
    return std::binary_search(members.begin(), members.end(), print.person) ? &print : nullptr;
  }
  return nullptr;
}

std::vector<Voiceprint> Tables::voiceprints_of(const PersonId& id) const {
  std::vector<Voiceprint> out;
  const auto members = family(id);
  // Keys sort by person, then id, so starting at id 0 visits exactly this member's prints.
  for (const auto& member : members)
    for (auto it = voiceprints.lower_bound({member, 0}); it != voiceprints.end() && it->first.first == member; ++it)
      out.push_back(it->second);
  // Prints arrive grouped by member; sorting by time mixes them, with person and id settling ties
  // so the order is fixed.
  std::sort(out.begin(), out.end(), [](const Voiceprint& a, const Voiceprint& b) {
    return std::tie(a.created_at_unix_ms, a.person, a.id) < std::tie(b.created_at_unix_ms, b.person, b.id);
  });
  return out;
}

std::vector<Person> Tables::live_people() const {
  std::vector<Person> out;
  for (const auto& [id, person] : people)
    if (!person.merged_into) out.push_back(person);
  std::stable_sort(out.begin(), out.end(), [](const Person& a, const Person& b) {
    return std::tie(a.created_at_unix_ms, a.id) < std::tie(b.created_at_unix_ms, b.id);
  });
  return out;
}

namespace {
std::vector<CorrectionRow> rows_under(const Tables& t, std::span<const PersonId> members) {
  std::vector<CorrectionRow> out;
  for (const auto& member : members)
    for (auto it = t.corrections.lower_bound({member, 0}); it != t.corrections.end() && it->first.first == member; ++it)
      out.push_back(it->second);
  std::stable_sort(out.begin(), out.end(),
                   [](const CorrectionRow& a, const CorrectionRow& b) { return a.seq < b.seq; });
  return out;
}
}  // namespace

std::vector<CorrectionRow> Tables::corrections_of(const PersonId& id) const { return rows_under(*this, family(id)); }

// Reads only what is filed under this exact id. It still finds the Forgotten row of a deleted
// person, for whom corrections_of returns nothing.
std::vector<CorrectionRow> Tables::corrections_under(const PersonId& id) const {
  const PersonId one[] = {id};
  return rows_under(*this, one);
}

// Numbers run across all people, so merged histories sort into one sequence. An empty table gives
// 1.
uint64_t Tables::next_seq() const {
  uint64_t top = 0;
  for (const auto& [key, row] : corrections) top = std::max(top, row.seq);
  return top + 1;
}

// Counts over every person's prints, which keeps ids unique store-wide as print_of_family expects.
uint32_t Tables::next_voiceprint_id() const {
  uint32_t top = 0;
  for (const auto& [key, print] : voiceprints) top = std::max(top, print.id);
  return top + 1;
}

namespace {

std::optional<std::string> trimmed_name(std::string_view name) {
  const std::string_view kept = unicode::trim_white_space(name);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

CorrectionRow human_row(const Tables& t, uint64_t now, Correction c) {
  return CorrectionRow{t.next_seq(), now, CorrectionSource::Human, std::move(c)};
}

using Done = Decision<std::monostate>;

}  // namespace

SpeakerResult<Decision<PersonId>> decide_create_person(const Tables&, std::string_view name, uint64_t now,
                                                       PersonId fresh_id) {
  auto kept = trimmed_name(name);
  if (!kept) return Err(SpeakerStoreError::empty_name());
  // Copies the id into the result before the next line moves it into the row.
  Decision<PersonId> d{fresh_id, {}};
  d.writes.push_back(PutPerson{Person{std::move(fresh_id), std::move(*kept), now, now, std::nullopt}});
  return d;
}

// Renames the live root even when called with a merged person's id, and files the correction
// there.
SpeakerResult<Done> decide_rename(const Tables& t, const PersonId& person, std::string_view name, uint64_t now) {
  auto root = t.resolve(person);
  if (!root) return Err(SpeakerStoreError::no_such_person(person));
  auto kept = trimmed_name(name);
  if (!kept) return Err(SpeakerStoreError::empty_name());
  Person row = t.people.at(*root);
  // The same name after trimming succeeds with no writes, so the history gains no empty rename.
  if (row.name == *kept) return Done{};
  Done d;
  std::string old = std::exchange(row.name, *kept);
  d.writes.push_back(PutPerson{std::move(row)});
  d.writes.push_back(PutCorrection{*root, human_row(t, now, Correction::renamed(std::move(old), std::move(*kept)))});
  return d;
}

SpeakerResult<Done> decide_merge(const Tables& t, const PersonId& from, const PersonId& into, uint64_t now) {
  auto it = t.people.find(from);
  if (it == t.people.end()) return Err(SpeakerStoreError::no_such_person(from));
  if (it->second.merged_into) return Err(SpeakerStoreError::already_merged(from, *it->second.merged_into));
  auto target = t.resolve(into);
  if (!target) return Err(SpeakerStoreError::no_such_person(into));
  // Comparing the resolved target prevents loops: if B is already merged into A, merging A into B
  // resolves to A and is refused.
  if (*target == from) return Err(SpeakerStoreError::self_merge(from));
  Person row = it->second;
  row.merged_into = *target;
  Done d;
  d.writes.push_back(PutPerson{std::move(row)});
  d.writes.push_back(PutCorrection{*target, human_row(t, now, Correction::merged(from))});
  return d;
}

SpeakerResult<Done> decide_unmerge(const Tables& t, const PersonId& person, uint64_t now) {
  auto it = t.people.find(person);
  if (it == t.people.end()) return Err(SpeakerStoreError::no_such_person(person));
  if (!it->second.merged_into) return Err(SpeakerStoreError::not_merged(person));
  // The correction goes to the root that held the person until now. If the chain does not resolve,
  // the direct link is used.
  const PersonId former = t.resolve(*it->second.merged_into).value_or(*it->second.merged_into);
  Person row = it->second;
  // Only this link is cut, so people merged into this person stay with them.
  row.merged_into.reset();
  Done d;
  d.writes.push_back(PutPerson{std::move(row)});
  d.writes.push_back(PutCorrection{former, human_row(t, now, Correction::unmerged(person))});
  return d;
}

// Removes the whole family, not just the one person. An unknown id succeeds with no writes, so
// repeating the call is harmless; a merged person is refused.
SpeakerResult<Done> decide_forget(const Tables& t, const PersonId& person, uint64_t now) {
  auto it = t.people.find(person);
  if (it == t.people.end()) return Done{};
  if (it->second.merged_into) return Err(SpeakerStoreError::already_merged(person, *it->second.merged_into));
  const CorrectionRow last = human_row(t, now, Correction::forgotten());
  Done d;
  for (const auto& member : t.family(person)) {
    for (auto v = t.voiceprints.lower_bound({member, 0}); v != t.voiceprints.end() && v->first.first == member; ++v)
      d.writes.push_back(DeleteVoiceprint{member, v->first.second});
    d.writes.push_back(DeleteCorrections{member});
    d.writes.push_back(DeletePerson{member});
  }
  // Must come after the deletes, since DeleteCorrections for this same person would otherwise wipe
  // it. Its number was taken above all existing rows, so numbering does not fall back after the
  // deletion.
  d.writes.push_back(PutCorrection{person, last});
  return d;
}

// Lists live people with their family's unrevoked prints in one space, and leaves out anyone with
// none.
std::vector<MatchingPerson> matching_people(const Tables& t, std::string_view space) {
  std::vector<MatchingPerson> out;
  for (const auto& person : t.live_people()) {
    MatchingPerson m{person.id, person.name, {}};
    for (auto& print : t.voiceprints_of(person.id))
      if (print.space == space && print.state != VoiceprintState::Revoked)
        m.prints.push_back(MatchingPrint{std::move(print.embedding), print.state, print.clean_ms});
    if (!m.prints.empty()) out.push_back(std::move(m));
  }
  return out;
}

}  // namespace dravo::speaker::store
