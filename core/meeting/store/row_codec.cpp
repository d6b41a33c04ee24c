/*
 * Turns meeting and speaker records into JSON rows and back. One field list per record drives both
 * writing and general reading, so the two agree on names and order. Meeting rows are first tried
 * by a compact reader that accepts just the exact byte form it expects; when it refuses, the
 * general decoder reads the same bytes from the start and supplies the result or the error.
 * Speaker rows go straight to the general decoder. A change to a field list or a stored word must
 * therefore be carried into the compact readers, or rows lose the quick path.
 */
#include "core/meeting/store/row_codec.h"

#include <algorithm>
#include <cmath>

#include "core/base/log.h"
#include "core/config/config_json.h"
#include "core/meeting/store/codec_support.h"
#include "core/meeting/store/compact_reader.h"

namespace dravo::meeting {
namespace {

constexpr std::string_view kTarget = "dravo_core::meeting::store";

using codec::read_record;
using codec::word_of;
using codec::write_record;

// These words are what rows on disk contain. Renaming one makes rows that hold the old word
// unreadable, while the enumerator can be renamed freely. The compact readers use the same words
// through tables such as kSpoolTrackWords.
DRAVO_UNIT_ENUM(SpoolTrack, {"microphone", SpoolTrack::Microphone}, {"system", SpoolTrack::System})
DRAVO_UNIT_ENUM(AudioFileFormat, {"flac", AudioFileFormat::Flac}, {"pcm16", AudioFileFormat::Pcm16})
DRAVO_UNIT_ENUM(CompletionReason, {"stopped", CompletionReason::Stopped},
                {"duration_cap", CompletionReason::DurationCap}, {"system_sleep", CompletionReason::SystemSleep})
DRAVO_UNIT_ENUM(NotesState, {"not_run", NotesState::NotRun}, {"pending", NotesState::Pending},
                {"writing", NotesState::Writing}, {"written", NotesState::Written},
                {"interrupted", NotesState::Interrupted}, {"failed", NotesState::Failed},
                {"model_missing", NotesState::ModelMissing}, {"memory_too_low", NotesState::MemoryTooLow})
DRAVO_UNIT_ENUM(NotesScope, {"full", NotesScope::Full}, {"summary_only", NotesScope::SummaryOnly})
DRAVO_UNIT_ENUM(InviteResponse, {"accepted", InviteResponse::Accepted}, {"tentative", InviteResponse::Tentative},
                {"declined", InviteResponse::Declined}, {"needs_action", InviteResponse::NeedsAction})
DRAVO_UNIT_ENUM(SpeakerRetention, {"persistent", SpeakerRetention::Persistent},
                {"per_session", SpeakerRetention::PerSession})
DRAVO_UNIT_ENUM(LinkBand, {"identified", LinkBand::Identified}, {"suggested", LinkBand::Suggested})
#undef DRAVO_UNIT_ENUM

using codec::one_field_payload;
using codec::write_one_field_variant;

// The record and the visitor are both generic, so one list serves a mutable record being read and
// a const one being written. The order is repeated as literals in read_compact_row: moving, adding
// or renaming a field here without changing it there sends rows written afterwards to the general
// decoder.
constexpr auto kMeetingFields = [](auto& r, auto& f) {
  f.required("id", r.id);
  f.required("started_at_unix_ms", r.started_at_unix_ms);
  f.optional("ended_at_unix_ms", r.ended_at_unix_ms);
  f.required("state", r.state);
  f.required("duration_ms", r.duration_ms);
  f.required("tracks", r.tracks);
  f.required("retention", r.retention);
  f.defaulted("notes", r.notes);
  f.defaulted("context", r.context);
  f.defaulted("filing", r.filing);
  f.defaulted("notes_scope", r.notes_scope);
  f.optional("title", r.title);
  f.optional("invite", r.invite);
};

// The order is spelled out again in read_compact for AudioTrackRef, and the two must stay in step.
constexpr auto kTrackFields = [](auto& r, auto& f) {
  f.required("track", r.track);
  f.required("format", r.format);
  f.required("file", r.file);
  f.required("samples", r.samples);
  f.required("bytes", r.bytes);
  f.required("sha256", r.sha256);
};

constexpr auto kContextFields = [](auto& r, auto& f) {
  f.required("text", r.text);
  f.required("rev", r.rev);
};

constexpr auto kFilingFields = [](auto& r, auto& f) {
  f.optional("project", r.project);
  f.defaulted("tags", r.tags);
};

constexpr auto kOrganizerFields = [](auto& r, auto& f) {
  f.optional("name", r.name);
  f.optional("email", r.email);
  f.required("is_self", r.is_self);
};

constexpr auto kPersonFields = [](auto& r, auto& f) {
  f.optional("name", r.name);
  f.optional("email", r.email);
  f.required("is_self", r.is_self);
  f.required("response", r.response);
};

// The description is for the notes prompt only and never stored.
constexpr auto kInviteFields = [](auto& r, auto& f) {
  f.required("provider", r.provider);
  f.required("event_id", r.event_id);
  f.optional("series_id", r.series_id);
  f.optional("title", r.title);
  f.required("start_ms", r.start_ms);
  f.required("end_ms", r.end_ms);
  f.optional("organizer", r.organizer);
  f.required("attendees", r.attendees);
  f.required("attendees_omitted", r.attendees_omitted);
};

constexpr auto kLinkFields = [](auto& r, auto& f) {
  f.required("person", r.person);
  f.required("name", r.name);
  f.required("band", r.band);
};

// The embedding must hold finite numbers by the time it is written; encode_json for
// SpeakerAssignment sees to that by dropping the whole sample otherwise.
constexpr auto kVoiceFields = [](auto& r, auto& f) {
  f.required("embedding", r.embedding);
  f.required("space", r.space);
  f.required("clean_ms", r.clean_ms);
};

// Used for the tree decoder, the cursor reader, the writer and the listed decoder, which refers to
// two of these names as strings.
constexpr auto kSpeakerFields = [](auto& r, auto& f) {
  f.required("meeting_id", r.meeting_id);
  f.required("local_id", r.local_id);
  f.required("speaker", r.speaker);
  f.optional("display_name", r.display_name);
  f.required("retention", r.retention);
  f.optional("link", r.link);
  f.optional("voiceprint", r.voiceprint);
};

}  // namespace

std::string_view spelling(NotesState state) { return word_of(kNotesStateWords, state); }

// Takes a bare word for the reasons without data and an object for the stalled one. A plain reason
// that carries a payload is refused, and an unknown word gives an error listing the accepted ones.
json::Result<InterruptReason> decode_json(const json::Value& v, json::Tag<InterruptReason>) {
  constexpr std::string_view words[] = {"app_crash",      "permission_revoked", "asr_stalled",
                                        "storage_failed", "asr_unavailable",    "system_sleep"};
  auto ref = json::read_variant(v);
  if (!ref) return Err(std::move(ref.error()));
  for (size_t i = 0; i < std::size(words); ++i) {
    if (ref->word != words[i]) continue;
    // The index in `words` becomes the enum value, so the words must stand in the order of
    // InterruptReason::Kind. A kind inserted in the middle of the enum needs its word at the same
    // place, or stored reasons would decode as their neighbours.
    const auto kind = static_cast<InterruptReason::Kind>(i);
    if (kind == InterruptReason::Kind::AsrStalled) {
      auto track = one_field_payload<SpoolTrack>(*ref, "struct variant InterruptReason::AsrStalled", "track");
      if (!track) return Err(std::move(track.error()));
      return InterruptReason::asr_stalled(*track);
    }
    if (auto unit = json::expect_unit_payload(*ref); !unit) return Err(std::move(unit.error()));
    // Microphone is a filler for reasons that have no track. The compact reader sets the same
    // value, so a record compares equal whichever way it was read.
    return InterruptReason{kind, SpoolTrack::Microphone};
  }
  return Err(json::unknown_variant(ref->word, words, ref->word_end));
}

// The stalled reason alone carries data and becomes {"asr_stalled":{"track":"system"}}, for
// example; the others are plain strings. The filler track of those others is not written.
void encode_json(json::Writer& w, const InterruptReason& r) {
  switch (r.kind) {
    case InterruptReason::Kind::AppCrash: w.value("app_crash"); break;
    case InterruptReason::Kind::PermissionRevoked: w.value("permission_revoked"); break;
    case InterruptReason::Kind::AsrStalled: write_one_field_variant(w, "asr_stalled", "track", r.track); break;
    case InterruptReason::Kind::StorageFailed: w.value("storage_failed"); break;
    case InterruptReason::Kind::AsrUnavailable: w.value("asr_unavailable"); break;
    case InterruptReason::Kind::SystemSleep: w.value("system_sleep"); break;
  }
}

// Accepts "processing" as another word for recording. As encode_json has no such word, a row read
// with it is written back as "recording".
json::Result<MeetingState> decode_json(const json::Value& v, json::Tag<MeetingState>) {
  constexpr std::string_view words[] = {"processing", "recording", "sealed", "complete", "interrupted"};
  auto ref = json::read_variant(v);
  if (!ref) return Err(std::move(ref.error()));
  const std::string_view w = ref->word;
  if (w == "processing" || w == "recording" || w == "complete") {
    if (auto unit = json::expect_unit_payload(*ref); !unit) return Err(std::move(unit.error()));
    return w == "complete" ? MeetingState::complete() : MeetingState::recording();
  }
  if (w == "sealed") {
    auto ends = one_field_payload<SealedEnd>(*ref, "struct variant MeetingState::Sealed", "ends");
    if (!ends) return Err(std::move(ends.error()));
    return MeetingState::sealed(*ends);
  }
  if (w == "interrupted") {
    auto reason = one_field_payload<InterruptReason>(*ref, "struct variant MeetingState::Interrupted", "reason");
    if (!reason) return Err(std::move(reason.error()));
    return MeetingState::interrupted(*reason);
  }
  return Err(json::unknown_variant(w, words, ref->word_end));
}

// The bare words straight from the bytes; a state with data through its tree decoder.
bool read_json(json::Cursor& c, MeetingState& out) {
  // The first character tells the forms apart: a quote starts a bare word, and anything else is
  // built into a tree for decode_json.
  if (c.peek() == '"') {
    std::string_view w;
    if (!c.text(w)) return false;
    // "sealed" and "interrupted" cannot stand as bare words, because their end or reason would be
    // missing, so they fail here along with unknown words.
    if (w == "complete") out = MeetingState::complete();
    else if (w == "recording" || w == "processing") out = MeetingState::recording();
    else return false;
    return true;
  }
  return json::detail::read_through(c, out, [](const json::Value& v) { return json::decode<MeetingState>(v); });
}

// Recording and complete are strings; the other two wrap one field, as in
// {"interrupted":{"reason":"app_crash"}}. The compact reader matches these exact shapes, so a
// change here has to be made there too.
void encode_json(json::Writer& w, const MeetingState& s) {
  switch (s.kind) {
    case MeetingState::Kind::Recording: w.value("recording"); break;
    case MeetingState::Kind::Complete: w.value("complete"); break;
    case MeetingState::Kind::Sealed: write_one_field_variant(w, "sealed", "ends", s.ends); break;
    case MeetingState::Kind::Interrupted: write_one_field_variant(w, "interrupted", "reason", s.reason); break;
  }
}

// Each number is the count of fields its list visits, such as 13 for kMeetingFields, and has to
// follow when a field is added or removed. SpeakerAssignment has its functions written out below
// because its encoder must look at the voice sample first.
DRAVO_RECORD_CODEC(AudioTrackRef, "AudioTrackRef", 6, kTrackFields)
DRAVO_RECORD_CODEC(MeetingContext, "MeetingContext", 2, kContextFields)
DRAVO_RECORD_CODEC(MeetingFiling, "MeetingFiling", 2, kFilingFields)
DRAVO_RECORD_CODEC(Organizer, "Organizer", 3, kOrganizerFields)
DRAVO_RECORD_CODEC(InvitePerson, "InvitePerson", 4, kPersonFields)
DRAVO_RECORD_CODEC(MeetingInvite, "MeetingInvite", 9, kInviteFields)
DRAVO_RECORD_CODEC(MeetingRecord, "MeetingRecord", 13, kMeetingFields)
DRAVO_RECORD_CODEC(PersonLink, "PersonLink", 3, kLinkFields)
DRAVO_RECORD_CODEC(VoiceCandidate, "VoiceCandidate", 3, kVoiceFields)

json::Result<SpeakerAssignment> decode_json(const json::Value& v, json::Tag<SpeakerAssignment>) {
  return read_record<SpeakerAssignment>(v, "SpeakerAssignment", 7, kSpeakerFields);
}

bool read_json(json::Cursor& c, SpeakerAssignment& out) { return json::read_fields(c, out, kSpeakerFields); }

// A voice sample holding a non-finite value would be written with null in its place
// and the row would never read again: the sample is dropped instead.
void encode_json(json::Writer& w, const SpeakerAssignment& value) {
  // A missing voiceprint counts as finite, and so does an empty embedding, since all_of is true
  // for no elements. One infinity or NaN is enough to make this false.
  const bool finite =
      !value.voiceprint || std::all_of(value.voiceprint->embedding.begin(), value.voiceprint->embedding.end(),
                                       [](float x) { return std::isfinite(x); });
  if (finite) return write_record(w, value, kSpeakerFields);
  log::warn(kTarget, "a speaker's voice sample holds a value that is not a number; the row is stored without it",
            {{"meeting_id", value.meeting_id}, {"local_id", value.local_id}});
  // The record is const, so the sample is removed from a copy. The caller's record keeps its
  // voiceprint, and the copy is made just in this rare case.
  SpeakerAssignment kept = value;
  kept.voiceprint.reset();
  write_record(w, kept, kSpeakerFields);
}

MeetingResult<std::string> encode_row(const MeetingRecord& row) { return codec::encode_row_of(row); }
MeetingResult<std::string> encode_row(const SpeakerAssignment& row) { return codec::encode_row_of(row); }
namespace {

using codec::CompactReader;

// Words for the compact reader. A retention word absent from this table does not make a row
// unreadable: the compact reader refuses it and the general decoder gets its turn.
constexpr json::Word<config::MeetingAudioRetention> kRetentionWords[] = {
    {"after_processing", config::MeetingAudioRetention::AfterProcessing},
    {"thirty_days", config::MeetingAudioRetention::ThirtyDays},
    {"ninety_days", config::MeetingAudioRetention::NinetyDays},
    {"until_deleted", config::MeetingAudioRetention::UntilDeleted}};
// The reasons written as a bare word.
constexpr json::Word<InterruptReason::Kind> kWordReasons[] = {
    {"app_crash", InterruptReason::Kind::AppCrash},
    {"permission_revoked", InterruptReason::Kind::PermissionRevoked},
    {"storage_failed", InterruptReason::Kind::StorageFailed},
    {"asr_unavailable", InterruptReason::Kind::AsrUnavailable},
    {"system_sleep", InterruptReason::Kind::SystemSleep}};

// The object form is tried first, then the bare words. This works because a failed `lit` leaves
// the reader where it was, which the other compact readers depend on as well.
bool read_compact(CompactReader& r, InterruptReason& out) {
  // Set first so that a reused record does not keep the track of an earlier stall when the new
  // reason is a bare word.
  out.track = SpoolTrack::Microphone;
  if (r.lit(R"({"asr_stalled":{"track":)")) {
    out.kind = InterruptReason::Kind::AsrStalled;
    return r.word(kSpoolTrackWords, out.track) && r.lit("}}");
  }
  return r.word(kWordReasons, out.kind);
}

// Tries the written forms one after another, each up to the point where its data begins. The older
// word "processing" is not among them, so such a row goes to the general decoder, which maps it to
// recording.
bool read_compact(CompactReader& r, MeetingState& out) {
  if (r.lit(R"("complete")")) return out = MeetingState::complete(), true;
  if (r.lit(R"("recording")")) return out = MeetingState::recording(), true;
  InterruptReason reason;
  if (r.lit(R"({"interrupted":{"reason":)")) {
    if (!read_compact(r, reason) || !r.lit("}}")) return false;
    return out = MeetingState::interrupted(reason), true;
  }
  if (r.lit(R"({"sealed":{"ends":{"completed":{"reason":)")) {
    CompletionReason done = CompletionReason::Stopped;
    // The four closing braces match the four opened by the literal above. With a stalled reason
    // the nested reader closes its own two first, so
    // {"sealed":{"ends":{"interrupted":{"reason":{"asr_stalled":{"track":"system"}}}}}} ends in
    // six.
    if (!r.word(kCompletionReasonWords, done) || !r.lit("}}}}")) return false;
    return out = MeetingState::sealed(done), true;
  }
  if (r.lit(R"({"sealed":{"ends":{"interrupted":{"reason":)")) {
    if (!read_compact(r, reason) || !r.lit("}}}}")) return false;
    return out = MeetingState::sealed(reason), true;
  }
  return false;
}

// Literals and values alternate in one chain that stops at the first mismatch. Spaces, another key
// order or an extra field all make it return false, leaving `out` partly filled.
bool read_compact(CompactReader& r, AudioTrackRef& out) {
  return r.lit(R"({"track":)") && r.word(kSpoolTrackWords, out.track) && r.lit(R"(,"format":)") &&
         r.word(kAudioFileFormatWords, out.format) && r.lit(R"(,"file":)") && r.string(out.file) &&
         r.lit(R"(,"samples":)") && r.u64(out.samples) && r.lit(R"(,"bytes":)") && r.u64(out.bytes) &&
         r.lit(R"(,"sha256":)") && r.string(out.sha256) && r.lit("}");
}

// A list of `read(r, element)`, with room for `room` of them made at its first. The
// elements a list already holds are read over (`read` writes every member), so a record
// read again keeps their strings' room; those left over are removed.
template <typename T, typename Read>
bool read_compact_list(CompactReader& r, std::vector<T>& out, std::size_t room, Read&& read) {
  if (!r.lit("[")) return false;
  // Counts the elements read, and so also marks the next slot to reuse. With 3 elements held and 2
  // in the row, slots 0 and 1 are overwritten and the third is erased at the end.
  std::size_t n = 0;
  if (!r.lit("]")) {
    // The room is reserved for an empty list alone; one with elements already has storage to
    // reuse. It is a starting size and not a limit, as emplace_back grows past it.
    if (out.empty()) out.reserve(room);
    do {
      // A comma commits to another element, so a trailing comma as in [1,] fails here when the
      // reader meets the bracket.
      if (!read(r, n < out.size() ? out[n] : out.emplace_back())) return false;
      ++n;
    } while (r.lit(","));
    if (!r.lit("]")) return false;
  }
  // For "[]" the count is still 0, so this clears whatever a reused record held.
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(n), out.end());
  return true;
}

bool read_compact(CompactReader& r, std::optional<uint64_t>& out) {
  if (r.null()) return out.reset(), true;
  // emplace puts a fresh 0 in place and the number is read into it. If the read fails the optional
  // is left engaged, which is harmless as long as callers drop the record on false.
  return r.u64(out.emplace());
}
// Over a string already there, in its room.
bool read_compact(CompactReader& r, std::optional<std::string>& out) {
  if (r.null()) return out.reset(), true;
  // Done for an empty optional alone, because emplacing over an existing string would throw away
  // its buffer.
  if (!out) out.emplace();
  return r.string(*out);
}

// A meeting row in the writer's form, read in place (see read_compact_row of an
// utterance); a row with an invitation is left to the general decoder.
bool read_compact_row(std::string_view bytes, MeetingRecord& out) {
  CompactReader r(bytes);
  // A meeting has a track of each kind at most.
  const auto track = [](CompactReader& rr, AudioTrackRef& t) { return read_compact(rr, t); };
  const auto text = [](CompactReader& rr, std::string& t) { return rr.string(t); };
  // The chain below accepts nothing but a null invitation and does not touch this member, so an
  // invitation from an earlier read into the same record must be cleared here.
  out.invite.reset();
  // Follows the order of kMeetingFields, with context and filing opened inline. On success each
  // other member has been overwritten, which makes reusing a record possible. Tracks start with
  // room for 2 and tags with room for 4. The final at_end refuses bytes after the closing brace,
  // so a row with a tail is not taken as a shorter valid one.
  return r.lit(R"({"id":)") && r.string(out.id) && r.lit(R"(,"started_at_unix_ms":)") &&
         r.u64(out.started_at_unix_ms) && r.lit(R"(,"ended_at_unix_ms":)") && read_compact(r, out.ended_at_unix_ms) &&
         r.lit(R"(,"state":)") && read_compact(r, out.state) && r.lit(R"(,"duration_ms":)") && r.u64(out.duration_ms) &&
         r.lit(R"(,"tracks":)") && read_compact_list(r, out.tracks, 2, track) && r.lit(R"(,"retention":)") &&
         r.word(kRetentionWords, out.retention) && r.lit(R"(,"notes":)") && r.word(kNotesStateWords, out.notes) &&
         r.lit(R"(,"context":{"text":)") && r.string(out.context.text) && r.lit(R"(,"rev":)") &&
         r.u32(out.context.rev) && r.lit(R"(},"filing":{"project":)") && read_compact(r, out.filing.project) &&
         r.lit(R"(,"tags":)") && read_compact_list(r, out.filing.tags, 4, text) && r.lit(R"(},"notes_scope":)") &&
         r.word(kNotesScopeWords, out.notes_scope) && r.lit(R"(,"title":)") && read_compact(r, out.title) &&
         r.lit(R"(,"invite":null})") && r.at_end();
}

}  // namespace

