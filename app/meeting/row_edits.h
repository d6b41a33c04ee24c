// The edits the meeting commands make to one meeting: handing selected words to a
// speaker (answering the ids of the changed lines), and the two changes applied to a
// meeting row inside the store's update: a new description, and an invitation linked
// to a meeting that still records.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/meeting/words.h"
#include "core/base/result.h"
#include "core/meeting_records/records.h"

namespace dravo::commands {
class ManagedStates;
}

namespace dravo::app::meeting {

// The ids ("{meeting id}:{seq}") of the lines now belonging to the receiver, in the
// order the give produced them.
Result<std::vector<std::string>, std::string> give_meeting_words(const commands::ManagedStates& states,
                                                                 std::string_view meeting_id,
                                                                 const std::vector<corrections::GivePiece>& pieces,
                                                                 const corrections::MeetingRowsTarget& target);

// Replaces the description and counts the change (the counter stops at its largest
// value); the same text changes nothing. Answers whether the row changed.
bool edit_context(dravo::meeting::MeetingRecord& row, const std::string& text);
// Only while the row records: takes the invite's title (none removes it), fills an
// empty description from the invite's, and keeps a copy of the invite. Answers
// whether it linked.
bool link_invite_if_recording(dravo::meeting::MeetingRecord& row, const dravo::meeting::MeetingInvite& invite);

}  // namespace dravo::app::meeting
