/*
 * Turns stored rows into labelled turns and picks out those that sound like promises or requests.
 * compact_rows cleans each row, tests the cleaned text for being a mere acknowledgement, and only
 * then looks up the label that decides whether the row extends the last turn or opens a new one.
 * render_turns and commitment_turns work on that result, and a turn carries its number with it, so
 * a selected subset still shows the numbers of the full list. No state is kept between calls.
 */
#include "core/meeting/notes/compact.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/base/ascii.h"
#include "core/base/unicode.h"
#include "core/meeting/notes/text.h"
#include "core/meeting/store/speaker_labels.h"

namespace dravo::meeting::notes {

// Entries must be lower case with a straight apostrophe, because carries_commitment brings the
// text into that form before searching. One match is enough, so the order does not change the
// result.
const std::vector<std::string_view> kCommitmentPhrases = {
    "i'll",      "i will",      "we'll",   "we will",      "i can",         "can you",      "could you",
    "will you",  "would you",   "let me",  "i'm going to", "i am going to", "take it over", "take that over",
    "own it",    "own that",    "own the", "by monday",    "by tuesday",    "by wednesday", "by thursday",
    "by friday", "by tomorrow", "by next", "by the end",   "by end of",     "today"};

namespace {

// The three views point into the caller's text and together give back the whole word. Without a
// letter or digit, all of it is prefix and the core is empty.
struct Word {
  std::string_view prefix, core, suffix;
};

// The core runs from the first to the last letter or digit and keeps punctuation in between:
// "(mm-hmm)," gives "(", "mm-hmm" and "),".
Word split_word(std::string_view w) {
  size_t first = std::string_view::npos, last_end = 0;
  each_scalar(w, [&](unicode::Scalar c) {
    if (is_alnum(c.value)) {
      if (first == std::string_view::npos) first = c.offset;
      last_end = c.offset + c.length;
    }
  });
  if (first == std::string_view::npos) return {w, {}, {}};
  return {w.substr(0, first), w.substr(first, last_end - first), w.substr(last_end)};
}

// At least one tail character is required, so "um" and "ummm" match "u" plus 'm', but "u" does
// not. Without the size check the empty remainder would pass all_of.
bool repeated(std::string_view core, char tail, std::string_view head) {
  if (core.size() < head.size() + 1 || core.substr(0, head.size()) != head) return false;
  return std::all_of(core.begin() + static_cast<long>(head.size()), core.end(), [&](char c) { return c == tail; });
}

bool is_filler(std::string_view core) {
  if (core.empty() || chars_in(core) < 2) return false;
  const std::string lower = lowercase(core);
  if (lower == "er" || lower == "erm" || lower == "mhm" || lower == "mm-hmm") return true;
  return repeated(lower, 'm', "u") || repeated(lower, 'h', "u") || repeated(lower, 'm', "h");
}

bool ascii_case_equal(std::string_view a, std::string_view b) { return ascii::equal_ignoring_case(a, b); }

// A word is one kept piece: its prefix and core from one spoken word, its suffix
// possibly from a later repeat that folded into it.
struct Kept {
  std::string_view prefix, core, suffix;
};

}  // namespace

std::string clean_text(std::string_view text) {
  std::vector<Kept> kept;
  for (std::string_view w : white_space_words(text)) {
    const Word word = split_word(w);
    if (is_filler(word.core)) continue;
    // Words of punctuation alone have an empty core and must not count as repeats of each other.
    if (!kept.empty() && !word.core.empty()) {
      Kept& last = kept.back();
      // Only a bare or comma-ended word absorbs its repeat, so "no, no." becomes "no." while "No.
      // No." stays. The later suffix wins because it holds the punctuation that ends the run.
      if (ascii_case_equal(last.core, word.core) && (last.suffix.empty() || last.suffix == ",")) {
        last.suffix = word.suffix;
        continue;
      }
    }
    kept.push_back({word.prefix, word.core, word.suffix});
  }
  // Trailing commas are stripped after joining, since a dropped last word can leave one behind:
  // "yes, um" gives "yes".
  std::string out;
  for (const Kept& k : kept) {
    if (!out.empty()) out += ' ';
    out.append(k.prefix).append(k.core).append(k.suffix);
  }
  while (!out.empty() && out.back() == ',') out.pop_back();
  return out;
}

// Text with no words returns true, which is how compact_rows also drops rows that were nothing but
// fillers. "Okay, thank you." becomes "okay thanks" and passes; "okay-ish" stays one piece and
// fails.
bool is_acknowledgement(std::string_view cleaned) {
  std::string joined;
  size_t start = 0;
  // Empty runs between two separators are skipped, so words end up one space apart, as the "thank
  // you" search needs.
  auto flush = [&](size_t end) {
    if (end > start) {
      if (!joined.empty()) joined += ' ';
      joined += lowercase(cleaned.substr(start, end - start));
    }
  };
  each_scalar(cleaned, [&](unicode::Scalar c) {
    if (is_alnum(c.value) || c.value == U'-' || c.value == U'\'') return;
    flush(c.offset);
    start = c.offset + c.length;
  });
  // The last word has no separator after it to trigger a flush.
  flush(cleaned.size());
  for (size_t at = joined.find("thank you"); at != std::string::npos; at = joined.find("thank you", at + 6))
    joined.replace(at, 9, "thanks");
  static constexpr std::array<std::string_view, 6> kAcks = {"ok", "okay", "yeah", "sure", "right", "thanks"};
  size_t from = 0;
  while (from <= joined.size()) {
    size_t sp = joined.find(' ', from);
    if (sp == std::string::npos) sp = joined.size();
    const std::string_view piece = std::string_view(joined).substr(from, sp - from);
    if (!piece.empty() && std::find(kAcks.begin(), kAcks.end(), piece) == kAcks.end()) return false;
    from = sp + 1;
  }
  return true;
}

// Skipped rows do not end a turn: if A speaks, B says "yeah" and A goes on, A's two rows become
// one turn without B's id. Rows join by shown label, so two speakers shown under the same name
// would join too.
std::vector<Turn> compact_rows(const std::vector<Utterance>& rows, const std::vector<SpeakerAssignment>& speakers) {
  // Taken from all rows, including those skipped below, so labels agree with presentation_labels
  // for the same input.
  const SpeakerOrder order = SpeakerOrder::of(rows);
  std::vector<Turn> turns;
  for (const Utterance& row : rows) {
    // Checked before the casts below, which would otherwise cut the number to 32 bits.
    if (row.id.seq > UINT32_MAX) continue;
    std::string cleaned = clean_text(row.text);
    if (is_acknowledgement(cleaned)) continue;
    std::string label = speaker_name(row.attribution, speakers, order);
    if (!turns.empty() && turns.back().label == label) {
      Turn& t = turns.back();
      t.text += ' ';
      t.text += cleaned;
      t.ids.push_back(static_cast<uint32_t>(row.id.seq));
      continue;
    }
    Turn t;
    t.label = std::move(label);
    t.text = std::move(cleaned);
    t.ids.push_back(static_cast<uint32_t>(row.id.seq));
    t.number = static_cast<uint32_t>(std::min<size_t>(turns.size() + 1, UINT32_MAX));
    turns.push_back(std::move(t));
  }
  return turns;
}

// Nothing is filtered here, so a speaker who only said "yeah" is listed although no turn carries
// that label.
std::vector<std::string> presentation_labels(const std::vector<Utterance>& rows,
                                             const std::vector<SpeakerAssignment>& speakers) {
  const SpeakerOrder order = SpeakerOrder::of(rows);
  std::vector<std::string> labels;
  for (const Utterance& row : rows) {
    std::string label = speaker_name(row.attribution, speakers, order);
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(std::move(label));
  }
  return labels;
}

std::vector<std::string> render_turns(const std::vector<Turn>& turns, bool with_ids) {
  std::vector<std::string> lines;
  lines.reserve(turns.size());
  for (const Turn& t : turns)
    lines.push_back(with_ids ? fmt::format("§{} {}: {}", t.number, t.label, t.text)
                             : fmt::format("{}: {}", t.label, t.text));
  return lines;
}

namespace {

// The character that ends just before byte `at`.
char32_t char_before(std::string_view s, size_t at) {
  // `at` must be above 0, or the subtraction wraps. The loop then steps back over UTF-8
  // continuation bytes, at most to four bytes before `at`.
  size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && at - start < 4) --start;
  return unicode::decode_at(s, start).value;
}

// An apostrophe is a boundary, so "today's" matches "today"; "own them" does not match "own the".
bool boundary(char32_t c) { return !is_alnum(c) && c != U'_'; }

bool carries_commitment(const std::string& text) {
  std::string lower = lowercase(text);
  // The curly apostrophe is three bytes in UTF-8 and shrinks to one, so offsets are valid only in
  // `lower` after this loop.
  for (size_t at = lower.find("\u2019"); at != std::string::npos; at = lower.find("\u2019", at + 1))
    lower.replace(at, 3, "'");
  for (std::string_view phrase : kCommitmentPhrases) {
    // A hit inside a longer word does not end the search; a later occurrence of the same phrase
    // may stand alone.
    for (size_t at = lower.find(phrase); at != std::string::npos; at = lower.find(phrase, at + 1)) {
      const size_t end = at + phrase.size();
      const bool before_ok = at == 0 || boundary(char_before(lower, at));
      const bool after_ok = end >= lower.size() || boundary(unicode::decode_at(lower, end).value);
      if (before_ok && after_ok) return true;
    }
  }
  return false;
}

}  // namespace

// Flagging first and copying afterwards keeps the order and yields each turn once even where
// neighbourhoods overlap: hits at indexes 1 and 2 of five turns give 0 to 3.
std::vector<Turn> commitment_turns(const std::vector<Turn>& turns) {
  const size_t n = turns.size();
  std::vector<bool> flagged(n, false);
  for (size_t i = 0; i < n; ++i) {
    if (!carries_commitment(turns[i].text)) continue;
    // The range is clamped at both ends; n is at least 1 inside the loop, so n - 1 cannot wrap.
    for (size_t j = i == 0 ? 0 : i - 1; j <= std::min(i + 1, n - 1); ++j) flagged[j] = true;
  }
  std::vector<Turn> out;
  for (size_t i = 0; i < n; ++i)
    if (flagged[i]) out.push_back(turns[i]);
  return out;
}

}  // namespace dravo::meeting::notes