// Gives callers the compact attempt alone, into a record they can reuse from row to row. False
// means that the form was not recognised, not that the row is bad; `out` may then be a mix of old
// and new values and must not be used.
bool read_compact_meeting_row(std::string_view bytes, MeetingRecord& out) { return read_compact_row(bytes, out); }

// A refusal by the compact reader is not reported. The half-filled record is dropped, and the
// general decoder starts again on the full bytes, so an error message can come from that decoder
// alone.
MeetingResult<MeetingRecord> decode_meeting_row(std::string_view bytes) {
  MeetingRecord out;
  if (read_compact_row(bytes, out)) return out;
  return codec::decode_row_of<MeetingRecord>(bytes);
}
MeetingResult<SpeakerAssignment> decode_speaker_row(std::string_view bytes) {
  return codec::decode_row_of<SpeakerAssignment>(bytes);
}
// The list counts speakers by their id, local id and linked person.
void keep_listed(SpeakerAssignment& row) {
  // Empties the two fields a listing does without; the link and the rest of the row stay as
  // decoded.
  row.meeting_id.clear();
  row.display_name.reset();
}
// Names the two fields to pass over, then clears them in a decoded row, so a caller sees them
// empty however the bytes were read. A failed decode is returned unchanged. Do not write such a
// row back: its meeting id and display name would be lost.
MeetingResult<SpeakerAssignment> decode_listed_speaker_row(std::string_view bytes) {
  // These must match the names in kSpeakerFields letter for letter.
  static constexpr std::string_view kPassed[] = {"meeting_id", "display_name"};
  auto row = codec::decode_row_passing<SpeakerAssignment>(bytes, kSpeakerFields, kPassed);
  if (row) keep_listed(*row);
  return row;
}

}  // namespace dravo::meeting

