/*
 * Decodes JSON command arguments into the enumerations and records that commands take. Plain
 * enumerations go through words_enum, flat records through a field list, and records with variants
 * through read_tagged, which finds the kind, followed by variant_fields, which reads what that
 * kind needs. Words become enumerators by position, so the order of each word list is part of the
 * contract with its enum. Errors are returned as results and passed up unchanged. The decoders
 * stand in the namespaces of their types, while the helpers in dravo::commands serve them all.
 */
#include "app/commands/arg_records.h"

#include <fmt/format.h>

#include <array>
#include <initializer_list>
#include <span>
#include <vector>

#include "core/base/json_record.h"
#include "core/config/config_json.h"

namespace dravo::commands {
namespace {

// An enumeration whose values are numbered in the order of `words`.
template <typename E>
json::Result<E> words_enum(const json::Value& v, std::initializer_list<std::string_view> words) {
  // The list size before each push is the value given, so the first word gets 0. The enum must
  // count up from 0 without gaps in the same order; a word inserted in the middle shifts the
  // meaning of those after it without a compile error.
  std::vector<json::Word<E>> list;
  list.reserve(words.size());
  for (std::string_view w : words) list.push_back({w, static_cast<E>(list.size())});
  return json::decode_unit_enum(v, std::span<const json::Word<E>>(list));
}

// The variant named by an internally tagged record, and the value its fields are read
// from: the object itself, or the array's elements after the kind word.
struct Tagged {
  // Position in the caller's kind list, which the caller casts to its Kind enum.
  size_t index = 0;
  json::Value fields;
};

// Matches the word exactly, case included: "useSaved" is found at 1 in the credential kinds,
// "usesaved" is an unknown variant. A kind that is not a string is a type error instead.
json::Result<size_t> variant_index(const json::Value& word, std::span<const std::string_view> kinds) {
  const std::string* s = word.as_string();
  if (s == nullptr) return Err(json::invalid_type(word, "variant identifier"));
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == *s) return i;
  return Err(json::unknown_variant(*s, kinds, json::error_position(word)));
}

// Accepts two shapes. {"kind": "replace", "secret": "x"} and ["replace", "x"] both give index 2
// with the credential kinds, the first read by key and the second by position. Anything else is a
// type error that carries `name`.
json::Result<Tagged> read_tagged(const json::Value& v, std::string_view name, std::span<const std::string_view> kinds) {
  if (const json::Object* o = v.as_object()) {
    const json::Member* tag = nullptr;
    // The loop goes on after finding the tag so that a second "kind" is refused rather than
    // ignored.
    for (const json::Member& m : *o) {
      if (m.key != "kind") continue;
      if (tag != nullptr) return Err(json::duplicate_field("kind", m.key_end));
      tag = &m;
    }
    if (tag == nullptr) return Err(json::missing_field("kind", v.end()));
    auto index = variant_index(tag->value, kinds);
    if (!index) return Err(std::move(index.error()));
    // The object is passed on whole, so "kind" is still among its members when the fields are
    // read.
    return Tagged{*index, v};
  }
  if (const json::Array* a = v.as_array()) {
    // The kind word is mandatory. This check also keeps front() and begin() + 1 below valid.
    if (a->empty()) return Err(json::invalid_length(0, "fewer elements in array", v.end()));
    auto index = variant_index(a->front(), kinds);
    if (!index) return Err(std::move(index.error()));
    return Tagged{*index, json::Value(json::Array(a->begin() + 1, a->end()))};
  }
  return Err(json::invalid_type(v, fmt::format("internally tagged enum {}", name)));
}

// The fields of the variant `t` names, read into `out` (which holds its kind).
template <typename T, typename Fields>
json::Result<T> variant_fields(const Tagged& t, std::string_view name, Fields fields, T out) {
  return json::read_record_from(t.fields, name, fields, std::move(out));
}

constexpr auto kReplaceFields = [](auto& c, auto& f) { f.required("secret", c.secret); };

// The field lists are generic lambdas naming each JSON key beside the member it fills. Their order
// matters for the array shape, where values are taken by position. contextTokens may be left out
// here; the other three may not.
constexpr auto kOwnServerSaveFields = [](auto& d, auto& f) {
  f.required("baseUrl", d.base_url);
  f.required("model", d.model);
  f.optional("contextTokens", d.context_tokens);
  f.required("credential", d.credential);
};

// Unlike a save, a draft may come without a model.
constexpr auto kOwnServerDraftFields = [](auto& d, auto& f) {
  f.required("baseUrl", d.base_url);
  f.optional("model", d.model);
  f.required("credential", d.credential);
  f.required("checkStructured", d.check_structured);
};

constexpr auto kGivePieceFields = [](auto& p, auto& f) {
  f.required("rowId", p.row_id);
  f.required("revision", p.revision);
  f.required("start", p.start);
  f.required("end", p.end);
};

constexpr auto kSpeakerTargetFields = [](auto& t, auto& f) { f.required("localId", t.local_id); };
constexpr auto kNameTargetFields = [](auto& t, auto& f) { f.required("name", t.name); };
constexpr auto kAssigneeFields = [](auto& a, auto& f) { f.required("value", a.value); };
constexpr auto kCloudSwitchFields = [](auto& s, auto& f) { f.required("provider", s.provider); };
constexpr auto kOwnServerSwitchFields = [](auto& s, auto& f) {
  f.required("baseUrl", s.base_url);
  f.required("model", s.model);
};

}  // namespace

