// The names every view of a meeting shows for its speakers (export, assistant
// renderings, meeting list, transcript rows, notes, the moves log), so that one
// speaker reads the same everywhere. System-track speakers are numbered in the order
// they first speak: the first is "Speaker 1", whatever number separation gave it.
// Pure functions, apart from the owner label (timeline.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/meeting_records/records.h"
#include "core/meeting_records/transcript.h"

namespace dravo::meeting {

// Distinct "sys-N" ids (N a u32 other than the placeholder) in the order of their
// first attributed utterance on the timeline. Built on demand, never stored.
class SpeakerOrder {
 public:
  static SpeakerOrder of(const std::vector<Utterance>& utterances);
  // Appends a numbered system speaker not held yet; answers whether it did.
  bool insert(std::string_view speaker);
  // Its place counted from 1, or none.
  std::optional<size_t> place(std::string_view speaker) const;
  const std::vector<SpeakerId>& ids() const { return ids_; }

 private:
  std::vector<SpeakerId> ids_;
};

// Whether two short texts (speaker ids, labels) are the same, compared in place byte by
// byte: such texts are a few bytes long or differ early, where a library call costs more
// than the compare (views and lists compare them once a line).
inline bool same_short_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The label of an attribution, looking at no speaker row.
std::string display_label(const Attribution& attribution, const SpeakerOrder& order);
// The shown name of an utterance's (or action item's) speaker: the matching speaker
// row's presentation name, else `display_label`.
std::string speaker_name(const Attribution& attribution, const std::vector<SpeakerAssignment>& rows,
                         const SpeakerOrder& order);
// Rewrites "Speaker N" labels (not preceded by a letter or digit) found in `pairs`
// (old label → new label, first match wins) inside a text written with old labels.
std::string relabel_numbers(std::string_view text, const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace dravo::meeting
