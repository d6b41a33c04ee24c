#include "core/meeting/notes/schema.h"

namespace dravo::meeting::notes {

json::Result<ChunkNotes> decode_json(const json::Value& v, json::Tag<ChunkNotes>) {
  json::ObjectReader r(v, "ChunkNotes", 2);
  r.deny_unknown_fields();
  ChunkNotes out;
  r.required("key_points", out.key_points);
  r.required("decisions", out.decisions);
  return r.finish(std::move(out));
}

json::Result<Summary> decode_json(const json::Value& v, json::Tag<Summary>) {
  json::ObjectReader r(v, "Summary", 3);
  r.deny_unknown_fields();
  Summary out;
  r.required("title", out.title);
  r.required("tldr", out.tldr);
  r.required("details", out.details);
  return r.finish(std::move(out));
}

json::Result<ActionDraft> decode_json(const json::Value& v, json::Tag<ActionDraft>) {
  json::ObjectReader r(v, "ActionDraft", 5);
  r.deny_unknown_fields();
  ActionDraft out;
  r.required("text", out.text);
  r.required("said_by", out.said_by);
  r.optional("assignee", out.assignee);
  r.required("evidence", out.evidence);
  r.optional("due", out.due);
  return r.finish(std::move(out));
}

json::Result<Actions> decode_json(const json::Value& v, json::Tag<Actions>) {
  json::ObjectReader r(v, "Actions", 1);
  r.deny_unknown_fields();
  Actions out;
  r.required("items", out.items);
  return r.finish(std::move(out));
}

}  // namespace dravo::meeting::notes
