/*
 * Turns utterances, revisions, gaps and the values nested in them into JSON row bytes and back.
 * One field list per record serves both writing and reading, so its keys are named once for the
 * general codecs. The same forms are read in up to three ways: decode_json works on a parsed value
 * and explains failures, read_json works on a cursor and only says yes or no, and read_compact
 * matches the writer's exact text. Utterance rows try the compact way first and fall back to the
 * general decoder, so a change to their layout has to be carried into the literals there too.
 */
#include "core/meeting/store/transcript_codec.h"

#include "core/base/unicode.h"
#include "core/meeting/store/codec_support.h"
#include "core/meeting/store/compact_reader.h"
#include "core/meeting/store/row_codec.h"

namespace dravo::meeting {
namespace {

using codec::data_variant_as_word;
using codec::read_record;
using codec::word_of;
using codec::write_record;

// These words are what the rows store, and encoder and decoders share the table. Renaming a word
// here makes rows that hold the old one unreadable; the same goes for kGapKindWords.
constexpr json::Word<CutBy> kCutByWords[] = {
    {"person", CutBy::Person}, {"continuity", CutBy::Continuity}, {"turn", CutBy::Turn}};
constexpr json::Word<GapKind> kGapKindWords[] = {{"capture_loss", GapKind::CaptureLoss},
                                                 {"silent", GapKind::Silent},
                                                 {"consumer_loss", GapKind::ConsumerLoss},
                                                 {"paused", GapKind::Paused}};

// A field list is a generic lambda: `r` is the record, and `f` decides whether a field is read or
// written. That is how read_record, write_record and json::read_fields can all be given the same
// list.
constexpr auto kRangeFields = [](auto& r, auto& f) {
  f.required("start", r.start);
  f.required("end", r.end);
};

constexpr auto kIdFields = [](auto& r, auto& f) {
  f.required("meeting_id", r.meeting_id);
  f.required("seq", r.seq);
};

constexpr auto kNormalizeFields = [](auto& r, auto& f) {
  f.required("edits", r.edits);
  f.required("silent_skips", r.silent_skips);
  f.required("degraded", r.degraded);
};

// read_compact_row spells these keys out in this same order. If a field is added, moved or renamed
// only here, new rows no longer match it and every read of them takes the general decoder.
constexpr auto kUtteranceFields = [](auto& r, auto& f) {
  f.required("id", r.id);
  f.required("track", r.track);
  f.required("attribution", r.attribution);
  f.required("revision", r.revision);
  f.required("epoch", r.epoch);
  f.required("raw_text", r.raw_text);
  f.required("text", r.text);
  f.required("normalize", r.normalize);
  f.required("samples", r.samples);
  f.required("host_ms", r.host_ms);
  f.required("slots", r.slots);
};

// The payload of a corrected attribution.
struct Correction {
  std::string speaker;
  bool by_human = false;
};
constexpr auto kCorrectionFields = [](auto& r, auto& f) {
  f.required("speaker", r.speaker);
  f.required("by_human", r.by_human);
};

// The 4 passed to read_record with this list counts all its keys, including the two that are not
// `required`.
constexpr auto kSpanFields = [](auto& r, auto& f) {
  f.required("samples", r.samples);
  f.required("speaker", r.speaker);
  f.defaulted("by_human", r.by_human);
  f.flag("row_only", r.row_only);
};

constexpr auto kCutFields = [](auto& r, auto& f) {
  f.required("cuts", r.cuts);
  f.required("keep", r.keep);
  f.required("by", r.by);
};

constexpr auto kRepairFields = [](auto& r, auto& f) {
  f.required("samples", r.samples);
  f.required("text", r.text);
  f.required("raw_text", r.raw_text);
  f.required("normalize", r.normalize);
  f.required("unrecoverable", r.unrecoverable);
};

constexpr auto kPartFields = [](auto& r, auto& f) {
  f.required("id", r.id);
  f.required("before", r.before);
  f.required("after", r.after);
};

// `kind` is held as a std::variant, and its JSON form comes from Codec<RevisionKind> at the end,
// in dravo::json, not from an overload beside the others.
constexpr auto kRevisionFields = [](auto& r, auto& f) {
  f.required("meeting_id", r.meeting_id);
  f.required("track", r.track);
  f.required("seq", r.seq);
  f.required("revision", r.revision);
  f.required("kind", r.kind);
  f.required("parts", r.parts);
};

constexpr auto kRefFields = [](auto& r, auto& f) {
  f.required("id", r.id);
  f.required("bytes", r.bytes);
};

constexpr auto kGapFields = [](auto& r, auto& f) {
  f.required("track", r.track);
  f.required("kind", r.kind);
  f.required("range", r.range);
  f.required("repairable", r.repairable);
  f.required("unrecoverable", r.unrecoverable);
  f.required("at_ms", r.at_ms);
};

// The {"parts": N} payload of a route variant.
json::Result<uint64_t> parts_payload(const json::VariantRef& ref, std::string_view variant) {
  return codec::one_field_payload<uint64_t>(ref, variant, "parts");
}

}  // namespace

// The number in each line equals the count of fields in its list, for instance 11 for
// kUtteranceFields, so a field added to a list means raising the number as well.
DRAVO_RECORD_CODEC(UtteranceId, "UtteranceId", 2, kIdFields)
DRAVO_RECORD_CODEC(NormalizeFacts, "NormalizeFacts", 3, kNormalizeFields)
DRAVO_RECORD_CODEC(Utterance, "Utterance", 11, kUtteranceFields)
DRAVO_RECORD_CODEC(RevisionPart, "RevisionPart", 3, kPartFields)
DRAVO_RECORD_CODEC(Revision, "Revision", 6, kRevisionFields)
DRAVO_RECORD_CODEC(UtteranceRef, "UtteranceRef", 2, kRefFields)
DRAVO_RECORD_CODEC(GapEvent, "GapEvent", 6, kGapFields)

// Unlike every other record, a range refuses keys it does not know.
json::Result<Range> decode_json(const json::Value& v, json::Tag<Range>) {
  return read_record<Range>(v, "Range", 2, kRangeFields, /*deny_unknown=*/true);
}
void encode_json(json::Writer& w, const Range& r) { write_record(w, r, kRangeFields); }
bool read_json(json::Cursor& c, Range& out) { return json::read_fields(c, out, kRangeFields); }

json::Result<CutBy> decode_json(const json::Value& v, json::Tag<CutBy>) {
  return json::decode_unit_enum(v, kCutByWords);
}
void encode_json(json::Writer& w, const CutBy& b) { w.value(word_of(kCutByWords, b)); }
bool read_json(json::Cursor& c, CutBy& out) { return json::read_word(c, kCutByWords, out); }
json::Result<GapKind> decode_json(const json::Value& v, json::Tag<GapKind>) {
  return json::decode_unit_enum(v, kGapKindWords);
}
void encode_json(json::Writer& w, const GapKind& k) { w.value(word_of(kGapKindWords, k)); }
bool read_json(json::Cursor& c, GapKind& out) { return json::read_word(c, kGapKindWords, out); }

// The accepted shapes are {"provisional":"system"}, {"attributed":"Ann"} and
// {"corrected":{"speaker":"Ann","by_human":true}}. The first two carry a bare value and share one
// branch; the third carries a record.
json::Result<Attribution> decode_json(const json::Value& v, json::Tag<Attribution>) {
  constexpr std::string_view words[] = {"provisional", "attributed", "corrected"};
  auto ref = json::read_variant(v);
  if (!ref) return Err(std::move(ref.error()));
  if (ref->word == "provisional" || ref->word == "attributed") {
    // A bare word such as "attributed" arrives without a payload, so this test has to come before
    // either dereference below.
    if (!ref->payload) return Err(data_variant_as_word(*ref, "newtype variant"));
    if (ref->word == "attributed") {
      auto speaker = json::decode<std::string>(*ref->payload);
      if (!speaker) return Err(std::move(speaker.error()));
      return Attribution::attributed(std::move(*speaker));
    }
    auto track = json::decode<SpoolTrack>(*ref->payload);
    if (!track) return Err(std::move(track.error()));
    return Attribution::provisional(*track);
  }
  if (ref->word == "corrected") {
    if (!ref->payload) return Err(data_variant_as_word(*ref));
    auto c = read_record<Correction>(*ref->payload, "variant Attribution::Corrected", 2, kCorrectionFields);
    if (!c) return Err(std::move(c.error()));
    return Attribution::corrected(std::move(c->speaker), c->by_human);
  }
  return Err(json::unknown_variant(ref->word, words, ref->word_end));
}

// Any mismatch gives a plain false with no reason attached. `out` is assigned before close_variant
// has checked the end of the object, so its value counts only when true is returned.
bool read_json(json::Cursor& c, Attribution& out) {
  if (!json::open_variant(c)) return false;
  if (c.key_is("attributed")) {
    std::string speaker;
    if (!c.string(speaker)) return false;
    out = Attribution::attributed(std::move(speaker));
  } else if (c.key_is("provisional")) {
    // Only a starting value: it is used after read_json has replaced it, and a failed read returns
    // first.
    SpoolTrack track = SpoolTrack::Microphone;
    if (!read_json(c, track)) return false;
    out = Attribution::provisional(track);
  } else if (c.key_is("corrected")) {
    Correction k;
    if (!json::read_fields(c, k, kCorrectionFields)) return false;
    out = Attribution::corrected(std::move(k.speaker), k.by_human);
  } else {
    return false;
  }
  return json::close_variant(c);
}

// Only the members that belong to the kind are written. A `by_human` left set on an attributed
// value, for example, does not reach the row.
void encode_json(json::Writer& w, const Attribution& a) {
  w.begin_object();
  switch (a.kind) {
    case Attribution::Kind::Provisional: w.field("provisional", a.track); break;
    case Attribution::Kind::Attributed: w.field("attributed", a.speaker); break;
    case Attribution::Kind::Corrected:
      w.key("corrected");
      // Copying the two members into a Correction lets the writer use the very list that
      // decode_json and read_json use for this payload.
      write_record(w, Correction{a.speaker, a.by_human}, kCorrectionFields);
      break;
  }
  w.end_object();
}

// The word is checked first, so after the "speaker" branch the only word left is "text" and the
// tail needs no further test. A speaker's payload is a whole attribution, giving for example
// {"speaker":{"attributed":"Ann"}}.
json::Result<Assignee> decode_json(const json::Value& v, json::Tag<Assignee>) {
  constexpr std::string_view words[] = {"speaker", "text"};
  auto ref = json::read_variant(v);
  if (!ref) return Err(std::move(ref.error()));
  if (ref->word != "speaker" && ref->word != "text") return Err(json::unknown_variant(ref->word, words, ref->word_end));
  if (!ref->payload) return Err(data_variant_as_word(*ref, "newtype variant"));
  Assignee a;
  if (ref->word == "speaker") {
    auto speaker = json::decode<Attribution>(*ref->payload);
    if (!speaker) return Err(std::move(speaker.error()));
    a.kind = Assignee::Kind::Speaker;
    a.speaker = std::move(*speaker);
    return a;
  }
  auto text = json::decode<std::string>(*ref->payload);
  if (!text) return Err(std::move(text.error()));
  a.kind = Assignee::Kind::Text;
  a.text = std::move(*text);
  return a;
}

// The value is built in a local, so an unknown key or a bad payload leaves `out` as it was. A
// failure in close_variant comes after the assignment, so even here `out` is to be used only on
// true.
bool read_json(json::Cursor& c, Assignee& out) {
  if (!json::open_variant(c)) return false;
  Assignee a;
  if (c.key_is("speaker")) {
    a.kind = Assignee::Kind::Speaker;
    if (!read_json(c, a.speaker)) return false;
  } else if (c.key_is("text")) {
    a.kind = Assignee::Kind::Text;
    if (!c.string(a.text)) return false;
  } else {
    return false;
  }
  out = std::move(a);
  return json::close_variant(c);
}

void encode_json(json::Writer& w, const Assignee& a) {
  w.begin_object();
  if (a.kind == Assignee::Kind::Speaker) w.field("speaker", a.speaker);
  else w.field("text", a.text);
  w.end_object();
}

// "whole" is a bare word and reads as a count of 0. The other form nests the same key twice, once
// as the variant and once as its field: {"parts":{"parts":3}} gives Kind::Parts with 3.
json::Result<SummaryRoute> decode_json(const json::Value& v, json::Tag<SummaryRoute>) {
  constexpr std::string_view words[] = {"whole", "parts"};
  auto ref = json::read_variant(v);
  if (!ref) return Err(std::move(ref.error()));
  if (ref->word == "whole") {
    if (auto unit = json::expect_unit_payload(*ref); !unit) return Err(std::move(unit.error()));
    return SummaryRoute{SummaryRoute::Kind::Whole, 0};
  }
  if (ref->word == "parts") {
    auto n = parts_payload(*ref, "variant SummaryRoute::Parts");
    if (!n) return Err(std::move(n.error()));
    return SummaryRoute{SummaryRoute::Kind::Parts, *n};
  }
  return Err(json::unknown_variant(ref->word, words, ref->word_end));
}

// The count is written for Parts alone; one left in a Whole route is dropped and reads back as 0.
void encode_json(json::Writer& w, const SummaryRoute& r) {
  if (r.kind == SummaryRoute::Kind::Whole) w.value("whole");
  else codec::write_one_field_variant(w, "parts", "parts", r.parts);
}

json::Result<ActionsRoute> decode_json(const json::Value& v, json::Tag<ActionsRoute>) {
  // The table lists "filtered_parts" although it carries data, because it serves only to turn the
  // word into a kind and to refuse unknown words in one place. Whether a payload belongs there is
  // settled afterwards: {"filtered_parts":{"parts":2}} gives FilteredParts with 2, "kept" gives
  // Kept with 0.
  constexpr json::Word<ActionsRoute::Kind> units[] = {{"whole", ActionsRoute::Kind::Whole},
                                                      {"filtered", ActionsRoute::Kind::Filtered},
                                                      {"filtered_parts", ActionsRoute::Kind::FilteredParts},
                                                      {"kept", ActionsRoute::Kind::Kept}};
  auto ref = json::read_variant(v);
  if (!ref) return Err(std::move(ref.error()));
  auto kind = json::lookup_word(*ref, std::span<const json::Word<ActionsRoute::Kind>>(units));
  if (!kind) return Err(std::move(kind.error()));
  if (*kind == ActionsRoute::Kind::FilteredParts) {
    auto n = parts_payload(*ref, "variant ActionsRoute::FilteredParts");
    if (!n) return Err(std::move(n.error()));
    return ActionsRoute{*kind, *n};
  }
  // The three kinds that get this far have no data, so their payload is held to the unit form.
  if (auto unit = json::expect_unit_payload(*ref); !unit) return Err(std::move(unit.error()));
  return ActionsRoute{*kind, 0};
}

void encode_json(json::Writer& w, const ActionsRoute& r) {
  switch (r.kind) {
    case ActionsRoute::Kind::Whole: w.value("whole"); break;
    case ActionsRoute::Kind::Filtered: w.value("filtered"); break;
    case ActionsRoute::Kind::FilteredParts:
      codec::write_one_field_variant(w, "filtered_parts", "parts", r.parts);
      break;
    case ActionsRoute::Kind::Kept: w.value("kept"); break;
  }
}

// The reader refuses text that is not UTF-8, so such a row would never read again (and
// with it the meeting's whole transcript): it is refused before it is written.
MeetingResult<std::string> encode_row(const Utterance& row) {
  // The speaker is checked whatever the attribution's kind. The id goes into the message through
  // from_utf8_lossy because the meeting id may itself be the text that failed.
  for (const std::string* text : {&row.id.meeting_id, &row.raw_text, &row.text, &row.attribution.speaker})
    if (!unicode::is_valid_utf8(*text))
      return Err(MeetingStoreError::row("the text of utterance " + unicode::from_utf8_lossy(row.id.to_string()) +
                                        " is not valid UTF-8"));
  return codec::encode_row_of(row);
}

MeetingResult<std::string> encode_row(const Revision& row) {
  // Slots that the kind does not fill stay null and are skipped: a speaker span adds one text, a
  // repair two, a cut none. Both branches below may use slot 1 because a variant holds one
  // alternative at a time.
  const std::string* texts[] = {&row.meeting_id, nullptr, nullptr, nullptr};
  if (const auto* s = std::get_if<SpeakerSpan>(&row.kind)) texts[1] = &s->speaker;
  if (const auto* r = std::get_if<Repair>(&row.kind)) {
    texts[1] = &r->text;
    texts[2] = &r->raw_text;
  }
  for (const std::string* text : texts)
    if (text && !unicode::is_valid_utf8(*text))
      return Err(
          MeetingStoreError::row("the text of a revision of seq " + std::to_string(row.seq) + " is not valid UTF-8"));
  return codec::encode_row_of(row);
}
MeetingResult<std::string> encode_row(const GapEvent& row) { return codec::encode_row_of(row); }

namespace {

// The literals carry the punctuation, so {"start":0,"end":1600} matches while the same range with
// a space after a colon does not. The && chain is the reading order and stops at the first
// mismatch.
bool read_compact(codec::CompactReader& r, Range& out) {
  return r.lit(R"({"start":)") && r.u64(out.start) && r.lit(R"(,"end":)") && r.u64(out.end) && r.lit("}");
}

// Trying a second literal relies on a failed lit() leaving the reader where it stood. The comma
// expression assigns the track and then returns true.
bool read_compact(codec::CompactReader& r, SpoolTrack& out) {
  if (r.lit(R"("system")")) return out = SpoolTrack::System, true;
  if (r.lit(R"("microphone")")) return out = SpoolTrack::Microphone, true;
  return false;
}

// `out` may still hold an earlier row, so each branch also resets the members its variant does not
// carry; otherwise an old speaker or `by_human` would show through.
bool read_compact(codec::CompactReader& r, Attribution& out) {
  if (r.lit(R"({"attributed":)")) {
    out.kind = Attribution::Kind::Attributed;
    out.track = SpoolTrack::Microphone;
    out.by_human = false;
    return r.string(out.speaker) && r.lit("}");
  }
  if (r.lit(R"({"provisional":)")) {
    out.kind = Attribution::Kind::Provisional;
    out.speaker.clear();
    out.by_human = false;
    return read_compact(r, out.track) && r.lit("}");
  }
  // Corrected is what remains, so it is set before its literal has matched. For an unknown variant
  // the read then fails with `out` already changed.
  out.kind = Attribution::Kind::Corrected;
  out.track = SpoolTrack::Microphone;
  return r.lit(R"({"corrected":{"speaker":)") && r.string(out.speaker) && r.lit(R"(,"by_human":)") &&
         r.boolean(out.by_human) && r.lit("}}");
}

}  // namespace

bool read_compact_row(std::string_view bytes, Utterance& out, RawText raw) {
  codec::CompactReader r(bytes);
  // Both texts are first taken as views, which lets the raw text be read past without being copied
  // when the caller does not want it.
  std::string_view meeting_id, raw_text;
  if (!(r.lit(R"({"id":{"meeting_id":)") && r.text(meeting_id))) return false;
  // Reserving before the assignment lets one allocation serve both the id and the later suffix: an
  // 8-byte id asks for room for 29 bytes.
  if (raw == RawText::Passed) out.id.meeting_id.reserve(meeting_id.size() + kShownIdRoom);
  out.id.meeting_id.assign(meeting_id);
  if (!(r.lit(R"(,"seq":)") && r.u64(out.id.seq) && r.lit(R"(},"track":)") && read_compact(r, out.track) &&
        r.lit(R"(,"attribution":)") && read_compact(r, out.attribution) && r.lit(R"(,"revision":)") &&
        r.u32(out.revision) && r.lit(R"(,"epoch":)") && r.u32(out.epoch) && r.lit(R"(,"raw_text":)") &&
        r.text(raw_text)))
    return false;
  // Cleared and not just skipped, since a reused `out` could still hold the raw text of another
  // row.
  if (raw == RawText::Kept) out.raw_text.assign(raw_text);
  else out.raw_text.clear();
  // The closing at_end() matters: a complete row followed by even one more byte is not taken here.
  return r.lit(R"(,"text":)") && r.string(out.text) && r.lit(R"(,"normalize":{"edits":)") &&
         r.u32(out.normalize.edits) && r.lit(R"(,"silent_skips":)") && r.u32(out.normalize.silent_skips) &&
         r.lit(R"(,"degraded":)") && r.boolean(out.normalize.degraded) && r.lit(R"(},"samples":)") &&
         read_compact(r, out.samples) && r.lit(R"(,"host_ms":)") && read_compact(r, out.host_ms) &&
         r.lit(R"(,"slots":)") && read_compact(r, out.slots) && r.lit("}") && r.at_end();
}

MeetingResult<Utterance> decode_utterance_row(std::string_view bytes) {
  Utterance out;
  // A false is no verdict on the row, which may just be spaced or ordered differently. The general
  // decoder starts again from the bytes and builds its own value, so the partly filled `out` is
  // dropped, and any error the caller sees comes from that decoder.
  if (read_compact_row(bytes, out)) return out;
  return codec::decode_row_of<Utterance>(bytes);
}
MeetingResult<Revision> decode_revision_row(std::string_view bytes) { return codec::decode_row_of<Revision>(bytes); }
MeetingResult<GapEvent> decode_gap_row(std::string_view bytes) { return codec::decode_row_of<GapEvent>(bytes); }

}  // namespace dravo::meeting

