// A meeting's transcript as revision code works on it: the allocator of utterance
// sequence numbers, the in-memory set of a meeting's utterances, the mapping of
// sample positions to host time, the order in which utterances are shown, word
// widening of a text selection, and the labels shown for speaker ids.
//
// Threads: an `UtteranceSet` and `TrackAnchors` have no locking (one owner at a time).
// Copies of an `UtteranceIds` share one atomic counter, so allocations from several
// threads never repeat. The owner name is process-wide, behind a reader-writer lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/meeting_records/transcript.h"

namespace dravo::meeting {

class UtteranceIds {
 public:
  explicit UtteranceIds(std::string meeting_id = {}, uint64_t next = 1)
      : meeting_id_(std::move(meeting_id)), next_(std::make_shared<std::atomic<uint64_t>>(next)) {}

  // A fresh id: the counter's value, then the counter moves on by one.
  UtteranceId next() const { return {meeting_id_, next_->fetch_add(1)}; }
  // The number the next call hands out.
  uint64_t peek() const { return next_->load(); }
  const std::string& meeting_id() const { return meeting_id_; }

  // Continues after every number used by a stored utterance, named by a revision, or
  // named in a revision's parts; 1 when nothing is stored.
  static UtteranceIds resume_past(std::string meeting_id, const std::vector<Utterance>& utterances,
                                  const std::vector<Revision>& revisions);

 private:
  std::string meeting_id_;
  std::shared_ptr<std::atomic<uint64_t>> next_;
};

// One meeting's transcript loaded for revision.
struct UtteranceSet {
  UtteranceIds ids;
  std::vector<Utterance> utterances;  // ordered by (track, start of samples)
  std::vector<Revision> revisions;    // as stored, then as applied in memory
  size_t stored_revisions = 0;        // how many of `revisions` were read from the store
  // For each utterance as loaded: seq → its revision then. Never changed afterwards:
  // the store compares it with the stored rows to find rows another writer moved.
  std::map<uint64_t, uint32_t> index;

  const std::string& meeting_id() const { return ids.meeting_id(); }

  static UtteranceSet from_parts(UtteranceIds ids, std::vector<Utterance> utterances, std::vector<Revision> revisions);
  // Inserts `u` after the utterances of its track that start at or before it.
  void push(Utterance u);
  // Positions (ascending) of the utterances of `track` whose samples overlap `r`.
  std::vector<size_t> covering(SpoolTrack track, Range r) const;
};

// Sample positions of one track mapped to host milliseconds, anchors in increasing
// sample order.
struct TrackAnchors {
  struct Point {
    uint64_t sample = 0;
    uint64_t host_ms = 0;
    bool operator==(const Point&) const = default;
  };
  std::vector<Point> points;

  // Linear between neighbouring anchors (never backwards), extended at 16 samples per
  // millisecond before the first and after the last; none without anchors.
  std::optional<uint64_t> anchor(uint64_t sample) const;
  bool empty() const { return points.empty(); }
};

// Both tracks' anchors, microphone first.
struct AnchorPair {
  TrackAnchors microphone;
  TrackAnchors system;
  const TrackAnchors& of(SpoolTrack t) const { return t == SpoolTrack::Microphone ? microphone : system; }
};

// A meeting's pauses on the host clock (Unix ms), from its "paused" gaps. Times shown
// from the meeting's start leave paused time out, as its clock and duration do, so a
// line after a pause sits where the clock was when it was said; the pause itself shows
// as its gap, at the clock's reading when it began. Both tracks pause together: their
// overlapping spans count once.
class PausedHostTime {
 public:
  PausedHostTime() = default;
  explicit PausedHostTime(const std::vector<GapEvent>& gaps);
  // A gap of another kind changes nothing.
  void add(const GapEvent& gap);
  // The paused time that lies before `host_ms`.
  uint64_t before(uint64_t host_ms) const;
  // `host_ms` moved earlier by the paused time before it.
  uint64_t shift(uint64_t host_ms) const { return host_ms - before(host_ms); }
  // Every utterance's host times moved so.
  void shift(std::vector<Utterance>& utterances) const;
  bool empty() const { return spans_.empty(); }

 private:
  std::vector<Range> spans_;  // disjoint, in order
};

// Timeline order: start of host_ms, then track (microphone first), then seq; stable.
struct Timeline {
  static std::vector<UtteranceId> order(const std::vector<Utterance>& utterances);
  static std::vector<const Utterance*> ordered(const std::vector<Utterance>& utterances);
};

// The byte of `raw_text` matching byte `b` of `text`: the same share of characters,
// rounded down (Utterance::raw_byte_for_byte over any pair of texts).
size_t raw_byte_for_byte(std::string_view text, std::string_view raw_text, size_t b);

// The system-track utterances, in the given order.
std::vector<const Utterance*> system_utterances(const std::vector<Utterance>& utterances);

// The byte range [start, end) of `text` widened to whole words (whitespace: Unicode
// White_Space); empty at its start when it holds no word; reaching to the text's ends
// when only whitespace lies beyond.
Range expand_to_words(std::string_view text, Range bytes);

// ---------------------------------------------------------------------------------
// Speaker ids and labels

inline constexpr uint32_t kUnplacedSpeaker = 4294967295u;

// A decimal u64 with an optional leading "+": no other sign, no other character, no
// overflow; none otherwise.
std::optional<uint64_t> parse_decimal_u64(std::string_view digits);

// "sys-N" with N a u32 other than the placeholder: N; none for "mic", the placeholder
// and every other form.
std::optional<uint32_t> track_of_speaker(std::string_view speaker);
// "sys-4294967295" (also "sys-+4294967295"): system speech placed with no speaker.
bool is_unplaced_speaker(std::string_view speaker);

// The name of the person at this computer; "Me" when none is set.
std::string owner_label();
void set_owner_name(std::optional<std::string> name);

// "mic": the owner label; the placeholder: "Unknown speaker"; "sys-N": "Speaker N+1";
// any other id as it is.
std::string speaker_label(std::string_view speaker);

// One line per utterance, in the given order: "{label}: {text}\n", the label "Them"
// for the system track and the owner label for the microphone, whatever the
// attribution says.
std::string labelled_lines(const std::vector<Utterance>& utterances);

}  // namespace dravo::meeting
