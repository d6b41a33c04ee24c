/*
 * Places transcript text in time and turns stored ids into what a reader sees. Utterances enter
 * through UtteranceSet::from_parts, which sorts them by track and sample start; push and covering
 * rely on that order and do not check it. Host times come from a track's anchors and can then be
 * moved earlier by the pauses gathered in PausedHostTime, while display order is computed
 * separately as a list of pointers. The speaker labels share one process-wide owner name behind a
 * lock. Sample and time products use 128 bits so that long spans do not wrap.
 */
#include "core/meeting_records/timeline.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "core/base/unicode.h"
#include "core/meeting_records/text_offsets.h"

namespace dravo::meeting {
namespace {

using u128 = unsigned __int128;
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

uint64_t saturate(u128 v) { return v > kU64Max ? kU64Max : static_cast<uint64_t>(v); }

using utf8::byte_of_char;
using utf8::chars_before;
using utf8::floor_boundary;

// The mutex guards name; readers copy the string out under a shared lock instead of keeping a
// reference to it.
struct OwnerName {
  std::shared_mutex mu;
  std::optional<std::string> name;
};
// A function-local static is constructed on first use, and C++ makes that construction
// thread-safe, so callers need no setup step.
OwnerName& owner() {
  static OwnerName o;
  return o;
}

bool all_white_space(std::string_view s) {
  for (unicode::Scalar c : unicode::scalars(s))
    if (!unicode::is_white_space(c.value)) return false;
  return true;
}

// Compares host start, then track, then seq, so utterances that start together on both tracks
// still have a fixed order.
bool timeline_less(const Utterance* a, const Utterance* b) {
  if (a->host_ms.start != b->host_ms.start) return a->host_ms.start < b->host_ms.start;
  if (a->track != b->track) return a->track < b->track;
  return a->id.seq < b->id.seq;
}

// The order UtteranceSet keeps. The binary searches in push and covering are valid only while the
// vector is sorted by exactly this comparison.
bool set_less(const Utterance& a, const Utterance& b) {
  if (a.track != b.track) return a.track < b.track;
  return a.samples.start < b.samples.start;
}

}  // namespace

// Rounds outward so that partly covered slots are included. Testing the remainder, instead of
// adding kSlotSamples - 1 before dividing, avoids overflow when the end is near the u64 maximum.
Range slots_of(Range samples) {
  return {samples.start / kSlotSamples, samples.end / kSlotSamples + (samples.end % kSlotSamples != 0 ? 1 : 0)};
}

std::optional<uint64_t> parse_decimal_u64(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Checks before multiplying: v * 10 + d fits exactly when v is at most (max - d) / 10, so the
    // next line cannot wrap.
    if (v > (kU64Max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Splits at the last colon because the meeting id may itself contain colons: "a:b:3" gives meeting
// "a:b" and seq 3. An empty meeting id is refused.
std::optional<UtteranceId> UtteranceId::parse(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto seq = parse_decimal_u64(text.substr(colon + 1));
  if (!seq) return std::nullopt;
  return UtteranceId{std::string(text.substr(0, colon)), *seq};
}

std::string UtteranceId::to_string() const { return meeting_id + ":" + std::to_string(seq); }

// Compares only the fields that belong to the kind, so leftover values in the others do not make
// two attributions differ.
bool Attribution::operator==(const Attribution& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::Provisional: return track == o.track;
    case Kind::Attributed: return speaker == o.speaker;
    case Kind::Corrected: return speaker == o.speaker && by_human == o.by_human;
  }
  return false;
}

// Maps a byte to the same share of the sample span, counted in characters and rounded up. With 3
// characters over 10 samples, the second character gives (1 * 10 + 2) / 3 = 4. Empty text maps to
// the start, which also avoids dividing by zero.
uint64_t Utterance::sample_for_byte(size_t b) const {
  const size_t n = unicode::char_count(text);
  if (n == 0) return samples.start;
  const size_t k = chars_before(text, b);
  const u128 span = samples.length();
  // ceil(k × span / n), in 128 bits; k ≤ n keeps the result inside the span.
  return samples.start + static_cast<uint64_t>((u128{k} * span + n - 1) / n);
}

size_t raw_byte_for_byte(std::string_view text, std::string_view raw, size_t b) {
  const size_t n = unicode::char_count(text);
  const size_t k = chars_before(text, b);
  // Covers the end of the text and empty text alike, so n is above zero in the division below.
  if (k >= n) return raw.size();
  const size_t m = unicode::char_count(raw);
  return byte_of_char(raw, static_cast<size_t>(u128{k} * m / n));
}

size_t Utterance::raw_byte_for_byte(size_t b) const { return meeting::raw_byte_for_byte(text, raw_text, b); }

// ---------------------------------------------------------------------------------

UtteranceIds UtteranceIds::resume_past(std::string meeting_id, const std::vector<Utterance>& utterances,
                                       const std::vector<Revision>& revisions) {
  uint64_t top = 0;
  for (const auto& u : utterances) top = std::max(top, u.id.seq);
  for (const auto& r : revisions) {
    top = std::max(top, r.seq);
    for (const auto& p : r.parts) top = std::max(top, p.id.seq);
  }
  // Past the largest number there is nothing left to hand out: start again at 1.
  const uint64_t next = top == kU64Max ? 1 : top + 1;
  return UtteranceIds(std::move(meeting_id), next);
}

UtteranceSet UtteranceSet::from_parts(UtteranceIds ids, std::vector<Utterance> utterances,
                                      std::vector<Revision> revisions) {
  UtteranceSet set{std::move(ids), std::move(utterances), std::move(revisions), 0, {}};
  // Counted here, after the vector has been moved into the set; later additions to revisions leave
  // this number alone.
  set.stored_revisions = set.revisions.size();
  // Runs before the sort so that, for a repeated seq, the last one in the order given supplies the
  // indexed revision.
  for (const auto& u : set.utterances) set.index[u.id.seq] = u.revision;
  std::stable_sort(set.utterances.begin(), set.utterances.end(), set_less);
  return set;
}

// Leaves index untouched, because index describes the utterances as loaded. Positions returned
// earlier by covering may be stale after this insert.
void UtteranceSet::push(Utterance u) {
  auto at = std::upper_bound(utterances.begin(), utterances.end(), u, set_less);
  utterances.insert(at, std::move(u));
}

// Narrows by binary search to the track's block, then to the utterances starting before r.end.
std::vector<size_t> UtteranceSet::covering(SpoolTrack track, Range r) const {
  auto track_less = [](const Utterance& u, SpoolTrack t) { return u.track < t; };
  auto begin = std::lower_bound(utterances.begin(), utterances.end(), track, track_less);
  auto block_end = std::partition_point(begin, utterances.end(), [&](const Utterance& u) { return u.track == track; });
  auto end = std::partition_point(begin, block_end, [&](const Utterance& u) { return u.samples.start < r.end; });
  std::vector<size_t> out;
  // Ends are not sorted, since utterances may overlap, so each candidate's end has to be tested
  // one by one.
  for (auto it = begin; it != end; ++it)
    if (it->samples.start < r.end && it->samples.end > r.start)
      out.push_back(static_cast<size_t>(it - utterances.begin()));
  return out;
}

PausedHostTime::PausedHostTime(const std::vector<GapEvent>& gaps) {
  for (const auto& g : gaps) add(g);
}

// Merges one pause into spans_, keeping them disjoint and ordered, so gaps may arrive in any order
// and be repeated across tracks.
void PausedHostTime::add(const GapEvent& gap) {
  if (gap.kind != GapKind::Paused || gap.range.end <= gap.range.start) return;
  const uint64_t length = (gap.range.end - gap.range.start) / (kSampleRate / 1000);
  // The gap's length is in samples, converted above to whole milliseconds; the end stops at the
  // u64 maximum instead of wrapping.
  Range span{gap.at_ms, gap.at_ms > UINT64_MAX - length ? UINT64_MAX : gap.at_ms + length};
  // A pause shorter than one millisecond rounds to nothing and is dropped.
  if (span.end <= span.start) return;
  std::vector<Range> merged;
  merged.reserve(spans_.size() + 1);
  bool placed = false;
  // Spans wholly before or after are copied, and the rest are absorbed into span. The comparisons
  // are strict, so touching spans join: 10 to 12 and 12 to 15 become 10 to 15.
  for (const Range& r : spans_) {
    if (r.end < span.start) {
      merged.push_back(r);
    } else if (span.end < r.start) {
      if (!placed) merged.push_back(span);
      placed = true;
      merged.push_back(r);
    } else {
      span = {std::min(span.start, r.start), std::max(span.end, r.end)};
    }
  }
  if (!placed) merged.push_back(span);
  spans_ = std::move(merged);
}

uint64_t PausedHostTime::before(uint64_t host_ms) const {
  uint64_t paused = 0;
  for (const Range& r : spans_) {
    // Spans are in order, so none after this one can begin earlier than host_ms.
    if (r.start >= host_ms) break;
    paused += std::min(r.end, host_ms) - r.start;
  }
  return paused;
}

void PausedHostTime::shift(std::vector<Utterance>& utterances) const {
  if (spans_.empty()) return;
  for (auto& u : utterances) {
    const uint64_t start = shift(u.host_ms.start);
    // The max keeps the end from falling before the start.
    u.host_ms = {start, std::max(start, shift(u.host_ms.end))};
  }
}

std::optional<uint64_t> TrackAnchors::anchor(uint64_t s) const {
  if (points.empty()) return std::nullopt;
  const Point& first = points.front();
  const Point& last = points.back();
  // Extends backwards from the first anchor and stops at 0, as unsigned time cannot go below it.
  if (s <= first.sample) {
    const u128 back = u128{first.sample - s} * 1000 / kSampleRate;
    return back >= first.host_ms ? 0 : first.host_ms - static_cast<uint64_t>(back);
  }
  if (s >= last.sample) return saturate(u128{last.host_ms} + u128{s - last.sample} * 1000 / kSampleRate);
  // The last anchor at or below s, and the one after it.
  auto after =
      std::upper_bound(points.begin(), points.end(), s, [](uint64_t v, const Point& p) { return v < p.sample; });
  // s lies strictly between the first and last samples here, so after is neither begin() nor end()
  // and both neighbours exist.
  const Point& a1 = *after;
  const Point& a0 = *(after - 1);
  if (a1.sample == a0.sample) return a0.host_ms;
  // When the host clock steps back between two anchors the difference counts as 0, so the time
  // holds at the earlier anchor's value.
  const uint64_t d = a1.host_ms > a0.host_ms ? a1.host_ms - a0.host_ms : 0;
  return a0.host_ms + static_cast<uint64_t>(u128{d} * (s - a0.sample) / (a1.sample - a0.sample));
}

// The pointers refer into the caller's vector and dangle once it is destroyed or reallocated.
std::vector<const Utterance*> Timeline::ordered(const std::vector<Utterance>& utterances) {
  std::vector<const Utterance*> out;
  out.reserve(utterances.size());
  for (const auto& u : utterances) out.push_back(&u);
  std::stable_sort(out.begin(), out.end(), timeline_less);
  return out;
}

std::vector<UtteranceId> Timeline::order(const std::vector<Utterance>& utterances) {
  std::vector<UtteranceId> out;
  out.reserve(utterances.size());
  for (const Utterance* u : ordered(utterances)) out.push_back(u->id);
  return out;
}

std::vector<const Utterance*> system_utterances(const std::vector<Utterance>& utterances) {
  std::vector<const Utterance*> out;
  for (const auto& u : utterances)
    if (u.track == SpoolTrack::System) out.push_back(&u);
  return out;
}

Range expand_to_words(std::string_view text, Range bytes) {
  const size_t end = floor_boundary(text, std::min<uint64_t>(bytes.end, text.size()));
  // Clamping the start to the end turns a reversed range into an empty one.
  const size_t start = floor_boundary(text, std::min<uint64_t>(bytes.start, end));
  // The first and last non-whitespace characters inside [start, end).
  std::optional<size_t> first;
  size_t last_end = 0;
  for (size_t i = start; i < end;) {
    const unicode::Scalar c = unicode::decode_at(text, i);
    if (!unicode::is_white_space(c.value)) {
      if (!first) first = i;
      last_end = i + c.length;
    }
    i += c.length;
  }
  if (!first) return {start, start};
  // Walk left from the first to just after the nearest whitespace; right from the
  // last to the next whitespace.
  size_t word_start = 0;
  // Scans forward from the beginning of the text; the last whitespace found before the word wins.
  for (unicode::Scalar c : unicode::scalars(text.substr(0, *first)))
    if (unicode::is_white_space(c.value)) word_start = c.offset + c.length;
  size_t word_end = text.size();
  for (size_t i = last_end; i < text.size();) {
    const unicode::Scalar c = unicode::decode_at(text, i);
    if (unicode::is_white_space(c.value)) {
      word_end = i;
      break;
    }
    i += c.length;
  }
  // Only whitespace before the word: from 0; only whitespace after it: to the end.
  if (all_white_space(text.substr(0, word_start))) word_start = 0;
  if (all_white_space(text.substr(word_end))) word_end = text.size();
  return {word_start, word_end};
}

// ---------------------------------------------------------------------------------

std::optional<uint32_t> track_of_speaker(std::string_view speaker) {
  // Values above the placeholder do not fit a u32 and are refused together with it, which keeps
  // the cast below lossless.
  if (speaker.substr(0, 4) != "sys-") return std::nullopt;
  auto n = parse_decimal_u64(speaker.substr(4));
  if (!n || *n >= kUnplacedSpeaker) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

bool is_unplaced_speaker(std::string_view speaker) {
  if (speaker.substr(0, 4) != "sys-") return false;
  auto n = parse_decimal_u64(speaker.substr(4));
  return n && *n == kUnplacedSpeaker;
}

std::string owner_label() {
  OwnerName& o = owner();
  std::shared_lock lock(o.mu);
  return o.name ? *o.name : "Me";
}

void set_owner_name(std::optional<std::string> name) {
  OwnerName& o = owner();
  std::unique_lock lock(o.mu);
  o.name = std::move(name);
}

// The placeholder is tested before the general form, otherwise it would be shown as "Speaker
// 4294967296".
std::string speaker_label(std::string_view speaker) {
  if (speaker == "mic") return owner_label();
  if (is_unplaced_speaker(speaker)) return "Unknown speaker";
  if (speaker.substr(0, 4) == "sys-")
    if (auto n = parse_decimal_u64(speaker.substr(4)))
      return "Speaker " + std::to_string(*n == kU64Max ? kU64Max : *n + 1);
  return std::string(speaker);
}

std::string labelled_lines(const std::vector<Utterance>& utterances) {
  // Read once, so all lines carry the same owner label even if another thread changes the name
  // meanwhile.
  const std::string owner_text = owner_label();
  std::string out;
  for (const auto& u : utterances) {
    out += u.track == SpoolTrack::System ? std::string("Them") : owner_text;
    out += ": ";
    out += u.text;
    out += '\n';
  }
  return out;
}

}  // namespace dravo::meeting
