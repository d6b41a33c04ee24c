/*
 * Names, confirms and merges the speakers of a meeting across two stores: the meeting store with
 * its speaker rows, lines, action items and notes, and the speaker store with saved people and
 * voiceprints. The functions that take ManagedStates open the stores, look the rows up by local id
 * and pass them to functions that work on the stores directly. Naming and confirming change the
 * voice store first and the meeting row last. A merge moves lines, then action items, then the
 * name, and renumbers the notes at the end because that step reads the results of the earlier
 * ones. Failures travel up as one ready sentence.
 */
#include "app/meeting/naming.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/base/managed_states.h"
#include "app/meeting/live.h"
#include "app/meeting/rows.h"
#include "app/meeting/state.h"
#include "core/base/time.h"
#include "core/base/unicode.h"
#include "core/meeting/store/speaker_labels.h"
#include "core/meeting_records/revision.h"
#include "core/meeting_records/timeline.h"
#include "core/pipeline_runner/reports/signals.h"
#include "core/speaker/attribution.h"

namespace dravo::app::meeting {

namespace dm = dravo::meeting;
namespace sp = dravo::speaker;

namespace {

// How often a merge plans its line revisions afresh when the stored lines moved under it, before
// it gives up with kLineChanged.
constexpr int kMergeAttempts = 3;
constexpr std::string_view kMeIsYou = "Me is you: set your name in Meetings settings.";

// A saved voice: its person, its voiceprint and whether it is still short.
struct Remembered {
  sp::PersonId person;
  uint32_t voiceprint = 0;
  bool short_voice = false;
};

// Saves the row's candidate voice under a person of that name and tells whether the stored voice
// is still short. Both refusals for too little voice come before the first store write, so they
// leave no empty person behind. Linking the meeting row is left to the caller.
Result<Remembered, std::string> remember_voice(sp::SpeakerStore& voices, const dm::SpeakerAssignment& row,
                                               const std::string& name, bool recording_now) {
  if (!row.voiceprint) return Err(std::string("Dravo needs more of this voice before it can save it."));
  const dm::VoiceCandidate& candidate = *row.voiceprint;
  // The floor is 4 s during a recording and 15 s otherwise. With 10,000 ms a live meeting passes
  // and an ended one is refused; 3,900 ms is refused in both; exactly 15,000 ms passes in both.
  if (candidate.clean_ms < kLiveVoiceMs || (candidate.clean_ms < kRememberedVoiceMs && !recording_now))
    return Err(std::string("Dravo needs 15 seconds of this voice to remember it."));
  auto people = voices.people();
  if (!people) return Err(speaker_store_error(people.error()));
  std::optional<sp::PersonId> person;
  // The comparison is exact, so "dana" does not find "Dana" and gets a person of its own. The
  // first match in store order wins.
  for (const auto& p : *people)
    if (p.name == name) {
      person = p.id;
      break;
    }
  if (!person) {
    auto created = voices.create_person(name, unix_ms_now());
    if (!created) return Err(speaker_store_error(created.error()));
    person = *created;
  }
  // The meeting id goes along as the source of the voiceprint; confirm_speaker later looks for it
  // to avoid enrolling the same meeting's voice a second time.
  sp::EnrolRequest request{*person,        candidate.embedding, candidate.space,
                           row.meeting_id, candidate.clean_ms,  unix_ms_now()};
  auto enrolled = voices.enrol(request, sp::SpeakerTuning{});
  if (!enrolled) return Err(speaker_store_error(enrolled.error()));
  auto prints = voices.voiceprints(*person);
  if (!prints) return Err(speaker_store_error(prints.error()));
  // Shortness is judged by what the store now holds for the enrolled voiceprint. The candidate's
  // own length is just the fallback for when that id is not in the list.
  uint64_t clean = candidate.clean_ms;
  for (const auto& print : *prints)
    if (print.id == enrolled->voiceprint) clean = print.clean_ms;
  return Remembered{*person, enrolled->voiceprint, clean < kRememberedVoiceMs};
}

// Success has two forms: a sentence telling the user the voice is still short, or an empty
// optional when there is nothing to say. Neither is an error.
MaybeSentence answer(bool short_voice) {
  if (short_voice) return std::optional<std::string>(std::string(kShortVoice));
  return std::optional<std::string>{};
}

// A rename of a row that may be gone meanwhile.
Status<std::string> rename_row(dm::MeetingStore& store, const dm::SpeakerAssignment& row, const std::string& name) {
  auto renamed = store.rename_speaker(row.meeting_id, row.local_id, name);
  if (renamed) return {};
  // A missing row gets the same sentence as a failed lookup by local id, so the user reads one
  // message whichever step notices it.
  if (renamed.error().kind() == dm::MeetingStoreError::Kind::NoSpeaker) return Err(std::string(kSpeakerGone));
  return Err(store_error(renamed.error()));
}

}  // namespace

std::string speaker_store_error(const sp::SpeakerStoreError& error) {
  using K = sp::SpeakerStoreError::Kind;
  switch (error.kind()) {
    case K::NoSuchPerson: return "That saved voice is no longer here.";
    case K::NoSuchVoiceprint: return "That voice is no longer saved here.";
    case K::EmptyName: return "Give this voice a name first.";
    case K::SelfMerge: return "A saved voice cannot be merged into itself.";
    case K::AlreadyMerged: return "That saved voice is already merged into the other one.";
    // Kinds without a sentence of their own end here and keep the store's text, so the detail of a
    // storage failure is not lost.
    default: return fmt::format("Could not read your saved voices: {}", error.to_string());
  }
}

// Callers have to check twice: the Result for a failed read, then the optional for a row that is
// not there. The row returned is a copy from this read and can be out of date by the time it is
// used.
Result<std::optional<dm::SpeakerAssignment>, std::string> speaker_assignment(dm::MeetingStore& store,
                                                                             std::string_view meeting_id,
                                                                             uint64_t local_id) {
  auto rows = store.speakers(meeting_id);
  if (!rows) return Err(store_error(rows.error()));
  for (auto& row : *rows)
    if (row.local_id == local_id) return std::optional<dm::SpeakerAssignment>(std::move(row));
  return std::optional<dm::SpeakerAssignment>{};
}

// Being the live meeting is not enough, as its stored state can have left Recording already. A
// failed or empty store read counts as not recording, which leads to the stricter 15 s rule.
bool recording_now(const MeetingState& state, dm::MeetingStore& store, std::string_view meeting_id) {
  auto live = state.live_meeting_id();
  if (!live || *live != meeting_id) return false;
  auto record = store.meeting(meeting_id);
  return record && *record && (**record).state.kind == dm::MeetingState::Kind::Recording;
}

Result<sp::Person, std::string> person_or_refusal(sp::SpeakerStore& voices, std::string_view person_id) {
  auto people = voices.people();
  if (!people) return Err(speaker_store_error(people.error()));
  for (auto& p : *people)
    if (p.id == person_id) return std::move(p);
  return Err(std::string("That saved voice is no longer here."));
}

// Takes one of three routes: remember the voice and link the row, drop a link to a person of
// another name, or just rename. The name is expected trimmed and not empty, which
// name_meeting_speaker takes care of.
MaybeSentence name_speaker(dm::MeetingStore& store, sp::SpeakerStore& voices, const dm::SpeakerAssignment& row,
                           const std::string& name, bool remember, bool recording_now) {
  // Speakers without a track, such as the microphone's "mic", are the user and take their name
  // from the settings. Checked first, so that remembering cannot save the user's voice under
  // another name.
  if (!dm::track_of_speaker(row.speaker)) return Err(std::string(kMeIsYou));
  // The row is linked last: if saving or confirming the voice fails, the meeting still shows the
  // speaker as before.
  if (remember) {
    auto saved = remember_voice(voices, row, name, recording_now);
    if (!saved) return Err(saved.error());
    auto confirmed = voices.confirm(saved->person, saved->voiceprint, row.meeting_id, unix_ms_now());
    if (!confirmed) return Err(speaker_store_error(confirmed.error()));
    if (auto linked = link_speaker(store, row, saved->person, name); !linked) return Err(linked.error());
    return answer(saved->short_voice);
  }
  // A row linked to Dana and now called Eli must not go on pointing at Dana, so link and
  // persistent retention go together with the old name. Calling it Dana again skips this branch
  // and keeps the link.
  if (auto link = sp::human_link(row); link && link->name != name) {
    dm::SpeakerAssignment unlinked = row;
    unlinked.link.reset();
    unlinked.retention = dm::SpeakerRetention::PerSession;
    if (auto written = write_named_row(store, unlinked, name); !written) return Err(written.error());
    return answer(false);
  }
  if (auto renamed = rename_row(store, row, name); !renamed) return Err(renamed.error());
  return answer(false);
}

MaybeSentence name_meeting_speaker(const commands::ManagedStates& states, std::string_view meeting_id,
                                   uint64_t local_id, std::string_view name, bool remember) {
  // Trimming comes before the check, so a name of blanks is refused before a store is opened, and
  // "  Dana " matches a saved "Dana".
  const std::string trimmed(unicode::trim_white_space(name));
  if (trimmed.empty()) return Err(std::string("Give this speaker a name first."));
  auto state = states.get<MeetingState>();
  if (!state) return Err(std::string(kMeetingsUnavailable));
  auto store = state->meeting_store();
  if (!store) return Err(store.error());
  auto voices = state->speaker_store();
  if (!voices) return Err(voices.error());
  auto row = speaker_assignment(**store, meeting_id, local_id);
  if (!row) return Err(row.error());
  if (!*row) return Err(std::string(kSpeakerGone));
  // Whether the meeting records matters just for the voice length rule, so the extra store read is
  // skipped for a plain rename.
  const bool live = remember && recording_now(*state, **store, meeting_id);
  auto named = name_speaker(**store, **voices, **row, trimmed, remember, live);
  // Counted after success, so a refused voice is not reported as saved. Without a DictationSide
  // among the states the count is skipped and the naming still succeeds.
  if (named && remember)
    if (auto dictation = states.get<commands::DictationSide>())
      dictation->record_usage(pipeline_runner::UsageSignal::feature(pipeline_runner::UsageFeature::VoiceSaved));
  return named;
}

// Accepts the person a row is already linked to. It reuses a voiceprint that came from this
// meeting, enrols the row's voice if there is none, or leaves the voice out; each of these ends in
// link_speaker unless a step fails.
MaybeSentence confirm_speaker(dm::MeetingStore& store, sp::SpeakerStore& voices, const dm::SpeakerAssignment& row,
                              bool recording_now) {
  if (!row.link) return Err(std::string("Dravo has not matched this speaker to anybody saved yet."));
  const dm::PersonLink link = *row.link;
  auto prints = voices.voiceprints(link.person);
  if (!prints) return Err(speaker_store_error(prints.error()));
  // Stays empty when no voiceprint is kept, and then both the confirmation in the voice store and
  // the short-voice sentence are skipped.
  std::optional<std::pair<uint32_t, bool>> confirmed;  // the voiceprint, and whether it is short
  auto from_here = std::find_if(prints->begin(), prints->end(),
                                [&](const sp::Voiceprint& p) { return p.source_meeting == row.meeting_id; });
  if (from_here != prints->end()) {
    confirmed.emplace(from_here->id, from_here->clean_ms < kRememberedVoiceMs);
  } else if (row.voiceprint && row.voiceprint->clean_ms < kRememberedVoiceMs && !recording_now) {
    // Too little of this voice to keep after the meeting: the link alone is confirmed.
  } else {
    // Also reached by a row without a candidate voice, or with under 4 s of it while recording;
    // remember_voice then refuses and the link stays as it was.
    auto saved = remember_voice(voices, row, link.name, recording_now);
    if (!saved) return Err(saved.error());
    confirmed.emplace(saved->voiceprint, saved->short_voice);
  }
  if (confirmed) {
    auto done = voices.confirm(link.person, confirmed->first, row.meeting_id, unix_ms_now());
    if (!done) return Err(speaker_store_error(done.error()));
  }
  if (auto linked = link_speaker(store, row, link.person, link.name); !linked) return Err(linked.error());
  return answer(confirmed && confirmed->second);
}

// An attribution that names a speaker is decided by that name alone. A microphone line already
// corrected to "sys-0" therefore no longer belongs to row 0, although its track is still the
// microphone.
bool names_speaker(const dm::Attribution& attribution, const dm::SpeakerAssignment& row) {
  if (const dm::SpeakerId* speaker = attribution.named()) return *speaker == row.speaker;
  return row.local_id == 0 && attribution.track == dm::SpoolTrack::Microphone;
}

// Goes by who an item is assigned to, not by who said it. Items moved before a failure stay moved.
Status<std::string> move_action_items(dm::MeetingStore& store, std::string_view meeting_id,
                                      const dm::SpeakerAssignment& from, const dm::SpeakerAssignment& into) {
  auto items = store.action_items(meeting_id);
  if (!items) return Err(store_error(items.error()));
  auto assigned_to_from = [&](const dm::ActionItem& item) {
    return item.assignee && item.assignee->kind == dm::Assignee::Kind::Speaker &&
           names_speaker(item.assignee->speaker, from);
  };
  for (const auto& item : *items) {
    if (!assigned_to_from(item)) continue;
    // Decided again on the stored item, so an item the notes writer replaced meanwhile
    // keeps what it says now.
    auto moved = store.update_action_item(meeting_id, item.seq, [&](dm::ActionItem& stored) {
      if (assigned_to_from(stored)) stored.assignee->speaker = dm::Attribution::attributed(into.speaker);
    });
    if (!moved) return Err(store_error(moved.error()));
  }
  return {};
}

// Call it after lines and rows have reached their final state, since the new numbering is read
// from the store. With before = sys-0, sys-1, sys-2 and the lines of sys-2 now under sys-1,
// "Speaker 3" becomes "Speaker 2", or sys-1's name if it has one.
Status<std::string> renumber_notes(dm::MeetingStore& store, std::string_view meeting_id,
                                   const std::vector<std::string>& before, const std::string& fallback) {
  auto lines = store.utterances(meeting_id);
  if (!lines) return Err(store_error(lines.error()));
  auto rows = store.speakers(meeting_id);
  if (!rows) return Err(store_error(rows.error()));
  const auto pairs = speaker_relabels(before, dm::SpeakerOrder::of(*lines), fallback, *rows);
  if (pairs.empty()) return {};
  // Relabelled in the write itself: notes a pass stored meanwhile are kept and relabelled.
  auto written = store.update_notes(meeting_id, [&](dm::NotesRecord& notes) {
    notes.title = dm::relabel_numbers(notes.title, pairs);
    notes.tldr = dm::relabel_numbers(notes.tldr, pairs);
    notes.details = dm::relabel_numbers(notes.details, pairs);
  });
  if (!written) return Err(store_error(written.error()));
  return {};
}

// Gives the lines of one row to another and lets the rest of the meeting follow. The from row
// itself is not deleted. The caller rules out from and into being the same row.
Result<std::vector<dm::Utterance>, std::string> merge_speaker_rows(dm::MeetingStore& store, std::string_view meeting_id,
                                                                   const dm::SpeakerAssignment& from,
                                                                   const dm::SpeakerAssignment& into) {
  std::vector<dm::Utterance> revised;
  std::vector<std::string> before;
  bool stored = false;
  for (int attempt = 0; attempt < kMergeAttempts && !stored; ++attempt) {
    auto set = store.load_set(meeting_id);
    if (!set) return Err(store_error(set.error()));
    // Taken again on each attempt and before the revisions are written, because the notes must be
    // relabelled from the numbering that held just before the lines moved.
    before = dm::SpeakerOrder::of(set->utterances).ids();
    std::vector<std::pair<uint64_t, dm::Revision>> planned;
    // The revisions are collected first and applied after the loop, as apply is handed the very
    // set whose utterances are walked here. Each span covers the line's own samples, so a line
    // changes speaker as a whole.
    for (const auto& line : set->utterances) {
      if (!names_speaker(line.attribution, from)) continue;
      planned.push_back(
          {line.id.seq,
           dm::Revision{"", line.track, line.id.seq, 0, dm::SpeakerSpan{line.samples, into.speaker, true, true}, {}}});
    }
    dm::RevisionPlan plan;
    for (const auto& [seq, revision] : planned) plan.apply(*set, revision, dm::AnchorPair{});
    // The from speaker has no lines to move. That counts as done with no revised lines, and the
    // action items, name and notes are still handled below.
    if (plan.empty()) {
      stored = true;
      break;
    }
    auto written = store.apply_revisions(*set, plan.revisions);
    if (written) {
      revised = plan.utterances;
      // Just the Moved error leads to another attempt with a freshly loaded set; other errors end
      // the merge at once.
      stored = true;
    } else if (written.error().kind() != dm::MeetingStoreError::Kind::Moved) {
      return Err(store_error(written.error()));
    }
  }
  if (!stored) return Err(std::string(kLineChanged));

  if (auto moved = move_action_items(store, meeting_id, from, into); !moved) return Err(moved.error());

  // The into row takes what a person set on the from row, decided on the stored rows.
  auto rows = store.speakers(meeting_id);
  if (!rows) return Err(store_error(rows.error()));
  auto stored_from = std::find_if(rows->begin(), rows->end(),
                                  [&](const dm::SpeakerAssignment& r) { return r.local_id == from.local_id; });
  if (stored_from != rows->end() && (stored_from->display_name || sp::human_link(*stored_from))) {
    const dm::SpeakerAssignment source = *stored_from;
    // The name is carried only to a row that has a track, no name and no link, so what a person
    // set on the into row wins. This has to precede the renumbering: if from is "Kim" and into is
    // unnamed, the notes should read "Kim" and not "Speaker 2".
    auto carried = store.update_speaker(meeting_id, into.local_id, [&](dm::SpeakerAssignment& target) {
      if (dm::track_of_speaker(target.speaker) && !target.display_name && !target.link)
        sp::carry_human_fields(source, target);
    });
    if (!carried) return Err(store_error(carried.error()));
  }

  // The from speaker has lost its lines and with them its number, so its old label falls back to
  // the into speaker.
  if (auto renumbered = renumber_notes(store, meeting_id, before, into.speaker); !renumbered)
    return Err(renumbered.error());
  return revised;
}

Status<std::string> merge_meeting_speakers(const commands::ManagedStates& states, std::string_view meeting_id,
                                           uint64_t from_local, uint64_t into_local, const RepublishLines& republish) {
  auto state = states.get<MeetingState>();
  if (!state) return Err(std::string(kMeetingsUnavailable));
  auto store = state->meeting_store();
  if (!store) return Err(store.error());
  auto from = speaker_assignment(**store, meeting_id, from_local);
  if (!from) return Err(from.error());
  auto into = speaker_assignment(**store, meeting_id, into_local);
  if (!into) return Err(into.error());
  if (!*from || !*into) return Err(std::string(kSpeakerGone));
  // Comes after both lookups: merging a row into itself changes nothing and succeeds, while a
  // local id that does not exist is still refused.
  if (from_local == into_local) return {};
  auto revised = merge_speaker_rows(**store, meeting_id, **from, **into);
  if (!revised) return Err(revised.error());
  // The stored merge is complete at this point. Lines are sent again only when there is a
  // callback, something was revised and the state has live speakers for this meeting.
  if (republish && !revised->empty() && state->live_speakers(meeting_id)) republish(std::string(meeting_id), *revised);
  return {};
}

}  // namespace dravo::app::meeting