namespace dravo::json {

// The outer word picks which reason type the "reason" field is decoded as, and that type in turn
// picks the alternative held. A "system_sleep" is valid under both words, so the word is what
// tells a completed end from an interrupted one.
Result<meeting::SealedEnd> Codec<meeting::SealedEnd>::decode(const Value& v) {
  constexpr std::string_view words[] = {"completed", "interrupted"};
  auto ref = read_variant(v);
  if (!ref) return Err(std::move(ref.error()));
  if (ref->word == "completed") {
    auto r = meeting::codec::one_field_payload<meeting::CompletionReason>(*ref, "struct variant SealedEnd::Completed",
                                                                          "reason");
    if (!r) return Err(std::move(r.error()));
    return meeting::SealedEnd(*r);
  }
  if (ref->word == "interrupted") {
    auto r = meeting::codec::one_field_payload<meeting::InterruptReason>(*ref, "struct variant SealedEnd::Interrupted",
                                                                         "reason");
    if (!r) return Err(std::move(r.error()));
    return meeting::SealedEnd(*r);
  }
  return Err(unknown_variant(ref->word, words, ref->word_end));
}

// Writes the same shape back, for example {"completed":{"reason":"stopped"}}. Whatever is not a
// CompletionReason is taken as an InterruptReason, so a third alternative would need its own
// branch: std::get would throw on it.
void Codec<meeting::SealedEnd>::encode(Writer& w, const meeting::SealedEnd& e) {
  if (const auto* c = std::get_if<meeting::CompletionReason>(&e))
    meeting::codec::write_one_field_variant(w, "completed", "reason", *c);
  else meeting::codec::write_one_field_variant(w, "interrupted", "reason", std::get<meeting::InterruptReason>(e));
}

}  // namespace dravo::json
