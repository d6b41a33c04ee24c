/*
 * Reads a model's JSON answer into the notes records. Each `decode_json` overload hands a field
 * list to the shared record reader, together with the option that refuses foreign keys.
 */
#include "core/meeting/notes/schema.h"

#include "core/base/json_record.h"

namespace dravo::meeting::notes {

namespace {

constexpr json::ReadOptions kOwnKeysOnly{.deny_unknown = true};

// Generic over record and visitor, so the list only names keys and members. Keep its order equal
// to the struct's, because the array form goes by position.
constexpr auto kChunkNotesFields = [](auto& n, auto& f) {
  f.required("key_points", n.key_points);
  f.required("decisions", n.decisions);
};

constexpr auto kSummaryFields = [](auto& s, auto& f) {
  f.required("title", s.title);
  f.required("tldr", s.tldr);
  f.required("details", s.details);
};

// Only `assignee` and `due` may be left out; a draft without `said_by` or `evidence` is refused,
// since the grounding checks start from them.
constexpr auto kActionDraftFields = [](auto& a, auto& f) {
  f.required("text", a.text);
  f.required("said_by", a.said_by);
  f.optional("assignee", a.assignee);
  f.required("evidence", a.evidence);
  f.optional("due", a.due);
};

constexpr auto kActionsFields = [](auto& a, auto& f) { f.required("items", a.items); };

}  // namespace

json::Result<ChunkNotes> decode_json(const json::Value& v, json::Tag<ChunkNotes>) {
  return json::read_record<ChunkNotes>(v, "ChunkNotes", kChunkNotesFields, kOwnKeysOnly);
}

json::Result<Summary> decode_json(const json::Value& v, json::Tag<Summary>) {
  return json::read_record<Summary>(v, "Summary", kSummaryFields, kOwnKeysOnly);
}

json::Result<ActionDraft> decode_json(const json::Value& v, json::Tag<ActionDraft>) {
  return json::read_record<ActionDraft>(v, "ActionDraft", kActionDraftFields, kOwnKeysOnly);
}

json::Result<Actions> decode_json(const json::Value& v, json::Tag<Actions>) {
  return json::read_record<Actions>(v, "Actions", kActionsFields, kOwnKeysOnly);
}

}  // namespace dravo::meeting::notes