// The words are what the interface sends: "not_now" becomes value 1.
json::Result<CalendarPromptAnswer> decode_json(const json::Value& v, json::Tag<CalendarPromptAnswer>) {
  return words_enum<CalendarPromptAnswer>(v, {"start", "not_now", "mute_series"});
}

json::Result<AssistantAction> decode_json(const json::Value& v, json::Tag<AssistantAction>) {
  return words_enum<AssistantAction>(v, {"connect", "remove", "repair", "reconnect", "forget"});
}

// This list spells "meetingAudio" in camel case, while SetupPermission has "meeting_audio"; the
// two are not interchangeable.
json::Result<SystemPane> decode_json(const json::Value& v, json::Tag<SystemPane>) {
  return words_enum<SystemPane>(
      v, {"microphone", "accessibility", "notifications", "meetingAudio", "calendars", "keyboard", "storage"});
}

// "done" stands second, before "confirmed", and so has value 1. Sorting the words into a more
// natural order would silently change which state is set.
json::Result<ActionItemState> decode_json(const json::Value& v, json::Tag<ActionItemState>) {
  return words_enum<ActionItemState>(v, {"candidate", "done", "confirmed", "rejected"});
}

// Both kinds carry the same single field, so one list serves them and only the kind tells a label
// from a text. Errors use the name "ActionItemAssigneeParam", not the C++ type's name.
json::Result<ActionItemAssignee> decode_json(const json::Value& v, json::Tag<ActionItemAssignee>) {
  static constexpr std::array<std::string_view, 2> kKinds{"label", "text"};
  auto t = read_tagged(v, "ActionItemAssigneeParam", kKinds);
  if (!t) return Err(std::move(t.error()));
  ActionItemAssignee a;
  a.kind = static_cast<ActionItemAssignee::Kind>(t->index);
  return variant_fields(*t, "ActionItemAssigneeParam", kAssigneeFields, std::move(a));
}

}  // namespace dravo::commands

namespace dravo::app {

// Found through json::Tag by argument-dependent lookup, which is why it lives beside its type in
// dravo::app. The save and draft records contain this type as their credential.
json::Result<OwnServerCredential> decode_json(const json::Value& v, json::Tag<OwnServerCredential>) {
  static constexpr std::array<std::string_view, 3> kKinds{"none", "useSaved", "replace"};
  auto t = commands::read_tagged(v, "OwnServerCredential", kKinds);
  if (!t) return Err(std::move(t.error()));
  OwnServerCredential c;
  c.kind = static_cast<OwnServerCredential::Kind>(t->index);
  // "none" and "useSaved" need nothing more, so whatever else stands beside the kind is not looked
  // at. Only "replace" goes on, and there a missing secret is an error.
  if (c.kind != OwnServerCredential::Kind::Replace) return c;
  return commands::variant_fields(*t, "OwnServerCredential::Replace", commands::kReplaceFields, std::move(c));
}

json::Result<OwnServerSave> decode_json(const json::Value& v, json::Tag<OwnServerSave>) {
  return json::read_record<OwnServerSave>(v, "OwnServerSave", commands::kOwnServerSaveFields);
}

json::Result<OwnServerDraft> decode_json(const json::Value& v, json::Tag<OwnServerDraft>) {
  return json::read_record<OwnServerDraft>(v, "OwnServerDraft", commands::kOwnServerDraftFields);
}

// Each kind reads its own fields into one struct: "cloud" needs a provider, "ownServer" a base URL
// and a model, "off" nothing. Members of the other kinds keep their defaults.
json::Result<MeetingNotesSwitch> decode_json(const json::Value& v, json::Tag<MeetingNotesSwitch>) {
  static constexpr std::array<std::string_view, 3> kKinds{"off", "cloud", "ownServer"};
  auto t = commands::read_tagged(v, "MeetingNotesSwitch", kKinds);
  if (!t) return Err(std::move(t.error()));
  MeetingNotesSwitch s;
  s.kind = static_cast<MeetingNotesSwitch::Kind>(t->index);
  switch (s.kind) {
    case MeetingNotesSwitch::Kind::Off: return s;
    case MeetingNotesSwitch::Kind::Cloud:
      return commands::variant_fields(*t, "MeetingNotesSwitch", commands::kCloudSwitchFields, std::move(s));
    case MeetingNotesSwitch::Kind::OwnServer:
      return commands::variant_fields(*t, "MeetingNotesSwitch", commands::kOwnServerSwitchFields, std::move(s));
  }
  // Reached only if the kind matched no case above. The index comes from kKinds, so a word added
  // there needs an enumerator and a case here too.
  return s;
}

}  // namespace dravo::app

