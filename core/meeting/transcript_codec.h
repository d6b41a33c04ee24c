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

namespace dravo::meeting {

MeetingResult<std::string> encode_row(const Utterance& row);
MeetingResult<std::string> encode_row(const Revision& row);
MeetingResult<std::string> encode_row(const GapEvent& row);
MeetingResult<Utterance> decode_utterance_row(std::string_view bytes);
MeetingResult<Revision> decode_revision_row(std::string_view bytes);
MeetingResult<GapEvent> decode_gap_row(std::string_view bytes);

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

}  // namespace dravo::meeting

namespace dravo::json {
// {"speaker_span":{...}}, {"repair":{...}} or {"cut":{...}}.
template <>
struct Codec<meeting::RevisionKind> {
  static Result<meeting::RevisionKind> decode(const Value& v);
  static void encode(Writer& w, const meeting::RevisionKind& k);
};
}  // namespace dravo::json
