/*
 * Turns speaker ids into the names people see. SpeakerOrder collects ids by first utterance, and a
 * speaker's place in it gives the number in "Speaker N". The naming functions prefer a stored
 * row's name, then that number, then a general label; relabel_numbers carries such labels over
 * into text written under an older numbering.
 */
#include "core/meeting/store/speaker_labels.h"

#include <algorithm>

#include "core/base/unicode.h"
#include "core/meeting_records/timeline.h"

namespace dravo::meeting {
namespace {

std::string numbered(size_t place) { return "Speaker " + std::to_string(place); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

SpeakerOrder SpeakerOrder::of(const std::vector<Utterance>& utterances) {
  SpeakerOrder order;
  // Most often the lines come in timeline order already (as the store reads them): then
  // they are taken as they are, which is what the stable sort would give.
  const auto later = [](const Utterance& a, const Utterance& b) {
    if (a.host_ms.start != b.host_ms.start) return a.host_ms.start > b.host_ms.start;
    if (a.track != b.track) return a.track > b.track;
    return a.id.seq > b.id.seq;
  };
  // Looks for a neighbouring pair whose left line belongs after its right one; equal lines do not
  // count. The comparison must use the same keys as Timeline::ordered, or the two branches could
  // number speakers differently.
  const bool in_order = std::adjacent_find(utterances.begin(), utterances.end(), later) == utterances.end();
  const auto take = [&](const Utterance& u) {
    const SpeakerId* s = u.attribution.named();
    // A speaker already placed is passed over without its checks.
    if (s && !(!order.ids_.empty() && same_short_text(order.ids_.back(), *s))) order.insert(*s);
  };
  if (in_order) {
    for (const Utterance& u : utterances) take(u);
  } else {
    for (const Utterance* u : Timeline::ordered(utterances)) take(*u);
  }
  return order;
}

bool SpeakerOrder::insert(std::string_view speaker) {
  // Keeps the ids distinct and lets in only those that track_of_speaker recognises.
  if (place(speaker) || !track_of_speaker(speaker)) return false;
  ids_.emplace_back(speaker);
  return true;
}

std::optional<size_t> SpeakerOrder::place(std::string_view speaker) const {
  auto it = std::find_if(ids_.begin(), ids_.end(), [&](const SpeakerId& id) { return same_short_text(id, speaker); });
  if (it == ids_.end()) return std::nullopt;
  return static_cast<size_t>(it - ids_.begin()) + 1;
}

std::string SpeakerAssignment::presentation_name(const SpeakerOrder& order) const {
  // A display name beats a linked person's name, and both beat the number.
  if (display_name) return *display_name;
  if (link) return link->name;
  if (auto at = order.place(speaker)) return numbered(*at);
  return speaker_label(speaker);
}

std::string display_label(const Attribution& a, const SpeakerOrder& order) {
  const SpeakerId* s = a.named();
  if (!s) return a.track == SpoolTrack::Microphone ? owner_label() : "Unknown speaker";
  if (auto at = order.place(*s)) return numbered(*at);
  return speaker_label(*s);
}

std::string speaker_name(const Attribution& a, const std::vector<SpeakerAssignment>& rows, const SpeakerOrder& order) {
  const SpeakerId* s = a.named();
  const SpeakerAssignment* row = nullptr;
  // A microphone line that names nobody belongs to the row with local id 0. A system line that
  // names nobody gets no row and ends as "Unknown speaker".
  if (!s && a.track == SpoolTrack::Microphone) {
    auto it = std::find_if(rows.begin(), rows.end(), [](const SpeakerAssignment& r) { return r.local_id == 0; });
    if (it != rows.end()) row = &*it;
  } else if (s) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const SpeakerAssignment& r) { return r.speaker == *s; });
    if (it != rows.end()) row = &*it;
  }
  return row ? row->presentation_name(order) : display_label(a, order);
}

// Works in one pass and never rescans what it has written, so labels can be swapped: with 1→2 and
// 2→1, "Speaker 1, Speaker 2" becomes "Speaker 2, Speaker 1".
std::string relabel_numbers(std::string_view text, const std::vector<std::pair<std::string, std::string>>& pairs) {
  constexpr std::string_view kWord = "Speaker ";
  std::string out;
  out.reserve(text.size());
  std::optional<char32_t> previous;
  size_t i = 0;
  while (i < text.size()) {
    const bool may_begin = !previous || !unicode::is_alphanumeric(*previous);
    if (may_begin && text.substr(i, kWord.size()) == kWord && i + kWord.size() < text.size() &&
        is_ascii_digit(text[i + kWord.size()])) {
      // Takes the full run of digits, so "Speaker 12" is not mistaken for "Speaker 1" followed by
      // a 2.
      size_t end = i + kWord.size();
      while (end < text.size() && is_ascii_digit(text[end])) ++end;
      const std::string_view label = text.substr(i, end - i);
      auto pair = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == label; });
      out += pair != pairs.end() ? std::string_view(pair->second) : label;
      previous = static_cast<char32_t>(text[end - 1]);
      i = end;
      continue;
    }
    // Steps by whole characters, so a letter beyond ASCII also counts as a letter before a label.
    const unicode::Scalar c = unicode::decode_at(text, i);
    out.append(text.substr(i, c.length));
    previous = c.value;
    i += c.length;
  }
  return out;
}

}  // namespace dravo::meeting
