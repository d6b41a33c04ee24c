// The JSON forms of the notes row and the action-item row (the rules of row_codec.h).
#pragma once

#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/meeting/store/notes.h"
#include "core/meeting_records/store_error.h"

namespace dravo::meeting {

MeetingResult<std::string> encode_row(const NotesRecord& row);
MeetingResult<std::string> encode_row(const ActionItem& row);
MeetingResult<NotesRecord> decode_notes_row(std::string_view bytes);
MeetingResult<ActionItem> decode_action_item_row(std::string_view bytes);
// The same rows as the meeting list reads them: the text members it does not show
// are checked and passed over, so a row fails here exactly when its whole decode fails,
// and come back empty, as keep_listed() leaves a whole row.
MeetingResult<NotesRecord> decode_listed_notes_row(std::string_view bytes);
MeetingResult<ActionItem> decode_listed_action_item_row(std::string_view bytes);
void keep_listed(NotesRecord& row);
void keep_listed(ActionItem& row);

json::Result<NotesRecord> decode_json(const json::Value& v, json::Tag<NotesRecord>);
void encode_json(json::Writer& w, const NotesRecord& value);
json::Result<ActionItemState> decode_json(const json::Value& v, json::Tag<ActionItemState>);
void encode_json(json::Writer& w, const ActionItemState& value);
json::Result<ActionItem> decode_json(const json::Value& v, json::Tag<ActionItem>);
void encode_json(json::Writer& w, const ActionItem& value);

}  // namespace dravo::meeting
