// The speakers of one meeting: the list, giving words to a speaker or a name, merging,
// rejecting or confirming a suggested person, and naming (and remembering) a speaker.
#include <array>
#include <chrono>

#include "app/commands/arg_records.h"
#include "app/commands/bodies.h"
#include "app/commands/meeting_support.h"
#include "app/meeting/events.h"
#include "app/meeting/meeting_payloads.h"
#include "app/meeting/naming.h"
#include "app/meeting/rows.h"
#include "app/meeting/words.h"
#include "core/meeting_records/timeline.h"
#include "core/speaker/store.h"

namespace dravo::commands {
namespace {

namespace am = app::meeting;
namespace dm = dravo::meeting;

// The numbers of the far-side speakers: while this meeting records, the live order (the
// stored lines' speakers added to it, each one already there keeping its place), so a
// number shown during the meeting does not move when lines are corrected; otherwise the
// order of the stored lines.
dm::SpeakerOrder speaker_order(am::MeetingState* state, std::string_view id, const std::vector<dm::Utterance>& lines) {
  auto live = state ? state->live_speakers(id) : nullptr;
  if (!live) return dm::SpeakerOrder::of(lines);
  std::lock_guard lock(live->mu);
  for (const dm::Utterance* line : dm::Timeline::ordered(lines)) live->place(line->attribution);
  return live->order();
}

Outcome maybe_sentence(const am::MaybeSentence& done) {
  if (!done) return reject_with(done.error());
  return *done ? reply_text_value(**done) : reply_null();
}

Outcome meeting_speakers(Context& ctx) {
  const auto& id = ctx.args.get<std::string>("meetingId");
  if (!known_meeting_id(id)) return reject_with(am::kMeetingGone);
  auto store = meetings(ctx);
  if (!store) return reject_with(store.error());
  auto speakers = (*store)->speakers(id);
  if (!speakers) return reject_with(am::store_error(speakers.error()));
  auto lines = (*store)->utterances(id);
  if (!lines) return reject_with(am::store_error(lines.error()));
  // Without the saved voices the rows carry no voiceprint counts; that is no failure.
  am::SharedSpeakerStore voices;
  auto state = ctx.state<am::MeetingState>();
  if (state) {
    if (auto opened = state->speaker_store()) voices = std::move(*opened);
  }
  return speakers_json(am::speaker_rows(*speakers, *lines, speaker_order(state.get(), id, *lines), voices.get()));
}

Outcome give_meeting_words(Context& ctx) {
  const auto& id = ctx.args.get<std::string>("meetingId");
  const auto& given = ctx.args.get<std::vector<GivePiece>>("pieces");
  const auto& to = ctx.args.get<MeetingRowsTarget>("to");
  if (given.empty()) return reject_with("Pick the words to give first.");
  if (!known_meeting_id(id)) return reject_with(am::kMeetingGone);
  auto store = meetings(ctx);
  if (!store) return reject_with(store.error());
  auto changed = am::corrections::give_words(**store, id, given, to);
  // The live meeting has no stored row yet while it starts.
  if (!changed && changed.error() == am::kMeetingGone) return reject_with(missing_meeting(ctx, id));
  if (!changed) return reject_with(changed.error());
  std::vector<std::string> ids;
  ids.reserve(changed->size());
  for (const dm::Utterance& line : *changed) ids.push_back(line.id.to_string());
  return json::to_string(ids);
}

Outcome merge_meeting_speakers(Context& ctx) {
  const auto& id = ctx.args.get<std::string>("meetingId");
  if (!known_meeting_id(id)) return reject_with(am::kMeetingGone);
  // Lines of a meeting being recorded go to the Recorder again, numbered by the live
  // order; the speakers' lock is released before anything is sent.
  auto republish = [&ctx, events = meeting_events(ctx)](const std::string& meeting_id,
                                                        const std::vector<dm::Utterance>& lines) {
    auto state = ctx.state<am::MeetingState>();
    auto live = state ? state->live_speakers(meeting_id) : nullptr;
    if (!live) return;
    std::vector<dm::SpeakerAssignment> rows;
    uint64_t started_at = 0;
    if (auto store = state->meeting_store()) {
      if (auto stored = (*store)->speakers(meeting_id)) rows = std::move(*stored);
      if (auto record = (*store)->meeting(meeting_id); record && *record) started_at = (*record)->started_at_unix_ms;
    }
    std::vector<std::string> payloads;
    {
      std::lock_guard lock(live->mu);
      for (const dm::Utterance& line : lines) {
        live->place(line.attribution);
        payloads.push_back(am::live_row_json(am::transcript_row(line, rows, live->order(), started_at)));
      }
    }
    for (auto& payload : payloads) am::emit_event(events, "meeting-transcript", std::move(payload));
  };
  auto merged = am::merge_meeting_speakers(ctx.states, id, ctx.args.get<uint64_t>("fromLocal"),
                                           ctx.args.get<uint64_t>("intoLocal"), republish);
  if (!merged) return reject_with(merged.error());
  return reply_null();
}

// The row of `localId` in the meeting of `meetingId`, or the reply that ends the call.
Result<dm::SpeakerAssignment, Outcome> speaker_of(Context& ctx, dm::MeetingStore& store) {
  auto row = am::speaker_assignment(store, ctx.args.get<std::string>("meetingId"), ctx.args.get<uint64_t>("localId"));
  if (!row) return Err(reject_with(row.error()));
  if (!*row) return Err(reject_with(am::kSpeakerGone));
  return std::move(**row);
}

Outcome reject_meeting_speaker_suggestion(Context& ctx) {
  const auto& id = ctx.args.get<std::string>("meetingId");
  if (!known_meeting_id(id)) return reject_with(am::kMeetingGone);
  auto store = meetings(ctx);
  if (!store) return reject_with(store.error());
  auto row = speaker_of(ctx, **store);
  if (!row) return std::move(row.error());
  // One write on the stored row: whatever the live meeting stored there meanwhile stays.
  auto cleared = (*store)->update_speaker(id, row->local_id, [](dm::SpeakerAssignment& r) { r.link.reset(); });
  if (!cleared) return reject_with(am::store_error(cleared.error()));
  if (!*cleared) return reject_with(am::kSpeakerGone);
  return reply_null();
}

Outcome confirm_meeting_speaker(Context& ctx) {
  const auto& id = ctx.args.get<std::string>("meetingId");
  if (!known_meeting_id(id)) return reject_with(am::kMeetingGone);
  auto state = ctx.state<am::MeetingState>();
  if (!state) return reject_with(am::kMeetingsUnavailable);
  auto store = state->meeting_store();
  if (!store) return reject_with(store.error());
  auto voices = state->speaker_store();
  if (!voices) return reject_with(voices.error());
  auto row = speaker_of(ctx, **store);
  if (!row) return std::move(row.error());
  return maybe_sentence(am::confirm_speaker(**store, **voices, *row, am::recording_now(*state, **store, id)));
}

Outcome name_meeting_speaker(Context& ctx) {
  const auto& id = ctx.args.get<std::string>("meetingId");
  if (!known_meeting_id(id)) return reject_with(am::kMeetingGone);
  return maybe_sentence(am::name_meeting_speaker(ctx.states, id, ctx.args.get<uint64_t>("localId"),
                                                 ctx.args.get<std::string>("name"), ctx.args.get<bool>("remember")));
}

constexpr std::array<Body, 6> kBodies{{
    {"meeting_speakers", nullptr, &on_task<meeting_speakers>, {}},
    {"give_meeting_words", nullptr, &on_task<give_meeting_words>, {}},
    {"merge_meeting_speakers", nullptr, &on_task<merge_meeting_speakers>, {}},
    {"reject_meeting_speaker_suggestion", nullptr, &on_task<reject_meeting_speaker_suggestion>, {}},
    {"confirm_meeting_speaker", nullptr, &on_task<confirm_meeting_speaker>, {}},
    {"name_meeting_speaker", nullptr, &on_task<name_meeting_speaker>, {}},
}};

}  // namespace

std::span<const Body> meeting_speaker_bodies() { return kBodies; }

}  // namespace dravo::commands
