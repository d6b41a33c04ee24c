// The JSON forms of the meeting store's rows: compact, every key written in its
// declared order (absent values as null), enumerations externally tagged. Reading
// takes keys in any order, skips unknown keys, refuses duplicated ones, takes the
// positional array form too, and fills the documented defaults. Every failure is
// the store's `Row` error ("could not (de)serialize a meeting row: {reader text}").
#pragma once

#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/meeting_records/records.h"
#include "core/meeting_records/store_error.h"

namespace dravo::json {
class Cursor;
}

namespace dravo::meeting {

// The stored word of a notes state ("not_run", "written", ...).
std::string_view spelling(NotesState state);

MeetingResult<std::string> encode_row(const MeetingRecord& row);
MeetingResult<std::string> encode_row(const SpeakerAssignment& row);
MeetingResult<MeetingRecord> decode_meeting_row(std::string_view bytes);
// A meeting row read in place when its bytes are exactly the writer's and it holds no
// invitation: true with `out` filled; false for any other text, which decode_meeting_row
// then reads.
bool read_compact_meeting_row(std::string_view bytes, MeetingRecord& out);
MeetingResult<SpeakerAssignment> decode_speaker_row(std::string_view bytes);
// A speaker row as the meeting list reads it: its meeting id and display name are
// checked and passed over, so it fails exactly when decode_speaker_row does, and come
// back empty, as keep_listed() leaves a whole row.
MeetingResult<SpeakerAssignment> decode_listed_speaker_row(std::string_view bytes);
void keep_listed(SpeakerAssignment& row);

// The codecs of the nested records and enumerations (found by the JSON codec).
#define DRAVO_MEETING_CODEC(T)                                     \
  json::Result<T> decode_json(const json::Value& v, json::Tag<T>); \
  void encode_json(json::Writer& w, const T& value);
DRAVO_MEETING_CODEC(SpoolTrack)
DRAVO_MEETING_CODEC(AudioFileFormat)
DRAVO_MEETING_CODEC(CompletionReason)
DRAVO_MEETING_CODEC(NotesState)
DRAVO_MEETING_CODEC(NotesScope)
DRAVO_MEETING_CODEC(InterruptReason)
DRAVO_MEETING_CODEC(MeetingState)
DRAVO_MEETING_CODEC(AudioTrackRef)
DRAVO_MEETING_CODEC(MeetingContext)
DRAVO_MEETING_CODEC(MeetingFiling)
DRAVO_MEETING_CODEC(InviteResponse)
DRAVO_MEETING_CODEC(Organizer)
DRAVO_MEETING_CODEC(InvitePerson)
DRAVO_MEETING_CODEC(MeetingInvite)
DRAVO_MEETING_CODEC(MeetingRecord)
DRAVO_MEETING_CODEC(SpeakerRetention)
DRAVO_MEETING_CODEC(LinkBand)
DRAVO_MEETING_CODEC(PersonLink)
DRAVO_MEETING_CODEC(VoiceCandidate)
DRAVO_MEETING_CODEC(SpeakerAssignment)
#undef DRAVO_MEETING_CODEC

// The same records and words read straight from a row's bytes (core/base/json_record.h):
// false for any form the writer does not give, which the tree reader then takes.
#define DRAVO_MEETING_READER(T) bool read_json(json::Cursor& c, T& out);
DRAVO_MEETING_READER(SpoolTrack)
DRAVO_MEETING_READER(AudioFileFormat)
DRAVO_MEETING_READER(CompletionReason)
DRAVO_MEETING_READER(NotesState)
DRAVO_MEETING_READER(NotesScope)
DRAVO_MEETING_READER(MeetingState)
DRAVO_MEETING_READER(AudioTrackRef)
DRAVO_MEETING_READER(MeetingContext)
DRAVO_MEETING_READER(MeetingFiling)
DRAVO_MEETING_READER(InviteResponse)
DRAVO_MEETING_READER(Organizer)
DRAVO_MEETING_READER(InvitePerson)
DRAVO_MEETING_READER(MeetingInvite)
DRAVO_MEETING_READER(MeetingRecord)
DRAVO_MEETING_READER(SpeakerRetention)
DRAVO_MEETING_READER(LinkBand)
DRAVO_MEETING_READER(PersonLink)
DRAVO_MEETING_READER(VoiceCandidate)
DRAVO_MEETING_READER(SpeakerAssignment)
#undef DRAVO_MEETING_READER

}  // namespace dravo::meeting

namespace dravo::json {
// The sealed end is written {"completed":{"reason":S}} or {"interrupted":{"reason":R}}.
template <>
struct Codec<meeting::SealedEnd> {
  static Result<meeting::SealedEnd> decode(const Value& v);
  static void encode(Writer& w, const meeting::SealedEnd& e);
};
}  // namespace dravo::json