namespace dravo::app::meeting::corrections {

// A flat record without a kind; leaving out one of its four fields is an error.
json::Result<GivePiece> decode_json(const json::Value& v, json::Tag<GivePiece>) {
  return json::read_record<GivePiece>(v, "GivePiece", commands::kGivePieceFields);
}

json::Result<MeetingRowsTarget> decode_json(const json::Value& v, json::Tag<MeetingRowsTarget>) {
  static constexpr std::array<std::string_view, 2> kKinds{"speaker", "name"};
  auto t = commands::read_tagged(v, "MeetingRowsTarget", kKinds);
  if (!t) return Err(std::move(t.error()));
  MeetingRowsTarget target;
  target.kind = static_cast<MeetingRowsTarget::Kind>(t->index);
  // Every kind other than Speaker falls through to the name fields, so a third kind would need a
  // branch of its own here.
  if (target.kind == MeetingRowsTarget::Kind::Speaker)
    return commands::variant_fields(*t, "MeetingRowsTarget::Speaker", commands::kSpeakerTargetFields,
                                    std::move(target));
  return commands::variant_fields(*t, "MeetingRowsTarget::Name", commands::kNameTargetFields, std::move(target));
}

}  // namespace dravo::app::meeting::corrections

namespace dravo::pipeline_runner {

// Numbering is separate for each enumeration: "skipped" is 5 here and 6 in SetupTryResult.
json::Result<SetupStepEvent> decode_json(const json::Value& v, json::Tag<SetupStepEvent>) {
  return commands::words_enum<SetupStepEvent>(v, {"reached", "next", "back", "later", "resumed", "skipped"});
}

json::Result<SetupTryResult> decode_json(const json::Value& v, json::Tag<SetupTryResult>) {
  return commands::words_enum<SetupTryResult>(
      v, {"arrived", "not_arrived", "clipboard", "recovered_manually", "no_speech", "failed", "skipped"});
}

json::Result<SetupPermission> decode_json(const json::Value& v, json::Tag<SetupPermission>) {
  return commands::words_enum<SetupPermission>(v, {"microphone", "accessibility", "meeting_audio"});
}

json::Result<SetupPermissionState> decode_json(const json::Value& v, json::Tag<SetupPermissionState>) {
  return commands::words_enum<SetupPermissionState>(
      v, {"granted", "denied", "restricted", "not_asked", "working", "silent", "untested"});
}

json::Result<SetupDownloadTier> decode_json(const json::Value& v, json::Tag<SetupDownloadTier>) {
  return commands::words_enum<SetupDownloadTier>(v, {"dictation", "cleanup", "meeting_notes"});
}

json::Result<SetupDownloadResult> decode_json(const json::Value& v, json::Tag<SetupDownloadResult>) {
  return commands::words_enum<SetupDownloadResult>(
      v, {"ready", "ready_after_retry", "failed", "not_offered", "short_on_space"});
}

namespace {
constexpr auto kStepSignalFields = [](auto& s, auto& f) {
  f.required("screen", s.screen);
  f.required("event", s.event);
};
// The key "result" occurs in two kinds of signal with different types. Here it fills try_result,
// for a download it fills download_result, so the kind must be known before it is read.
constexpr auto kTrySignalFields = [](auto& s, auto& f) { f.required("result", s.try_result); };
constexpr auto kPermissionSignalFields = [](auto& s, auto& f) {
  f.required("permission", s.permission);
  f.required("state", s.permission_state);
};
constexpr auto kDownloadSignalFields = [](auto& s, auto& f) {
  f.required("tier", s.tier);
  f.required("result", s.download_result);
};
}  // namespace

// {"kind": "permission", "permission": "microphone", "state": "denied"} gives index 2, and the two
// words are then decoded by their own enumerations. An unknown word there fails the whole signal.
json::Result<SetupSignal> decode_json(const json::Value& v, json::Tag<SetupSignal>) {
  static constexpr std::array<std::string_view, 4> kKinds{"step", "try", "permission", "download"};
  auto t = commands::read_tagged(v, "SetupSignal", kKinds);
  if (!t) return Err(std::move(t.error()));
  SetupSignal s;
  s.kind = static_cast<SetupSignal::Kind>(t->index);
  switch (s.kind) {
    case SetupSignal::Kind::Step: return commands::variant_fields(*t, "SetupSignal", kStepSignalFields, std::move(s));
    case SetupSignal::Kind::Try: return commands::variant_fields(*t, "SetupSignal", kTrySignalFields, std::move(s));
    case SetupSignal::Kind::Permission:
      return commands::variant_fields(*t, "SetupSignal", kPermissionSignalFields, std::move(s));
    case SetupSignal::Kind::Download:
      return commands::variant_fields(*t, "SetupSignal", kDownloadSignalFields, std::move(s));
  }
  return s;
}

}  // namespace dravo::pipeline_runner
