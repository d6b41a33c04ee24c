/*
 * Turns the settings types into JSON and back. A small record has one field list, a generic lambda
 * that its decoder and writer both run, so a key, its place and its presence rule are set in one
 * spot; AppConfig gets the same through visit_app_config. Enumerations go through word_list, which
 * builds a table per type on first use. An AppConfig is decoded onto a base made from the current
 * field defaults, so a defaulted key the input lacks keeps that value. AppConfig::defaults()
 * decodes the same defaults again, and fallback() starts from its result.
 */
#include "core/config/config_json.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/base/json_record.h"
#include "core/config/detail/app_config_fields.h"
#include "core/config/field_defaults.h"

namespace dravo::config {

// The decoder takes an own-server record as stored; the load repair normalises it.
struct RecordAccess {
  static OwnServerConfig blank_own_server() { return OwnServerConfig{}; }
  static constexpr auto kOwnServerFields = [](auto& c, auto& f) {
    f.required("base_url", c.base_url_);
    f.required("model", c.model_);
    f.optional("context_tokens", c.context_tokens_);
  };
};

namespace {

// Accepted words in index order, the words of one value in byte order, as unknown
// variants are reported.
template <typename E>
const std::vector<json::Word<E>>& word_list() {
  static const std::vector<json::Word<E>> list = [] {
    const EnumWords& table = enum_words<E>();
    std::vector<json::Word<E>> out;
    // The position in table.words is cast straight to E, so the table has to list its words by
    // enumerator value, from 0 without gaps.
    for (size_t i = 0; i < table.words.size(); ++i) {
      std::vector<std::string_view> same{table.words[i]};
      for (const WordAlias& alias : table.aliases)
        if (alias.index == i) same.push_back(alias.word);
      // Gives `open_router` before `openrouter`, as '_' (0x5F) sorts below 'r' (0x72). Sorting
      // stays within one value; the values themselves keep index order.
      std::sort(same.begin(), same.end());
      for (std::string_view w : same) out.push_back({w, static_cast<E>(i)});
    }
    return out;
  }();
  // The list is a function-local static, so spans taken over it by the codecs stay valid after the
  // call.
  return list;
}

json::ObjectReader::Presence reader_presence(detail::Presence p) {
  switch (p) {
    case detail::Presence::Required: return json::ObjectReader::Presence::Required;
    case detail::Presence::Optional: return json::ObjectReader::Presence::Optional;
    case detail::Presence::Defaulted: return json::ObjectReader::Presence::Defaulted;
  }
  // Reached only for a value outside the enumerators; it then gets the strictest rule.
  return json::ObjectReader::Presence::Required;
}

constexpr auto kVocabularyFields = [](auto& e, auto& f) {
  f.required("spoken", e.spoken);
  f.required("written", e.written);
};

constexpr auto kSnippetFields = [](auto& e, auto& f) {
  f.required("trigger", e.trigger);
  f.required("expansion", e.expansion);
};

constexpr auto kCalendarAccountFields = [](auto& a, auto& f) {
  f.required("provider", a.provider);
  f.required("account", a.account);
  f.required("calendars", a.calendars);
};

constexpr auto kSeriesKeyFields = [](auto& k, auto& f) {
  f.required("provider", k.provider);
  f.required("series_id", k.series_id);
};

// The two defaulted fields stand last, so the array form may stop after the step: ["models"] is a
// complete record.
constexpr auto kSetupProgressFields = [](auto& p, auto& f) {
  f.required("step", p.step);
  f.defaulted("modelsSkipped", p.models_skipped);  // null or absent: none
  f.defaulted("tryCounted", p.try_counted);        // absent: false; null refused
};

// A device entry's fields, written beside its "kind".
constexpr std::string_view kDeviceRecord = "variant InputDeviceEntry::Device";
// decode_json for InputDeviceEntry also takes its array length limit from this list, so a field
// added here moves that limit with it.
constexpr auto kDeviceFields = [](auto& d, auto& f) {
  f.required("id", d.id);
  f.required("name", d.name);
  f.required("transport", d.transport);
  f.required("first_seen_ms", d.first_seen_ms);
};

// Decoding with the defaulted fields starting from `base`.
json::Result<AppConfig> decode_config(const json::Value& v, const AppConfig& base) {
  json::ObjectReader r(v, "AppConfig", detail::kAppConfigFieldCount);
  AppConfig c = base;
  detail::visit_app_config(c, [&](std::string_view key, auto& member, detail::Presence p) {
    using T = std::decay_t<decltype(member)>;
    // Without this reset, an optional key absent from the input would keep the value copied from
    // `base` instead of reading as empty.
    if (p == detail::Presence::Optional) member = T{};
    r.field(key, reader_presence(p), member, &json::Codec<T>::decode);
  });
  // The results of the field calls are not looked at above; a fault surfaces here, and the partly
  // filled `c` is then not handed out.
  return r.finish(std::move(c));
}

}  // namespace

// Writing goes through word(value), so an alias is accepted on input but comes out as the main
// word: `open_router` is read, `openrouter` written.
#define DRAVO_ENUM_CODEC(E)                                                           \
  json::Result<E> decode_json(const json::Value& v, json::Tag<E>) {                   \
    return json::decode_unit_enum(v, std::span<const json::Word<E>>(word_list<E>())); \
  }                                                                                   \
  void encode_json(json::Writer& w, const E& value) { w.value(word(value)); }
DRAVO_ENUM_CODEC(PasteCombo)
DRAVO_ENUM_CODEC(CleanupMode)
DRAVO_ENUM_CODEC(CleanupProvider)
DRAVO_ENUM_CODEC(LocalCleanupSize)
DRAVO_ENUM_CODEC(HoldToTalkKey)
DRAVO_ENUM_CODEC(MeetingAudioRetention)
DRAVO_ENUM_CODEC(MeetingAssistantAccess)
DRAVO_ENUM_CODEC(AssistantClientId)
DRAVO_ENUM_CODEC(SetupStep)
DRAVO_ENUM_CODEC(CalendarProvider)
DRAVO_ENUM_CODEC(InputTransport)
#undef DRAVO_ENUM_CODEC

namespace {
enum class ModelChoiceWord : uint8_t { FollowsRelease, Picked };
constexpr json::Word<ModelChoiceWord> kModelChoiceWords[] = {{"follows_release", ModelChoiceWord::FollowsRelease},
                                                             {"picked", ModelChoiceWord::Picked}};
}  // namespace

// Accepts the bare word "follows_release" or an object such as {"picked": "m"}. The word is looked
// up first, since it decides whether a payload is forbidden or needed.
json::Result<DictationModelChoice> decode_json(const json::Value& v, json::Tag<DictationModelChoice>) {
  auto ref = json::read_variant(v);
  if (!ref) return Err(std::move(ref.error()));
  auto which = json::lookup_word(*ref, std::span<const json::Word<ModelChoiceWord>>(kModelChoiceWords));
  if (!which) return Err(std::move(which.error()));
  if (*which == ModelChoiceWord::FollowsRelease) {
    if (auto unit = json::detail::expect_unit_payload(*ref); !unit) return Err(std::move(unit.error()));
    return DictationModelChoice::follows_release();
  }
  // A null pointer means the bare string "picked". {"picked": null} does have a payload, so it
  // passes here and is refused by the string decode below.
  if (ref->payload == nullptr)
    return Err(json::custom("invalid type: unit variant, expected newtype variant", ref->word_end));
  auto id = json::decode<std::string>(*ref->payload);
  if (!id) return Err(std::move(id.error()));
  return DictationModelChoice::pick(std::move(*id));
}

void encode_json(json::Writer& w, const DictationModelChoice& value) {
  if (value.follows()) {
    w.value("follows_release");
    return;
  }
  // Relies on `picked` holding an id whenever follows() is false.
  w.begin_object().field("picked", *value.picked).end_object();
}

json::Result<OwnServerConfig> decode_json(const json::Value& v, json::Tag<OwnServerConfig>) {
  return json::read_record_from(v, "OwnServerConfig", RecordAccess::kOwnServerFields, RecordAccess::blank_own_server());
}

void encode_json(json::Writer& w, const OwnServerConfig& value) {
  json::write_record(w, value, RecordAccess::kOwnServerFields);
}

DRAVO_RECORD_CODEC(VocabularyEntry, "VocabularyEntry", kVocabularyFields)
DRAVO_RECORD_CODEC(SnippetEntry, "SnippetEntry", kSnippetFields)
DRAVO_RECORD_CODEC(CalendarAccount, "CalendarAccount", kCalendarAccountFields)
DRAVO_RECORD_CODEC(SeriesKey, "SeriesKey", kSeriesKeyFields)
DRAVO_RECORD_CODEC(SetupProgress, "SetupProgress", kSetupProgressFields)

json::Result<InputDeviceEntry> decode_json(const json::Value& v, json::Tag<InputDeviceEntry>) {
  constexpr std::string_view kVariants[] = {"system_default", "device"};
  const json::Value* tag = nullptr;
  // Holds the entry without its tag, in the form it came in, so that the ordinary record reader
  // can take the device fields from it.
  json::Value held;
  if (const json::Object* members = v.as_object()) {
    json::Object rest;
    for (const json::Member& m : *members) {
      if (m.key != "kind") {
        rest.push_back(m);
        continue;
      }
      // `tag` points into `v`, not into the copied members, and doubles as the mark that a "kind"
      // was already seen.
      if (tag) return Err(json::duplicate_field("kind", m.key_end));
      tag = &m.value;
    }
    held = json::Value(std::move(rest));
  } else if (const json::Array* elements = v.as_array()) {
    // An empty array leaves `tag` null and ends in the missing `kind` error below.
    if (!elements->empty()) {
      tag = &elements->front();
      held = json::Value(json::Array(elements->begin() + 1, elements->end()));
      // Only surplus elements are caught here: ["device", "u", "Mic", "usb", 5, 6] holds 5 after
      // the tag, against 4 fields. Too few are left to read_record. The check runs before the word
      // is known, so it binds a "system_default" array too.
      if (const size_t fields = json::field_count<InputDevice>(kDeviceFields); held.size() > fields) {
        return Err(json::custom(fmt::format("invalid length {}, expected {} elements in sequence", held.size(), fields),
                                v.end()));
      }
    }
  } else {
    return Err(json::invalid_type(v, "internally tagged enum InputDeviceEntry"));
  }
  if (!tag) return Err(json::missing_field("kind", v.end()));
  const std::string* word = tag->as_string();
  if (!word) return Err(json::invalid_type(*tag, "variant identifier"));
  // Returns without reading `held`, so other members beside this kind are ignored, whatever they
  // contain.
  if (*word == kVariants[0]) return InputDeviceEntry::system_default();
  if (*word != kVariants[1]) return Err(json::unknown_variant(*word, kVariants, tag->end()));
  // `held` was assembled here and has no place in the source text; it takes the whole entry's span
  // so that errors from read_record can point at it.
  held.set_span(v.begin(), v.end());
  auto device = json::read_record<InputDevice>(held, kDeviceRecord, kDeviceFields);
  if (!device) return Err(std::move(device.error()));
  return InputDeviceEntry::of(std::move(*device));
}

void encode_json(json::Writer& w, const InputDeviceEntry& value) {
  w.begin_object();
  if (value.is_system_default()) {
    w.key("kind").value("system_default");
  } else {
    w.key("kind").value("device");
    // Adds the fields to the object already open, so they sit beside "kind" and not in a nested
    // object.
    json::write_fields(w, *value.device, kDeviceFields);
  }
  w.end_object();
}

json::Result<AppConfig> decode_json(const json::Value& v, json::Tag<AppConfig>) {
  // The field defaults are complete, so decoding them never needs a base.
  static const AppConfig base = [] {
    // Calls decode_config directly: json::decode<AppConfig> would come back into this function
    // while its static is still being initialised.
    auto decoded = decode_config(migrate::current_field_defaults(), AppConfig{});
    return decoded ? std::move(*decoded) : AppConfig{};
  }();
  return decode_config(v, base);
}

void encode_json(json::Writer& w, const AppConfig& value) {
  w.begin_object();
  detail::visit_app_config(value, [&](std::string_view key, const auto& member, detail::Presence) {
    // The member's own value is not consulted, so a config holding another version in memory does
    // not compare equal after a round trip.
    if (key == "version") w.field(key, kSchemaVersion);  // always the current schema
    else w.field(key, member);
  });
  w.end_object();
}

std::string write_config_text(const AppConfig& config) { return json::to_string(config, json::Style::Pretty); }

}  // namespace dravo::config

namespace dravo::config {

AppConfig AppConfig::defaults() {
  auto decoded = json::decode<AppConfig>(migrate::current_field_defaults());
  // Decoding itself falls back to a plain AppConfig as base when the defaults fail to decode; here
  // the same failure ends the process.
  if (!decoded) {
    std::fputs(
        "migrate::current_field_defaults() must always deserialize as a complete AppConfig -- "
        "if this panics, current_field_defaults() and AppConfig's field set have drifted apart "
        "(a field was added/removed on one side but not the other)\n",
        stderr);
    std::abort();
  }
  AppConfig c = std::move(*decoded);
  c.first_dictation_pending = true;
  c.setup_step = SetupProgress{SetupStep::Welcome, std::nullopt, false};
  return c;
}

// Differs from defaults() in having no first-run state and telemetry off. The fields are cleared
// after the call because defaults() sets the first two itself.
AppConfig AppConfig::fallback() {
  AppConfig c = defaults();
  c.first_dictation_pending = false;
  c.setup_step.reset();
  c.telemetry_enabled = false;
  return c;
}

}  // namespace dravo::config
