// The JSON forms of the transcript's rows (utterance, revision, gap) and of the
// records nested in them and in other rows (utterance id and passage, attribution,
// ranges, assignee, notes routes). The rules of row_codec.h hold; in addition a range
// refuses any key but "start" and "end", every variant with data refuses its bare
// word, and a speaker span writes "row_only" only when it is set.
#pragma once

#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/meeting_records/store_error.h"
#include "core/meeting_records/transcript.h"

namespace dravo::json {
class Cursor;
}

namespace dravo::meeting {

MeetingResult<std::string> encode_row(const Utterance& row);
MeetingResult<std::string> encode_row(const Revision& row);
MeetingResult<std::string> encode_row(const GapEvent& row);
MeetingResult<Utterance> decode_utterance_row(std::string_view bytes);
MeetingResult<Revision> decode_revision_row(std::string_view bytes);
MeetingResult<GapEvent> decode_gap_row(std::string_view bytes);
// An utterance row read in place when its bytes are exactly the writer's (compact, every
// member in order): true with `out` filled; false for any other text, valid or not, which
// decode_utterance_row then reads (`out` is then partly written). With RawText::Passed
// the raw text is checked as it is read and left empty (for views that show the text
// alone), and the meeting id's string is given room for kShownIdRoom more bytes, so a
// view can append ":{seq}" to it in place; the row is taken or refused exactly as with
// RawText::Kept.
enum class RawText : bool { Kept, Passed };
inline constexpr std::size_t kShownIdRoom = 21;  // ':' and the 20 digits of a u64
bool read_compact_row(std::string_view bytes, Utterance& out, RawText raw = RawText::Kept);

#define DRAVO_TRANSCRIPT_CODEC(T)                                  \
  json::Result<T> decode_json(const json::Value& v, json::Tag<T>); \
  void encode_json(json::Writer& w, const T& value);
DRAVO_TRANSCRIPT_CODEC(Range)
DRAVO_TRANSCRIPT_CODEC(UtteranceId)
DRAVO_TRANSCRIPT_CODEC(NormalizeFacts)
DRAVO_TRANSCRIPT_CODEC(Attribution)
DRAVO_TRANSCRIPT_CODEC(Utterance)
DRAVO_TRANSCRIPT_CODEC(CutBy)
DRAVO_TRANSCRIPT_CODEC(RevisionPart)
DRAVO_TRANSCRIPT_CODEC(Revision)
DRAVO_TRANSCRIPT_CODEC(UtteranceRef)
DRAVO_TRANSCRIPT_CODEC(Assignee)
DRAVO_TRANSCRIPT_CODEC(SummaryRoute)
DRAVO_TRANSCRIPT_CODEC(ActionsRoute)
DRAVO_TRANSCRIPT_CODEC(GapKind)
DRAVO_TRANSCRIPT_CODEC(GapEvent)
#undef DRAVO_TRANSCRIPT_CODEC

// The same read straight from a row's bytes, as row_codec.h says.
#define DRAVO_TRANSCRIPT_READER(T) bool read_json(json::Cursor& c, T& out);
DRAVO_TRANSCRIPT_READER(Range)
DRAVO_TRANSCRIPT_READER(UtteranceId)
DRAVO_TRANSCRIPT_READER(NormalizeFacts)
DRAVO_TRANSCRIPT_READER(Attribution)
DRAVO_TRANSCRIPT_READER(Utterance)
DRAVO_TRANSCRIPT_READER(CutBy)
DRAVO_TRANSCRIPT_READER(RevisionPart)
DRAVO_TRANSCRIPT_READER(Revision)
DRAVO_TRANSCRIPT_READER(UtteranceRef)
DRAVO_TRANSCRIPT_READER(Assignee)
DRAVO_TRANSCRIPT_READER(GapKind)
DRAVO_TRANSCRIPT_READER(GapEvent)
#undef DRAVO_TRANSCRIPT_READER

}  // namespace dravo::meeting

namespace dravo::json {
// {"speaker_span":{...}}, {"repair":{...}} or {"cut":{...}}.
template <>
struct Codec<meeting::RevisionKind> {
  static Result<meeting::RevisionKind> decode(const Value& v);
  static void encode(Writer& w, const meeting::RevisionKind& k);
};
}  // namespace dravo::json
