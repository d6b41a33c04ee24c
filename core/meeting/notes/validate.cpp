/*
 * Checks drafted lines against the transcript they cite and reports what does not hold.
 * `TurnIndex` numbers the compacted turns from 1 and gathers their content words; `validate` runs
 * each configured check on each line and returns findings with the line's position, leaving it to
 * the caller what to drop or flag. Overlap, duplicates and assignees are all compared through
 * `content_words`, so a change there shifts all three.
 */
#include "core/meeting/notes/validate.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/meeting/notes/text.h"

namespace dravo::meeting::notes {
namespace {

// Looked up by binary search: keep it sorted and in lower case, and keep the array size equal to
// the number of words, as spare slots would be empty strings that break the order at the end.
constexpr std::array<std::string_view, 90> kStopWords = {
    "about", "after", "all",   "also",  "and",   "any",    "are",  "as",   "at",   "be",    "been", "before", "being",
    "but",   "by",    "can",   "could", "did",   "do",     "does", "for",  "from", "had",   "has",  "have",   "he",
    "her",   "here",  "him",   "his",   "how",   "if",     "in",   "into", "is",   "it",    "its",  "just",   "me",
    "might", "more",  "most",  "must",  "my",    "no",     "not",  "of",   "okay", "on",    "only", "or",     "other",
    "our",   "out",   "over",  "shall", "she",   "should", "so",   "some", "than", "that",  "the",  "their",  "them",
    "then",  "there", "these", "they",  "this",  "those",  "to",   "up",   "us",   "very",  "was",  "we",     "were",
    "what",  "when",  "where", "which", "while", "who",    "why",  "will", "with", "would", "you",  "your"};

bool is_stop_word(std::string_view w) { return std::binary_search(kStopWords.begin(), kStopWords.end(), w); }

float ratio(size_t num, size_t den) { return den == 0 ? 0.0f : static_cast<float>(num) / static_cast<float>(den); }

// Walks both sets in step, which needs them to iterate in ascending order.
size_t intersection_size(const WordSet& a, const WordSet& b) {
  size_t n = 0;
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) ++i;
    else if (*j < *i) ++j;
    else {
      ++n;
      ++i;
      ++j;
    }
  }
  return n;
}

}  // namespace

std::string_view check_name(CheckKind kind) {
  switch (kind) {
    case CheckKind::EvidenceInWindow: return "evidence_in_window";
    case CheckKind::SaidByPresent: return "said_by_present";
    case CheckKind::AssigneeGrounded: return "assignee_grounded";
    case CheckKind::ContentWordOverlap: return "content_word_overlap";
    case CheckKind::DuplicateMerge: return "duplicate_merge";
  }
  // Reached only by a kind the switch does not list.
  return "evidence_in_window";
}

// The order matters: findings come out in it, and an item's first finding becomes its flag. The
// first three checks do not read their threshold.
std::vector<GroundingCheck> default_checks() {
  return {{CheckKind::EvidenceInWindow, 0},
          {CheckKind::SaidByPresent, 0},
          {CheckKind::AssigneeGrounded, 0},
          {CheckKind::ContentWordOverlap, 0.4f},
          {CheckKind::DuplicateMerge, 0.7f}};
}

WordSet content_words(std::string_view text) {
  WordSet out;
  size_t start = 0;
  auto flush = [&](size_t end) {
    // Two separators in a row leave an empty piece.
    if (end <= start) return;
    const std::string_view piece = text.substr(start, end - start);
    if (chars_in(piece) < 2) return;
    std::string lower = lowercase(piece);
    if (!is_stop_word(lower)) out.insert(std::move(lower));
  };
  each_scalar(text, [&](unicode::Scalar c) {
    if (is_alnum(c.value)) return;
    flush(c.offset);
    start = c.offset + c.length;
  });
  // A text that ends in a word has no separator to trigger its last piece.
  flush(text.size());
  return out;
}

TurnIndex::TurnIndex(const std::vector<Utterance>& utterances, const std::vector<SpeakerAssignment>& speakers)
    : turns_(compact_rows(utterances, speakers)), names_(presentation_labels(utterances, speakers)) {
  for (const Turn& t : turns_) {
    WordSet w = content_words(t.text);
    // `merge` moves over the words not yet present; the rest stay in `w` and go with it.
    words_.merge(w);
  }
}

const Turn* TurnIndex::turn(uint32_t number) const {
  if (number == 0 || number > turns_.size()) return nullptr;
  return &turns_[number - 1];
}

std::optional<std::string> TurnIndex::text(uint32_t number) const {
  const Turn* t = turn(number);
  return t ? std::optional<std::string>(t->text) : std::nullopt;
}

std::optional<std::string> TurnIndex::label(uint32_t number) const {
  const Turn* t = turn(number);
  return t ? std::optional<std::string>(t->label) : std::nullopt;
}

