/*
 * Turns notes and action items into the JSON bytes of their rows and back. One field list per
 * record drives writing, both ways of reading and the shortened read for the meeting list, so a
 * member is added in one place. Encoding first checks the text for UTF-8 and then hands over to
 * the shared row codec. The listed reads pass over the members the list has no use for and then
 * clear them.
 */
#include "core/meeting/store/notes_codec.h"

#include "core/base/unicode.h"
#include "core/meeting/store/codec_support.h"
#include "core/meeting/store/transcript_codec.h"

namespace dravo::meeting {
namespace {

using codec::read_record;
using codec::write_record;

// Pairs each state with its word in the JSON. Rows already stored hold these words, so changing
// one would affect how they read.
DRAVO_UNIT_ENUM(ActionItemState, {"candidate", ActionItemState::Candidate}, {"confirmed", ActionItemState::Confirmed},
                {"done", ActionItemState::Done}, {"rejected", ActionItemState::Rejected})

constexpr auto kNotesFields = [](auto& r, auto& f) {
  // The list is generic in both arguments: r is the record, f the reader or writer that visits its
  // members, so the same lines serve both directions.
  f.required("meeting_id", r.meeting_id);
  f.required("title", r.title);
  f.defaulted("tldr", r.tldr);
  f.defaulted("details", r.details);
  f.required("prompt_version", r.prompt_version);
  f.required("model_id", r.model_id);
  f.required("written_at_ms", r.written_at_ms);
  f.defaulted("context_rev", r.context_rev);
};

constexpr auto kActionItemFields = [](auto& r, auto& f) {
  f.required("meeting_id", r.meeting_id);
  f.required("seq", r.seq);
  f.required("text", r.text);
  f.optional("said_by", r.said_by);
  f.optional("assignee", r.assignee);
  f.required("evidence", r.evidence);
  f.optional("due", r.due);
  f.optional("flagged", r.flagged);
  f.required("state", r.state);
  f.defaulted("edited", r.edited);
};

}  // namespace

json::Result<NotesRecord> decode_json(const json::Value& v, json::Tag<NotesRecord>) {
  // The 8 equals the number of members in kNotesFields, as the 10 for ActionItem equals the number
  // in kActionItemFields.
  return read_record<NotesRecord>(v, "NotesRecord", 8, kNotesFields);
}
void encode_json(json::Writer& w, const NotesRecord& value) { write_record(w, value, kNotesFields); }
json::Result<ActionItem> decode_json(const json::Value& v, json::Tag<ActionItem>) {
  return read_record<ActionItem>(v, "ActionItem", 10, kActionItemFields);
}
void encode_json(json::Writer& w, const ActionItem& value) { write_record(w, value, kActionItemFields); }
// Reads straight from a cursor into an existing record, where decode_json starts from a parsed
// value; both follow the same field list.
bool read_json(json::Cursor& c, NotesRecord& out) { return json::read_fields(c, out, kNotesFields); }
bool read_json(json::Cursor& c, ActionItem& out) { return json::read_fields(c, out, kActionItemFields); }

// The reader refuses text that is not UTF-8, so such a row would never read again (and
// with it every view of the meeting's notes): it is refused before it is written.
MeetingResult<std::string> encode_row(const NotesRecord& row) {
  for (const std::string* text :
       {&row.meeting_id, &row.title, &row.tldr, &row.details, &row.prompt_version, &row.model_id})
    if (!unicode::is_valid_utf8(*text)) return Err(MeetingStoreError::row("the text of the notes is not valid UTF-8"));
  return codec::encode_row_of(row);
}

MeetingResult<std::string> encode_row(const ActionItem& row) {
  std::vector<const std::string*> texts = {&row.meeting_id, &row.text};
  // Absent optional texts are left out, as there is nothing to check or dereference.
  if (row.due) texts.push_back(&*row.due);
  if (row.flagged) texts.push_back(&*row.flagged);
  // An assignee is either free text or a speaker, and only the string that its kind selects is
  // checked.
  if (row.assignee)
    texts.push_back(row.assignee->kind == Assignee::Kind::Text ? &row.assignee->text : &row.assignee->speaker.speaker);
  for (const std::string* text : texts)
    if (!unicode::is_valid_utf8(*text))
      return Err(MeetingStoreError::row("the text of action item " + std::to_string(row.seq) + " is not valid UTF-8"));
  return codec::encode_row_of(row);
}
MeetingResult<NotesRecord> decode_notes_row(std::string_view bytes) { return codec::decode_row_of<NotesRecord>(bytes); }
MeetingResult<ActionItem> decode_action_item_row(std::string_view bytes) {
  return codec::decode_row_of<ActionItem>(bytes);
}

// The list shows the notes' title and whether an item is open.
void keep_listed(NotesRecord& row) {
  // The title stays, and so do written_at_ms and context_rev, which are plain numbers.
  for (std::string* text : {&row.meeting_id, &row.tldr, &row.details, &row.prompt_version, &row.model_id})
    text->clear();
}
// Keeps seq, state and edited, along with said_by, assignee and evidence.
void keep_listed(ActionItem& row) {
  row.meeting_id.clear();
  row.text.clear();
  row.due.reset();
  row.flagged.reset();
}
MeetingResult<NotesRecord> decode_listed_notes_row(std::string_view bytes) {
  // These names have to match the members that keep_listed() clears. A name listed only here would
  // drop a member that a whole row keeps.
  static constexpr std::string_view kPassed[] = {"meeting_id", "tldr", "details", "prompt_version", "model_id"};
  auto row = codec::decode_row_passing<NotesRecord>(bytes, kNotesFields, kPassed);
  // Clearing again after the shortened decode makes the result equal to a whole decode followed by
  // keep_listed(), whatever the passed members were left holding.
  if (row) keep_listed(*row);
  return row;
}
MeetingResult<ActionItem> decode_listed_action_item_row(std::string_view bytes) {
  static constexpr std::string_view kPassed[] = {"meeting_id", "text", "due", "flagged"};
  auto row = codec::decode_row_passing<ActionItem>(bytes, kActionItemFields, kPassed);
  if (row) keep_listed(*row);
  return row;
}

}  // namespace dravo::meeting
