/*
 * Carries out the edits to one meeting. Giving words finds the store through the managed states
 * and returns the changed lines' ids as text, while the two row edits alter the record in memory
 * and leave saving to the caller.
 */
#include "app/meeting/row_edits.h"

#include "app/base/managed_states.h"
#include "app/meeting/rows.h"
#include "app/meeting/state.h"

namespace dravo::app::meeting {

namespace dm = dravo::meeting;

Result<std::vector<std::string>, std::string> give_meeting_words(const commands::ManagedStates& states,
                                                                 std::string_view meeting_id,
                                                                 const std::vector<corrections::GivePiece>& pieces,
                                                                 const corrections::MeetingRowsTarget& target) {
  auto store = meeting_store_for(states);
  if (!store) return Err(store.error());
  auto given = corrections::give_words(**store, meeting_id, pieces, target);
  if (!given) return Err(given.error());
  std::vector<std::string> ids;
  ids.reserve(given->size());
  for (const auto& line : *given) ids.push_back(line.id.to_string());
  return ids;
}

namespace {

// Stops at the cap instead of wrapping to zero, where a new description could match the revision
// old notes were written from.
void count_context_change(dm::MeetingRecord& row) {
  if (row.context.rev != kCountCap) ++row.context.rev;
}

}  // namespace

bool edit_context(dm::MeetingRecord& row, const std::string& text) {
  if (row.context.text == text) return false;
  row.context.text = text;
  count_context_change(row);
  return true;
}

bool link_invite_if_recording(dm::MeetingRecord& row, const dm::MeetingInvite& invite) {
  if (row.state.kind != dm::MeetingState::Kind::Recording) return false;
  row.title = invite.title;
  // Text already there stays, and the revision then stays too, since the description did not
  // change.
  if (row.context.text.empty() && !invite.description.empty()) {
    row.context.text = invite.description;
    count_context_change(row);
  }
  row.invite = invite;
  return true;
}

}  // namespace dravo::app::meeting