namespace dravo::json {

Result<meeting::RevisionKind> Codec<meeting::RevisionKind>::decode(const Value& v) {
  using namespace meeting;
  constexpr std::string_view words[] = {"speaker_span", "repair", "cut"};
  auto ref = read_variant(v);
  if (!ref) return Err(std::move(ref.error()));
  // Every word but these three is refused here, so once the "speaker_span" and "repair" branches
  // have passed, the rest can be read as a cut without a test. A further kind would need its own
  // branch before that tail.
  if (ref->word != words[0] && ref->word != words[1] && ref->word != words[2])
    return Err(unknown_variant(ref->word, words, ref->word_end));
  // All three kinds carry a record, so a bare word is refused before the payload is dereferenced
  // below.
  if (!ref->payload) return Err(codec::data_variant_as_word(*ref));
  if (ref->word == "speaker_span") {
    auto r = codec::read_record<SpeakerSpan>(*ref->payload, "variant RevisionKind::SpeakerSpan", 4, kSpanFields);
    if (!r) return Err(std::move(r.error()));
    return RevisionKind(std::move(*r));
  }
  if (ref->word == "repair") {
    auto r = codec::read_record<Repair>(*ref->payload, "variant RevisionKind::Repair", 5, kRepairFields);
    if (!r) return Err(std::move(r.error()));
    return RevisionKind(std::move(*r));
  }
  auto r = codec::read_record<Cut>(*ref->payload, "variant RevisionKind::Cut", 3, kCutFields);
  if (!r) return Err(std::move(r.error()));
  return RevisionKind(std::move(*r));
}

// The object has exactly one key, the kind's word, with the record as its value. The last branch
// takes whatever is neither span nor repair, and std::get<Cut> throws if that is not a cut, so a
// new alternative needs a branch above it and a matching one in decode.
void Codec<meeting::RevisionKind>::encode(Writer& w, const meeting::RevisionKind& k) {
  using namespace meeting;
  w.begin_object();
  if (const auto* s = std::get_if<SpeakerSpan>(&k)) {
    w.key("speaker_span");
    codec::write_record(w, *s, kSpanFields);
  } else if (const auto* r = std::get_if<Repair>(&k)) {
    w.key("repair");
    codec::write_record(w, *r, kRepairFields);
  } else {
    w.key("cut");
    codec::write_record(w, std::get<Cut>(k), kCutFields);
  }
  w.end_object();
}

}  // namespace dravo::json
