// The saved voices: the people the system remembers across meetings, one person with
// their voiceprints, and renaming, deleting a voiceprint, forgetting and merging.
#include <array>
#include <chrono>
#include <limits>

#include "app/commands/bodies.h"
#include "app/commands/meeting_support.h"
#include "app/meeting/naming.h"
#include "app/meeting/voice_rows.h"
#include "core/base/json.h"
#include "core/base/time.h"
#include "core/speaker/store.h"

namespace dravo::commands {
namespace {

namespace am = app::meeting;
namespace sp = dravo::speaker;

// The way every command here reaches the speaker store. A missing meeting state and a store that
// cannot be opened both come back as a sentence ready for the user.
Result<am::SharedSpeakerStore, std::string> voices(Context& ctx) {
  auto state = ctx.state<am::MeetingState>();
  if (!state) return Err(std::string(am::kMeetingsUnavailable));
  return state->speaker_store();
}

// Revoked prints are neither listed nor counted.
uint32_t shown_count(const std::vector<sp::Voiceprint>& prints) {
  // Counted in 64 bits and then capped, so a huge list would show the largest 32-bit number and
  // not wrap round to a small one.
  uint64_t n = 0;
  for (const auto& p : prints) n += p.state != sp::VoiceprintState::Revoked;
  return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(n);
}

// Writes one complete object and nothing around it, so it serves both as an array element in the
// list and as the value after the `person` key in the detail.
void write_person(json::Writer& w, const sp::Person& person, const std::vector<sp::Voiceprint>& prints) {
  w.begin_object();
  w.field("personId", person.id);
  w.field("name", person.name);
  w.field("voiceprints", shown_count(prints));
  w.field("lastSeenUnixMs", person.last_seen_unix_ms);
  w.end_object();
}

Outcome list_saved_voices(Context& ctx) {
  auto store = voices(ctx);
  if (!store) return reject_with(store.error());
  auto people = (*store)->people();
  if (!people) return reject_with(am::speaker_store_error(people.error()));
  json::Writer w;
  w.begin_array();
  for (const sp::Person& person : *people) {
    auto prints = (*store)->voiceprints(person.id);
    // One unreadable person fails the whole call. The text built so far is dropped, so the user
    // never gets a list that is silently short.
    if (!prints) return reject_with(am::speaker_store_error(prints.error()));
    write_person(w, person, *prints);
  }
  w.end_array();
  return w.text();
}

Outcome saved_voice_detail(Context& ctx) {
  auto store = voices(ctx);
  if (!store) return reject_with(store.error());
  // The prints hold no start time for their source meeting; `voiceprint_rows` is given the
  // meetings store for that. Both stores must therefore open before anything is written.
  auto meetings_store = meetings(ctx);
  if (!meetings_store) return reject_with(meetings_store.error());
  auto person = am::person_or_refusal(**store, ctx.args.get<std::string>("personId"));
  if (!person) return reject_with(person.error());
  auto prints = (*store)->voiceprints(person->id);
  if (!prints) return reject_with(am::speaker_store_error(prints.error()));
  json::Writer w;
  w.begin_object();
  w.key("person");
  write_person(w, *person, *prints);
  w.key("voiceprints").begin_array();
  // The person's count leaves out revoked prints, and these rows must do the same or the two would
  // disagree.
  for (const am::VoiceprintView& v : am::voiceprint_rows(*prints, **meetings_store)) {
    w.begin_object();
    w.field("id", v.id);
    w.field("state", v.state);
    w.field("sourceMeeting", v.source_meeting);
    w.field("sourceMeetingAtUnixMs", v.source_meeting_at_unix_ms);
    w.field("cleanS", v.clean_s);
    w.field("createdAtUnixMs", v.created_at_unix_ms);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.text();
}

// One store operation; its error in the user's words.
template <typename Op>
Outcome change(Context& ctx, Op op) {
  // Shared path of the four edits: open the store, run `op` once with the current time, and turn a
  // failure into a sentence. A success carries no data, so the interface has to ask again to see
  // the new state.
  auto store = voices(ctx);
  if (!store) return reject_with(store.error());
  if (auto done = op(**store, unix_ms_now()); !done) return reject_with(am::speaker_store_error(done.error()));
  return reply_null();
}

Outcome rename_saved_voice(Context& ctx) {
  // Capturing by reference works because `change` runs the operation before it returns; nothing
  // keeps the lambda.
  return change(ctx, [&](sp::SpeakerStore& s, uint64_t now) {
    return s.rename(ctx.args.get<std::string>("personId"), ctx.args.get<std::string>("name"), now);
  });
}

Outcome delete_voiceprint(Context& ctx) {
  return change(ctx, [&](sp::SpeakerStore& s, uint64_t now) {
    return s.delete_voiceprint(ctx.args.get<std::string>("personId"), ctx.args.get<uint32_t>("voiceprintId"),
                               sp::CorrectionSource::Human, now);
  });
}

Outcome forget_saved_voice(Context& ctx) {
  return change(
      ctx, [&](sp::SpeakerStore& s, uint64_t now) { return s.forget(ctx.args.get<std::string>("personId"), now); });
}

Outcome merge_saved_voices(Context& ctx) {
  // `from` is merged into `into`, so swapping them changes who remains. Naming the same person
  // twice is left to the store, which refuses it.
  return change(ctx, [&](sp::SpeakerStore& s, uint64_t now) {
    return s.merge(ctx.args.get<std::string>("from"), ctx.args.get<std::string>("into"), now);
  });
}

// The string is the name the interface calls, and `on_task` wraps the plain function as a
// coroutine. The array size is fixed at 6, so a new command needs both a row and a larger size.
constexpr std::array<Body, 6> kBodies{{
    {"list_saved_voices", nullptr, &on_task<list_saved_voices>, {}},
    {"saved_voice_detail", nullptr, &on_task<saved_voice_detail>, {}},
    {"rename_saved_voice", nullptr, &on_task<rename_saved_voice>, {}},
    {"delete_voiceprint", nullptr, &on_task<delete_voiceprint>, {}},
    {"forget_saved_voice", nullptr, &on_task<forget_saved_voice>, {}},
    {"merge_saved_voices", nullptr, &on_task<merge_saved_voices>, {}},
}};

}  // namespace

// The span points at a constant with static lifetime, so callers may keep it.
std::span<const Body> meeting_voice_bodies() { return kBodies; }

}  // namespace dravo::commands
