// The records a notes model's JSON answer is read into, one per live prompt version.
// Each refuses a key that is not its own, a key given twice and a missing required
// key; the array of its fields in declaration order reads as well. The lengths and
// counts the schemas ask for are not enforced here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"

namespace dravo::meeting::notes {

struct ChunkNotes {
  std::vector<std::string> key_points;
  std::vector<std::string> decisions;
  bool operator==(const ChunkNotes&) const = default;
};

struct Summary {
  std::string title;
  std::string tldr;
  std::string details;
  bool operator==(const Summary&) const = default;
};

// One action item as the model states it; turn numbers are the "§N" of the prompt.
struct ActionDraft {
  std::string text;
  uint32_t said_by = 0;
  std::optional<std::string> assignee;
  std::vector<uint32_t> evidence;
  std::optional<std::string> due;
  bool operator==(const ActionDraft&) const = default;
};

struct Actions {
  std::vector<ActionDraft> items;
  bool operator==(const Actions&) const = default;
};

json::Result<ChunkNotes> decode_json(const json::Value& v, json::Tag<ChunkNotes>);
json::Result<Summary> decode_json(const json::Value& v, json::Tag<Summary>);
json::Result<ActionDraft> decode_json(const json::Value& v, json::Tag<ActionDraft>);
json::Result<Actions> decode_json(const json::Value& v, json::Tag<Actions>);

}  // namespace dravo::meeting::notes
