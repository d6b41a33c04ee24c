// The action item commands: add an item by hand, tick or reject one, say who it is for.
// Each edit is one store write on the stored item, so a notes pass that replaced the
// items meanwhile is never undone.
#include <array>

#include "app/commands/arg_records.h"
#include "app/commands/bodies.h"
#include "app/meeting/meeting_payloads.h"
#include "app/commands/meeting_support.h"
#include "app/meeting/rows.h"

namespace dravo::commands {
namespace {

namespace am = app::meeting;
namespace dm = dravo::meeting;

// Translates the command's state into the stored one. Rejected leaves the switch and shares the
// final return, which gives the function a result on every path.
dm::ActionItemState stored_state(ActionItemState state) {
  switch (state) {
    case ActionItemState::Candidate: return dm::ActionItemState::Candidate;
    case ActionItemState::Confirmed: return dm::ActionItemState::Confirmed;
    case ActionItemState::Done: return dm::ActionItemState::Done;
    case ActionItemState::Rejected: break;
  }
  return dm::ActionItemState::Rejected;
}

// Unlike the two edits, which answer null, this one answers the whole new row, because the caller
// cannot know the number the store gave the item.
Outcome add_action_item(Context& ctx) {
  const auto& id = ctx.args.get<std::string>("meetingId");
  if (!known_meeting_id(id)) return reject_with(am::kMeetingGone);
  auto store = meetings(ctx);
  if (!store) return reject_with(store.error());
  // Read before the write, so a meeting that is gone is refused with nothing added. Its start time
  // is also needed for the reply.
  auto row = am::record_or_missing(**store, id);
  if (!row) return reject_with(row.error());
  // The text goes in as given: trimming, refusing blank text and numbering are left to the store.
  auto item = (*store)->append_action_item(id, ctx.args.get<std::string>("text"));
  if (!item) return reject_with("Could not add this action item: " + item.error().to_string());
  // The item is already stored at this point; the lines and speakers are read only to build the
  // reply row.
  auto lines = (*store)->utterances(id);
  if (!lines) return reject_with(am::store_error(lines.error()));
  auto speakers = (*store)->speakers(id);
  if (!speakers) return reject_with(am::store_error(speakers.error()));
  return action_item_json(
      am::action_item_row(*item, *lines, *speakers, dm::SpeakerOrder::of(*lines), row->started_at_unix_ms));
}

Outcome set_action_item_state(Context& ctx) {
  const auto& id = ctx.args.get<std::string>("meetingId");
  if (!known_meeting_id(id)) return reject_with(am::kMeetingGone);
  auto state = ctx.state<am::MeetingState>();
  if (!state) return reject_with(am::kMeetingsUnavailable);
  // The edit names the item by its number and goes through the meeting state. A number that is no
  // longer stored comes back as an error, whose sentence is passed on unchanged.
  auto done = am::set_action_item_state(*state, id, ctx.args.get<uint64_t>("seq"),
                                        stored_state(ctx.args.get<ActionItemState>("state")));
  if (!done) return reject_with(done.error());
  return reply_null();
}

Outcome set_action_item_assignee(Context& ctx) {
  const auto& id = ctx.args.get<std::string>("meetingId");
  if (!known_meeting_id(id)) return reject_with(am::kMeetingGone);
  auto state = ctx.state<am::MeetingState>();
  if (!state) return reject_with(am::kMeetingsUnavailable);
  const auto& given = ctx.args.get<ActionItemAssignee>("assignee");
  am::ActionItemAssigneeParam assignee;
  // Label means one of the meeting's own speakers; everything else is taken as free text.
  assignee.kind = given.kind == ActionItemAssignee::Kind::Label ? am::ActionItemAssigneeParam::Kind::Label
                                                                : am::ActionItemAssigneeParam::Kind::Text;
  // Passed on untrimmed and unchecked: blank names and unknown speakers are refused by the call
  // below.
  assignee.value = given.value;
  auto done = am::set_action_item_assignee(*state, id, ctx.args.get<uint64_t>("seq"), assignee);
  if (!done) return reject_with(done.error());
  return reply_null();
}

// The handlers are plain functions that return an outcome, so `on_task` adapts each to the form
// the table takes.
constexpr std::array<Body, 3> kBodies{{
    {"add_action_item", nullptr, &on_task<add_action_item>, {}},
    {"set_action_item_state", nullptr, &on_task<set_action_item_state>, {}},
    {"set_action_item_assignee", nullptr, &on_task<set_action_item_assignee>, {}},
}};

}  // namespace

// The table has static storage, so the returned span stays valid for the whole run.
std::span<const Body> meeting_item_bodies() { return kBodies; }

}  // namespace dravo::commands
