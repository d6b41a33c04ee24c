// The grounding checks of a notes model's action items against the transcript: the
// transcript index they read (turns, speaker labels, content words), the statement
// under test, the check kinds and `validate`, which reports findings and never fails.
//
// The index is read-only once built and may be shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/meeting/notes/compact.h"
#include "core/meeting/notes/schema.h"

namespace dravo::meeting::notes {

using WordSet = std::set<std::string>;

class GroundingIndex {
 public:
  virtual ~GroundingIndex() = default;
  // None for 0 and numbers past the last turn.
  virtual std::optional<std::string> text(uint32_t number) const = 0;
  virtual std::optional<std::string> label(uint32_t number) const = 0;
  virtual const std::vector<std::string>& names() const = 0;
  virtual const WordSet& words() const = 0;
  // Texts of turns number − radius ... number + radius that exist, in order.
  virtual std::vector<std::string> window(uint32_t number, uint32_t radius) const = 0;
};

class TurnIndex final : public GroundingIndex {
 public:
  TurnIndex(const std::vector<Utterance>& utterances, const std::vector<SpeakerAssignment>& speakers);
  std::optional<std::string> text(uint32_t number) const override;
  std::optional<std::string> label(uint32_t number) const override;
  const std::vector<std::string>& names() const override { return names_; }
  const WordSet& words() const override { return words_; }
  std::vector<std::string> window(uint32_t number, uint32_t radius) const override;
  const std::vector<Turn>& turns() const { return turns_; }

 private:
  const Turn* turn(uint32_t number) const;
  std::vector<Turn> turns_;
  std::vector<std::string> names_;
  WordSet words_;
};

// One statement to check.
struct Line {
  std::string text;
  std::vector<uint32_t> evidence;
  std::optional<std::string> assignee;
  std::optional<uint32_t> said_by;
  static Line from(const ActionDraft& draft);
};

enum class CheckKind : uint8_t {
  EvidenceInWindow,
  SaidByPresent,
  AssigneeGrounded,
  ContentWordOverlap,
  DuplicateMerge
};
// "evidence_in_window", "said_by_present", "assignee_grounded", "content_word_overlap", "duplicate_merge".
std::string_view check_name(CheckKind kind);

struct GroundingCheck {
  CheckKind kind = CheckKind::EvidenceInWindow;
  float threshold = 0;  // read by ContentWordOverlap (lowest overlap) and DuplicateMerge (similarity)
};

// The list a notes pass runs with.
std::vector<GroundingCheck> default_checks();

struct Finding {
  std::string message;
  size_t line = 0;
  CheckKind check = CheckKind::EvidenceInWindow;
  std::optional<size_t> other;  // DuplicateMerge: the earlier line it repeats
  bool operator==(const Finding&) const = default;
};

// Pieces between non-alphanumeric characters, of 2 characters or more, lowercased,
// without stop words.
WordSet content_words(std::string_view text);
// The share of the line's content words found around the turns it cites; none when it
// has no content words or cites nothing that exists.
std::optional<float> windowed_overlap(const Line& line, const GroundingIndex& index);
// A label byte for byte, or every content word in the transcript.
bool assignee_grounded(std::string_view owner, const GroundingIndex& index);
std::vector<Finding> validate(const std::vector<Line>& lines, const GroundingIndex& index,
                              const std::vector<GroundingCheck>& checks);

}  // namespace dravo::meeting::notes
