/*
 * Builds what is sent to a model for the notes of one meeting: a system text, a user text and the
 * JSON schema of the reply, chosen by prompt version. render is the entry that joins them, taking
 * transcript lines or, for the summaries, notes already made from parts of the meeting. reply_cap
 * is asked separately and walks the same schema to work out how large a valid reply can get, so a
 * changed limit in schema moves the cap as well. The limits are also written into the prompt
 * wording as plain numbers, and the two must be changed together. Nothing here keeps state between
 * calls.
 */
#include "core/llm/meeting_prompts.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/unicode.h"

namespace dravo::llm {
namespace {

std::string trimmed_escaped(std::string_view text) { return escape(unicode::trim_white_space(text)); }

// The versions whose system text carries the calendar invite. For SummaryV3 and SummaryV4 this is
// the sole difference in the rendered text, since they share wording and schema; a version left
// out here drops the invite silently.
bool has_invite_block(MeetingPromptVersion v) {
  return v == MeetingPromptVersion::ChunkV3 || v == MeetingPromptVersion::SummaryV4 ||
         v == MeetingPromptVersion::ActionsV4;
}

// Without max_length the schema gets no maxLength, and schema_reply_bound then finds no bound for
// it or for anything that contains it.
json::Value string_schema(std::optional<uint64_t> max_length) {
  json::Value s = json::Value::object();
  s.set("type", "string");
  if (max_length) s.set("maxLength", *max_length);
  return s;
}

// The type is a list of two names, which schema_reply_bound handles by sizing each alternative.
// maxLength limits only the string form; null ignores it.
json::Value nullable_string_schema(uint64_t max_length) {
  json::Value s = json::Value::object();
  json::Value types = json::Value::array();
  types.push_back("string");
  types.push_back("null");
  s.set("type", std::move(types));
  s.set("maxLength", max_length);
  return s;
}

// Both limits are needed for a reply bound; an integer with either one missing counts as
// unbounded.
json::Value integer_schema(std::optional<uint64_t> minimum, std::optional<uint64_t> maximum) {
  json::Value s = json::Value::object();
  s.set("type", "integer");
  if (minimum) s.set("minimum", *minimum);
  if (maximum) s.set("maximum", *maximum);
  return s;
}

json::Value array_schema(json::Value items, std::optional<uint64_t> max_items) {
  json::Value s = json::Value::object();
  s.set("type", "array");
  s.set("items", std::move(items));
  if (max_items) s.set("maxItems", *max_items);
  return s;
}

// Extra keys are refused, so a key named in required but absent from properties would make a
// schema no reply can meet. The two lists are passed separately and nothing here compares them.
// properties is taken by value, which lets the loop move the nested schemas out of it.
json::Value object_schema(std::initializer_list<std::string_view> required,
                          std::vector<std::pair<std::string, json::Value>> properties) {
  json::Value s = json::Value::object();
  s.set("type", "object");
  s.set("additionalProperties", false);
  json::Value req = json::Value::array();
  for (std::string_view r : required) req.push_back(r);
  s.set("required", std::move(req));
  json::Value props = json::Value::object();
  for (auto& [k, v] : properties) props.set(k, std::move(v));
  s.set("properties", std::move(props));
  return s;
}

// The heading stands on its own line above the material, as in "Transcript:" followed by the
// lines. The material goes in as a format argument, so braces in it are not read as placeholders.
std::string user_text(std::string_view heading, const std::vector<std::string>& material) {
  return fmt::format("{}:\n{}", heading, join_escaped(material));
}

// The last argument is the start of a sentence that the template finishes, so both variants must
// end in "moves": "when the meeting moves a date, reverses a decision...". The parts notice
// follows a full stop with no space in the template, so any space between them has to come from
// the notice itself; without parts it adds nothing.
std::string summary_v34_system(bool parts) {
  return fmt::format(
      "{} Summarise the material below as the whole meeting.{} Return exactly these keys: \"details\", a written "
      "account of the meeting in plain prose — what was discussed, who raised what and who agreed, calling each "
      "person by the label or name the transcript uses and never \"you\" — one paragraph per stretch of the "
      "meeting, at most {} paragraphs separated by one blank line, never a list; \"title\", one short line naming "
      "the meeting, in sentence case; \"tldr\", one or two sentences saying what the meeting settled and what is "
      "still open. The tldr and the details together are at most {} words. {} a date, reverses a decision or "
      "hands work to someone else, state where it ended. Call out the blockers and concerns it raised. Carry the "
      "concrete numbers, dates and names the speakers said, in their own words. A short meeting gets a short "
      "account.\nNever state anything the material does not say.",
      kNotesPreamble, parts ? kPartsNotice : std::string_view(), 6, 300,
      parts ? "Later parts override earlier ones: when a later part moves"
            : "Later statements override earlier ones: when the meeting moves");
}

}  // namespace

std::string_view name(MeetingPromptVersion version) {
  switch (version) {
    case MeetingPromptVersion::ChunkV3: return "meeting-chunk/v3";
    case MeetingPromptVersion::SummaryV1: return "meeting-summary/v1";
    case MeetingPromptVersion::SummaryV2: return "meeting-summary/v2";
    case MeetingPromptVersion::SummaryV3: return "meeting-summary/v3";
    case MeetingPromptVersion::SummaryV4: return "meeting-summary/v4";
    case MeetingPromptVersion::ActionsV4: return "meeting-actions/v4";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer; it then
  // reads as the SummaryV4 name.
  return "meeting-summary/v4";
}

// Blank text gives an empty string, so the caller can append the result unconditionally and no
// empty tags appear. Otherwise the block opens with a newline, because it is added straight after
// the last sentence of the system text.
std::string render_calendar_invite(std::string_view text) {
  const std::string_view t = unicode::trim_white_space(text);
  if (t.empty()) return {};
  return fmt::format("\n{}\n<calendar_invite> {} </calendar_invite>", kInviteWarning, escape(t));
}

// Follows the same contract as render_calendar_invite: empty for blank text, else a block that
// starts with its own newline. The wording keeps background apart from evidence, so that a point
// found only here is not reported as said in the meeting.
std::string render_meeting_context(std::string_view text) {
  const std::string_view t = unicode::trim_white_space(text);
  if (t.empty()) return {};
  return fmt::format(
      "\nThe person using Dravo gave this background about the meeting. Use it to get names, terms and the "
      "meeting's purpose right. It is not the transcript and never evidence: cite only transcript lines, and "
      "never state a point, decision or action item because only this background says it.\n<meeting_context> {} "
      "</meeting_context>",
      escape(t));
}

// Caps the number of items but neither the text nor the evidence list, so a schema using it has no
// reply bound.
json::Value cited_list_schema(uint64_t max_items) {
  json::Value item = object_schema({"text", "evidence"}, {{"text", string_schema(std::nullopt)},
                                                          {"evidence", array_schema(integer_schema({}, {}), {})}});
  return array_schema(std::move(item), max_items);
}

// The maxItems values repeat numbers that render writes into the prompts: 6 and 4 for ChunkV3, 8
// and 4 for SummaryV1, 5 and 3 for ActionsV4. Leaving out one limit anywhere in a schema makes its
// whole bound none, and reply_cap then uses its fallback.
json::Value schema(MeetingPromptVersion version) {
  switch (version) {
    case MeetingPromptVersion::ChunkV3:
      return object_schema({"decisions", "key_points"}, {{"key_points", array_schema(string_schema(200), 6)},
                                                         {"decisions", array_schema(string_schema(200), 4)}});
    case MeetingPromptVersion::SummaryV1:
      return object_schema({"title", "key_points", "decisions"}, {{"title", string_schema(std::nullopt)},
                                                                  {"key_points", cited_list_schema(8)},
                                                                  {"decisions", cited_list_schema(4)}});
    case MeetingPromptVersion::SummaryV2:
      return object_schema({"title", "tldr", "details"}, {{"title", string_schema(std::nullopt)},
                                                          {"tldr", string_schema(std::nullopt)},
                                                          {"details", string_schema(std::nullopt)}});
    case MeetingPromptVersion::SummaryV3:
    case MeetingPromptVersion::SummaryV4:
      return object_schema(
          {"details", "title", "tldr"},
          {{"details", string_schema(1800)}, {"title", string_schema(100)}, {"tldr", string_schema(600)}});
    case MeetingPromptVersion::ActionsV4: {
      json::Value item = object_schema({"text", "said_by", "assignee", "evidence", "due"},
                                       {{"text", string_schema(200)},
                                        {"said_by", integer_schema(1, 99999)},
                                        {"assignee", nullable_string_schema(60)},
                                        {"evidence", array_schema(integer_schema(1, 99999), 3)},
                                        {"due", nullable_string_schema(60)}});
      return object_schema({"items"}, {{"items", array_schema(std::move(item), 5)}});
    }
  }
  return json::Value::object();
}

// Upper bound on the size of a reply that fits the schema, found by recursion from the leaves up.
// String contents count one per three characters, while keys, digits and punctuation count one per
// character. A missing limit or unknown type at any depth makes the whole result none. For
// SummaryV4 the strings give 602, 36 and 202, and the object around them brings the total to 872.
std::optional<uint64_t> schema_reply_bound(const json::Value& s) {
  if (!s.is_object()) return std::nullopt;
  const json::Value* type = s.find("type");
  if (!type) return std::nullopt;
  if (const json::Array* names = type->as_array()) {
    if (names->empty()) return 0;
    uint64_t best = 0;
    for (const json::Value& n : *names) {
      // Each alternative is sized on a copy with that single type, and the largest wins. A
      // nullable string of at most 60 gives 22 as a string and 4 as null, so 22.
      json::Value copy = s;
      copy.set("type", n);
      auto b = schema_reply_bound(copy);
      if (!b) return std::nullopt;
      best = std::max(best, *b);
    }
    return best;
  }
  const std::string* t = type->as_string();
  if (!t) return std::nullopt;
  auto u64 = [&](std::string_view key) -> std::optional<uint64_t> {
    const json::Value* v = s.find(key);
    return v ? v->as_u64() : std::nullopt;
  };
  if (*t == "null") return 4;
  if (*t == "string") {
    auto len = u64("maxLength");
    if (!len) return std::nullopt;
    // A third of the length rounded up, plus two for the quotes: 200 gives 67 + 2 = 69.
    return (*len + 2) / 3 + 2;
  }
  if (*t == "integer") {
    auto min = u64("minimum");
    auto max = u64("maximum");
    if (!min || !max) return std::nullopt;
    // The values are unsigned, so the maximum has the most digits: 99999 gives 5. The minimum must
    // be present but does not affect the size.
    return static_cast<uint64_t>(std::to_string(*max).size());
  }
  if (*t == "array") {
    auto e = u64("maxItems");
    const json::Value* items = s.find("items");
    if (!e || !items) return std::nullopt;
    auto g = schema_reply_bound(*items);
    if (!g) return std::nullopt;
    // An empty array still takes its two brackets, where the formula below would give 1. The items
    // are sized before this test, so unbounded items yield none even when maxItems is 0.
    if (*e == 0) return 2;
    // Brackets and commas need one more than the item count; the rest is one spare per item. Three
    // integers of 5 digits give 3 * 7 + 1 = 22.
    return *e * (*g + 2) + 1;
  }
  if (*t == "object") {
    const json::Value* props = s.find("properties");
    const json::Object* members = props ? props->as_object() : nullptr;
    if (!members) return std::nullopt;
    // Two braces plus the commas between members: three members need 4. Each member then adds its
    // key, its value and 4, of which the quotes and colon take three.
    uint64_t bound = members->empty() ? 2 : members->size() + 1;
    for (const json::Member& m : *members) {
      auto b = schema_reply_bound(m.value);
      if (!b) return std::nullopt;
      bound += m.key.size() + *b + 4;
    }
    return bound;
  }
  return std::nullopt;
}

// The two versions with a fixed cap have strings without a length limit, so no bound could be
// derived for them. For the others the cap follows the schema: 742 for ChunkV3 and 1002 for
// ActionsV4. The bound is clamped before the cast, so a huge one cannot wrap to a small cap.
uint32_t reply_cap(MeetingPromptVersion version) {
  if (version == MeetingPromptVersion::SummaryV1 || version == MeetingPromptVersion::SummaryV2) return 1536;
  const auto bound = schema_reply_bound(schema(version));
  return static_cast<uint32_t>(std::min<uint64_t>(bound.value_or(1536), UINT32_MAX));
}

// ChunkV3 and ActionsV4 read in.lines even when part notes are present; only the summaries switch
// to the notes. The caller must therefore supply the transcript lines for those two.
RenderedMeetingPrompt render(MeetingPromptVersion version, const MeetingPromptInput& in) {
  const bool parts = !in.part_notes.empty();
  RenderedMeetingPrompt out;
  out.version = name(version);
  switch (version) {
    case MeetingPromptVersion::ChunkV3:
      out.system = fmt::format(
          "You note one part of a longer meeting from its transcript. {} Reply with one JSON object: "
          "\"key_points\", at most {}, and \"decisions\", at most {}, each one plain sentence with the names, "
          "numbers and dates as spoken. Say so when this part changes a date, a decision or an owner. State "
          "nothing the transcript does not say.",
          kDataWarning, 6, 4);
      out.user = user_text("Transcript", in.lines);
      break;
    case MeetingPromptVersion::SummaryV1:
      out.system = fmt::format(
          "{} Summarise the material below as the whole meeting: give it one plain title, then its key points and "
          "the decisions it reached. The title is one short line naming the meeting, in sentence case. Give at "
          "most {} key points and at most {} decisions, each one plain sentence that carries the concrete numbers, "
          "dates and names the speakers said, in their own words.\n{}\n{}\nReturn exactly these keys: \"title\", "
          "\"key_points\" and \"decisions\", each an array of objects with \"text\" and \"evidence\" listing every "
          "line id the text draws on.",
          kNotesPreamble, 8, 4, kEvidenceRule, kSpeakerGuide);
      out.user = parts ? user_text("Chunk notes", in.part_notes) : user_text("Transcript", in.lines);
      break;
    case MeetingPromptVersion::SummaryV2:
      out.system = fmt::format(
          "{} Summarise the material below as the whole meeting.{} Return exactly these keys: \"title\", one short "
          "line naming the meeting, in sentence case; \"tldr\", one to three sentences saying what the meeting "
          "settled and what is still open; \"details\", a written account of the meeting in plain prose — what was "
          "discussed, who raised what and who agreed, calling each person by the label or name the transcript uses "
          "and never \"you\" — one paragraph per stretch of the meeting, at most {} paragraphs separated by one "
          "blank line, never a list. Carry the concrete numbers, dates and names the speakers said, in their own "
          "words. A short meeting gets a short account.\n{}\n{}",
          kNotesPreamble, parts ? kPartsNotice : std::string_view(), 6, kEvidenceRule, kSpeakerGuide);
      out.user = parts ? user_text("Chunk notes", in.part_notes) : user_text("Transcript", in.lines);
      break;
    case MeetingPromptVersion::SummaryV3:
    case MeetingPromptVersion::SummaryV4:
      out.system = summary_v34_system(parts);
      out.user = parts ? user_text("Part notes", in.part_notes) : user_text("Transcript", in.lines);
      break;
    case MeetingPromptVersion::ActionsV4: {
      std::string user_name = trimmed_escaped(in.user_name);
      // A name with nothing left after trimming becomes "Me", so the sentence that says which
      // speaker is the user still names one.
      if (user_name.empty()) user_name = "Me";
      out.system = fmt::format(
          "You list the action items of one meeting from its transcript. {} Each segment starts with §N and its "
          "speaker: {} is the person using Dravo, and anyone else is Speaker N or the name the user gave them. "
          "Keep an item only when a named person owns it, it is a concrete task, and this meeting states the "
          "commitment (\"I will\", or someone accepting an ask). One item per task. Skip social asides, ideas, "
          "maybes, conditions, and work that is done, cancelled or later handed to someone else. Reply with one "
          "JSON object, \"items\": the top {} or fewer, most important first, each with \"text\" (one short "
          "sentence saying who will do what, by when), \"said_by\" (the N of the segment with the commitment), "
          "\"assignee\" (the owner: that segment's speaker for \"I will\", else the person named, or null), "
          "\"evidence\" (up to {} segment numbers) and \"due\" (as said, or null). Cite only segments that appear.",
          kDataWarning, user_name, 5, 3);
      out.user = user_text("Transcript", in.lines);
      break;
    }
  }
  // Both blocks go at the end of the system text, invite first, and stay out of the user text that
  // holds the material. They are appended after formatting, so braces in them are left as they
  // are. Background is added for all versions, the invite only for those has_invite_block accepts.
  if (has_invite_block(version)) out.system += render_calendar_invite(in.calendar_invite);
  out.system += render_meeting_context(in.meeting_context);
  out.schema = schema(version);
  return out;
}

}  // namespace dravo::llm