// The turns within `radius` of `number`, cut to those that exist: of three turns, number 1 with
// radius 1 gives turns 1 and 2. Both bounds are clamped before the arithmetic could wrap.
std::vector<std::string> TurnIndex::window(uint32_t number, uint32_t radius) const {
  const uint32_t lo = number > radius ? number - radius : 0;
  const uint32_t hi = UINT32_MAX - number < radius ? UINT32_MAX : number + radius;
  std::vector<std::string> out;
  const uint64_t last = std::min<uint64_t>(hi, turns_.size());
  for (uint64_t n = std::max<uint32_t>(lo, 1); n <= last; ++n) out.push_back(turns_[n - 1].text);
  return out;
}

// `said_by` is set even when the draft says 0, a number no turn has, so `validate` reports it.
Line Line::from(const ActionDraft& draft) { return {draft.text, draft.evidence, draft.assignee, draft.said_by}; }

// The share of the line's content words found in the cited turns and their direct neighbours: two
// of three words found gives 0.67. It answers nothing, not 0, when the line has no content words
// or no cited window holds a turn, and the overlap check then stays silent.
std::optional<float> windowed_overlap(const Line& line, const GroundingIndex& index) {
  const WordSet w = content_words(line.text);
  if (w.empty()) return std::nullopt;
  std::vector<uint32_t> cited = line.evidence;
  if (line.said_by) cited.push_back(*line.said_by);
  WordSet u;
  bool cites = false;
  for (uint32_t n : cited) {
    const auto texts = index.window(n, 1);
    if (texts.empty()) continue;
    cites = true;
    for (const std::string& t : texts) {
      WordSet words = content_words(t);
      u.merge(words);
    }
  }
  if (!cites) return std::nullopt;
  return ratio(intersection_size(w, u), w.size());
}

bool assignee_grounded(std::string_view owner, const GroundingIndex& index) {
  const auto& names = index.names();
  // Labels are compared whole first, since one such as "Me" is a stop word and has no content
  // words to look up. Otherwise each word of the name must occur somewhere in the transcript, not
  // necessarily in one turn.
  if (std::find(names.begin(), names.end(), owner) != names.end()) return true;
  const WordSet w = content_words(owner);
  if (w.empty()) return false;
  return std::all_of(w.begin(), w.end(), [&](const std::string& x) { return index.words().count(x) > 0; });
}

std::vector<Finding> validate(const std::vector<Line>& lines, const GroundingIndex& index,
                              const std::vector<GroundingCheck>& checks) {
  std::vector<Finding> out;
  if (lines.empty() || checks.empty()) return out;
  // Kept parallel to `lines`, so the duplicate check does not split the texts again for each pair.
  std::vector<WordSet> words;
  words.reserve(lines.size());
  for (const Line& l : lines) words.push_back(content_words(l.text));
  for (size_t p = 0; p < lines.size(); ++p) {
    const Line& line = lines[p];
    auto add = [&](std::string message, CheckKind kind, std::optional<size_t> other = std::nullopt) {
      out.push_back({std::move(message), p, kind, other});
    };
    for (const GroundingCheck& check : checks) {
      switch (check.kind) {
        case CheckKind::EvidenceInWindow:
          for (uint32_t n : line.evidence)
            if (!index.text(n)) add(fmt::format("evidence id {} is not in the transcript", n), check.kind);
          break;
        case CheckKind::SaidByPresent:
          if (line.said_by && !index.text(*line.said_by))
            add(fmt::format("said_by id {} is not in the transcript", *line.said_by), check.kind);
          break;
        case CheckKind::AssigneeGrounded:
          if (line.assignee && !assignee_grounded(*line.assignee, index))
            add(fmt::format("assignee {} is not a label or a name this transcript carries",
                            log::quote_debug(*line.assignee)),
                check.kind);
          break;
        case CheckKind::ContentWordOverlap:
          // A ratio equal to the threshold passes here, while in the duplicate check an equal
          // similarity already counts.
          if (auto r = windowed_overlap(line, index); r && *r < check.threshold)
            add(fmt::format("content-word overlap {:.2f} is below {:.2f}", *r, check.threshold), check.kind);
          break;
        case CheckKind::DuplicateMerge: {
          const WordSet& a = words[p];
          if (a.empty()) break;
          // Looks at earlier lines only, so a pair is reported once, on the later line, with the
          // earlier one as `other`.
          for (size_t j = 0; j < p; ++j) {
            const WordSet& b = words[j];
            float sim = 0;
            if (!b.empty()) {
              const size_t inter = intersection_size(a, b);
              // Shared words over all distinct words: sets of 3 and 4 sharing 3 give 3 / (3 + 4 -
              // 3) = 0.75, a duplicate at 0.7.
              sim = ratio(inter, a.size() + b.size() - inter);
            }
            if (!(sim < check.threshold))
              add(fmt::format("duplicates item {} (similarity {:.2f})", j, sim), check.kind, j);
          }
          break;
        }
      }
    }
  }
  return out;
}

}  // namespace dravo::meeting::notes
