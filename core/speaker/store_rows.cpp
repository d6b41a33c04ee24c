// The JSON rows of "speakers.redb" and the store's error sentences.
#include <fmt/format.h>

#include "core/base/json_record.h"
#include "core/speaker/store_tables.h"

namespace dravo::speaker {
namespace {

using json::read_record;
using json::write_record;

// Turns people, voiceprints and correction rows into compact JSON text and back, and words the
// store's errors. Field lists name each record's JSON keys, and the codec macros build on them;
// Correction has a hand-written pair because its shape changes with its kind. The encode and
// decode functions at the end go through two shared templates, which turn JSON failures into
// SpeakerStoreError. The key names are the stored format, so renaming one affects rows already
// written.
DRAVO_UNIT_ENUM(VoiceprintState, {"Candidate", VoiceprintState::Candidate}, {"Confirmed", VoiceprintState::Confirmed},
                {"Trusted", VoiceprintState::Trusted}, {"Revoked", VoiceprintState::Revoked})
DRAVO_UNIT_ENUM(CorrectionSource, {"human", CorrectionSource::Human}, {"system", CorrectionSource::System})

constexpr auto kPersonFields = [](auto& r, auto& f) {
  f.required("id", r.id);
  f.required("name", r.name);
  f.required("created_at_unix_ms", r.created_at_unix_ms);
  f.required("last_seen_unix_ms", r.last_seen_unix_ms);
  // The one optional key in these lists, since a live person has no merge target.
  f.optional("merged_into", r.merged_into);
};

constexpr auto kVoiceprintFields = [](auto& r, auto& f) {
  f.required("id", r.id);
  f.required("person", r.person);
  f.required("embedding", r.embedding);
  f.required("space", r.space);
  f.required("state", r.state);
  f.required("source_meeting", r.source_meeting);
  f.required("clean_ms", r.clean_ms);
  f.required("created_at_unix_ms", r.created_at_unix_ms);
  f.required("confirmations", r.confirmations);
};

constexpr auto kCorrectionRowFields = [](auto& r, auto& f) {
  f.required("seq", r.seq);
  f.required("at_unix_ms", r.at_unix_ms);
  f.required("source", r.source);
  f.required("correction", r.correction);
};

// The JSON words of the correction variants, in declared order.
constexpr std::string_view kCorrectionWords[] = {"renamed",  "confirmed",          "revoked",  "merged",
                                                 "unmerged", "voiceprint_deleted", "forgotten"};

struct RenamedFields {
  std::string from;
  std::string to;
};

}  // namespace

// The number matches the count of keys in the field list, here four required and one optional.
// Adding a field means changing both.
DRAVO_RECORD_CODEC(Person, "Person", 5, kPersonFields)
DRAVO_RECORD_CODEC(Voiceprint, "Voiceprint", 9, kVoiceprintFields)
DRAVO_RECORD_CODEC(CorrectionRow, "CorrectionRow", 4, kCorrectionRowFields)

json::Result<Correction> decode_json(const json::Value& v, json::Tag<Correction>) {
  auto ref = json::read_variant(v);
  if (!ref) return Err(std::move(ref.error()));
  using K = Correction::Kind;
  // The position of the matching word is also the enum value, so "merged" at index 3 becomes
  // Kind::Merged. This holds only while the table and the enum share one order.
  for (size_t i = 0; i < std::size(kCorrectionWords); ++i) {
    if (ref->word != kCorrectionWords[i]) continue;
    const auto kind = static_cast<K>(i);
    Correction c;
    c.kind = kind;
    const std::string variant = "struct variant Correction::" + std::string(kCorrectionWords[i]);
    switch (kind) {
      case K::Forgotten:
        // This kind carries no data, so it goes through the unit payload check before the
        // correction is accepted.
        if (auto unit = json::expect_unit_payload(*ref); !unit) return Err(std::move(unit.error()));
        return c;
      case K::Renamed: {
        // The payload is dereferenced just below, so a bare word "renamed" has to be turned away
        // first.
        if (!ref->payload) return Err(json::data_variant_as_word(*ref));
        json::ObjectReader r(*ref->payload, variant, 2);
        r.required("from", c.from);
        r.required("to", c.to);
        return r.finish(std::move(c));
      }
      case K::Merged:
      case K::Unmerged: {
        auto from = json::one_field_payload<std::string>(*ref, variant, "from");
        if (!from) return Err(std::move(from.error()));
        c.from = std::move(*from);
        return c;
      }
      // Confirmed, Revoked and VoiceprintDeleted share this branch, each carrying one voiceprint
      // id. A new kind with other data needs its own case, or it would be read as an id.
      default: {
        auto id = json::one_field_payload<uint32_t>(*ref, variant, "voiceprint");
        if (!id) return Err(std::move(id.error()));
        c.voiceprint = *id;
        return c;
      }
    }
  }
  // Reached when no word matched; the error gets the full word table as well as the word that was
  // found.
  return Err(json::unknown_variant(ref->word, kCorrectionWords, ref->word_end));
}

// Mirrors decode_json, so the two must change together. Forgotten is written as the bare word
// "forgotten", while a rename from Ann to Bea becomes {"renamed":{"from":"Ann","to":"Bea"}}.
void encode_json(json::Writer& w, const Correction& c) {
  using K = Correction::Kind;
  const std::string_view word = kCorrectionWords[static_cast<size_t>(c.kind)];
  switch (c.kind) {
    case K::Forgotten: w.value(word); break;
    case K::Renamed:
      w.begin_object().key(word).begin_object().field("from", c.from).field("to", c.to).end_object().end_object();
      break;
    case K::Merged:
    case K::Unmerged: json::write_one_field_variant(w, word, "from", c.from); break;
    default: json::write_one_field_variant(w, word, "voiceprint", c.voiceprint); break;
  }
}

// Each case relies on the slots its factory filled. For example, too_little_speech(1200, 3000)
// gives "clean speech of 1200 ms is below the 3000 ms a voiceprint needs".
std::string SpeakerStoreError::to_string() const {
  switch (kind_) {
    case Kind::Open: return fmt::format("could not open the speaker store at {}: {}", first_, second_);
    case Kind::Storage: return fmt::format("speaker store storage error: {}", first_);
    case Kind::Encode: return fmt::format("speaker store row could not be encoded: {}", first_);
    case Kind::Folder: return fmt::format("could not use {}: {}", first_, second_);
    case Kind::NoSuchPerson: return fmt::format("no such person: {}", first_);
    case Kind::NoSuchVoiceprint: return fmt::format("no voiceprint {} for {}", n1_, first_);
    case Kind::VoiceprintRevoked: return fmt::format("voiceprint {} of {} is revoked", n1_, first_);
    case Kind::TooLittleSpeech:
      return fmt::format("clean speech of {} ms is below the {} ms a voiceprint needs", n1_, n2_);
    case Kind::SpaceFull:
      return fmt::format("{} already holds {} voiceprints in {}, none of them provisional or a candidate", first_, n1_,
                         second_);
    case Kind::EmptyName: return "a person needs a name";
    case Kind::SelfMerge: return fmt::format("cannot merge {} into itself", first_);
    case Kind::AlreadyMerged: return fmt::format("{} is already merged into {}", first_, second_);
    case Kind::NotMerged: return fmt::format("{} is not merged", first_);
  }
  // Reached only if kind_ holds a value outside the enum. Leaving out a default case lets
  // compilers warn when a new kind has no sentence.
  return {};
}

// The bound is strict: with a threshold of 5000, a print of 4999 ms is provisional and one of 5000
// ms is not. A revoked print never is, however short.
bool is_provisional(const Voiceprint& print, const SpeakerTuning& tuning) {
  return print.state != VoiceprintState::Revoked && print.clean_ms < tuning.full_print_clean_ms;
}

namespace store {
namespace {

template <typename T>
SpeakerResult<std::string> encode_row(const T& row) {
  // Non-finite numbers are set to be refused, so an embedding with a NaN or infinity ends as an
  // Encode error and yields no row text.
  auto text = json::write(row, json::WriteOptions{json::Style::Compact, json::NonFinite::Refuse});
  if (!text) return Err(SpeakerStoreError::encode(text.error().to_string()));
  return std::move(*text);
}

template <typename T>
SpeakerResult<T> decode_row(std::string_view bytes) {
  // Read failures also come back under the Encode kind, with the parser's text in first().
  auto r = json::from_str<T>(bytes);
  if (!r) return Err(SpeakerStoreError::encode(r.error().to_string()));
  return std::move(*r);
}

}  // namespace

SpeakerResult<std::string> encode_person(const Person& row) { return encode_row(row); }
SpeakerResult<std::string> encode_voiceprint(const Voiceprint& row) { return encode_row(row); }
SpeakerResult<std::string> encode_correction(const CorrectionRow& row) { return encode_row(row); }
SpeakerResult<Person> decode_person(std::string_view bytes) { return decode_row<Person>(bytes); }
SpeakerResult<Voiceprint> decode_voiceprint(std::string_view bytes) { return decode_row<Voiceprint>(bytes); }
SpeakerResult<CorrectionRow> decode_correction(std::string_view bytes) { return decode_row<CorrectionRow>(bytes); }

}  // namespace store
}  // namespace dravo::speaker
