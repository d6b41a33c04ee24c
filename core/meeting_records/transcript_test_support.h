// Small builders for transcript tests.
#pragma once

#include <string>

#include "core/meeting_records/timeline.h"
#include "core/meeting_records/transcript.h"

namespace dravo::meeting::testing {

// An utterance of `track` over `samples`, placed on the host clock at 1 ms per 16
// samples from `host_base`, its raw text equal to its text.
inline Utterance utterance(const std::string& meeting, uint64_t seq, SpoolTrack track, Range samples, std::string text,
                           Attribution attribution = {}, uint64_t host_base = 1'000'000) {
  Utterance u;
  u.id = {meeting, seq};
  u.track = track;
  u.attribution = attribution.kind == Attribution::Kind::Provisional ? Attribution::provisional(track) : attribution;
  u.raw_text = text;
  u.text = std::move(text);
  u.samples = samples;
  u.host_ms = {host_base + samples.start / 16, host_base + samples.end / 16};
  u.slots = slots_of(samples);
  return u;
}

inline Revision span(SpoolTrack track, uint64_t seq, Range samples, std::string speaker, bool by_human = false,
                     bool row_only = false) {
  return Revision{"", track, seq, 0, SpeakerSpan{samples, std::move(speaker), by_human, row_only}, {}};
}

inline Revision cut(SpoolTrack track, uint64_t seq, std::vector<uint64_t> at, uint64_t keep, CutBy by) {
  return Revision{"", track, seq, 0, Cut{std::move(at), keep, by}, {}};
}

inline Revision repair(SpoolTrack track, uint64_t seq, Range samples, std::string text) {
  return Revision{"", track, seq, 0, Repair{samples, text, text, {1, 0, false}, {}}, {}};
}

}  // namespace dravo::meeting::testing
