// Attribution: the resolver that decides whether a track speaker is a remembered
// person, the lane's track book with its person bindings, and the readers that turn
// track speakers into speaker rows and find what a person set on rows and utterances.
//
// All are pure functions of their arguments except `join_run`, which changes the book.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/meeting_records/records.h"
#include "core/meeting_records/transcript.h"
#include "core/speaker/people.h"
#include "core/speaker/track_book.h"
#include "core/speaker/tuning.h"

namespace dravo::speaker {

struct SpeakerDecision {
  enum class Kind : uint8_t { Identified = 0, Suggested = 1, Unknown = 2 };
  Kind kind = Kind::Unknown;
  std::optional<PersonId> person;  // the best person whenever anybody was compared
  float best = 0.0f;
  std::optional<float> runner_up;
  bool compared = false;

  static SpeakerDecision nobody() { return {}; }
  bool operator==(const SpeakerDecision&) const = default;
};
const char* decision_word(SpeakerDecision::Kind kind);  // "identified", "suggested", "unknown"

// The resolver over the voice of a track speaker with `clean_ms` behind it.
SpeakerDecision decide_scored(const SpeakerTuning& tuning, std::span<const MatchingPerson> people,
                              std::span<const float> voice, uint64_t clean_ms);
// The resolver over one run: the short-run threshold below `short_run_ms`.
SpeakerDecision decide_run(const SpeakerTuning& tuning, std::span<const MatchingPerson> people,
                           std::span<const float> run_embedding, uint64_t run_ms, uint64_t bound_ms);

// A speaker lane's track book with the people it matches against and the people it has
// bound to track speakers. Attribution is on in the system-audio lane only.
struct LaneBook {
  LaneBook(std::shared_ptr<const std::vector<MatchingPerson>> people, SpeakerTuning tuning, bool attribution);

  TrackBook book;
  std::vector<std::pair<SpeechRun, Embedding>> evidence;
  std::vector<std::pair<PersonId, TrackId>> links;
  std::shared_ptr<const std::vector<MatchingPerson>> people;
  std::map<PersonId, TrackId> bindings;
  SpeakerTuning tuning;
  bool attribution;
};

struct JoinedRun {
  TrackId track;
  TrackBook::Scores scores;
  SpeakerDecision decision;
};
// Joins a run (to a bound person's track when the run itself is identified as them),
// keeps its evidence, and decides who the joined speaker is.
JoinedRun join_run(LaneBook& lane, const SpeechRun& run, Embedding embedding);

// A row's link when a person set it (retention "persistent").
std::optional<meeting::PersonLink> human_link(const meeting::SpeakerAssignment& row);
// Carries what a person decided on `from` onto `onto`: display name, retention and a
// human link.
void carry_human_fields(const meeting::SpeakerAssignment& from, meeting::SpeakerAssignment& onto);
meeting::SpeakerAssignment assignment_of(const std::string& meeting_id, bool system, TrackId track,
                                         const SpeakerDecision& decision, std::span<const MatchingPerson> people);

// A lane's notice to the store writer: the samples [start, end) of the lane's track
// are shown as speaker `track` (4294967295: not yet given a speaker).
struct SpanUpdate {
  Embedding voiceprint;  // of the speaker shown; empty when unplaced or none
  SpeakerDecision decision;
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t voiceprint_clean_ms = 0;
  TrackId track = kUnplacedTrack;
  bool system = false;
  bool operator==(const SpanUpdate&) const = default;
};

meeting::SpeakerAssignment assignment_for(const std::string& meeting_id, const SpanUpdate& update,
                                          std::span<const MatchingPerson> people,
                                          const std::optional<std::string>& space, const SpeakerTuning& tuning);

// The number a person's new speaker gets: the largest from 4294967294 down not in use.
TrackId named_track(std::span<const meeting::SpeakerAssignment> rows);
// System-track utterances a person gave to "mic": their sample ranges.
std::vector<std::pair<uint64_t, uint64_t>> given_to_mic(std::span<const meeting::Utterance> utterances);
// Utterances a person gave to a far-side speaker, as utterance pins.
std::vector<RefinePin> refine_locks(std::span<const meeting::Utterance> utterances);

struct HeldTracks {
  std::vector<std::pair<PersonId, TrackId>> by_person;
  std::vector<std::pair<std::string, TrackId>> by_name;
  std::vector<std::pair<std::string, PersonId>> person_names;
  static HeldTracks of(std::span<const meeting::SpeakerAssignment> rows);
  bool operator==(const HeldTracks&) const = default;
};

// Walks speaker rows once, handing out far-side rows nobody named or linked.
class UnnamedRows {
 public:
  explicit UnnamedRows(std::span<const meeting::SpeakerAssignment> rows) : rows_(rows) {}
  // The next row with a system-track speaker whose voiceprint is below `limit` ms, with
  // no display name, no human or identified link, and no utterance pin on its track.
  const meeting::SpeakerAssignment* next_unnamed_on_track(uint64_t limit, std::span<const RefinePin> pins);

 private:
  std::span<const meeting::SpeakerAssignment> rows_;
  size_t pos_ = 0;
};

}  // namespace dravo::speaker
