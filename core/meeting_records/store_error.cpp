/*
 * Turns a meeting store error into a single sentence, choosing the wording by kind and filling it
 * from the fields that the kind's factory set.
 */
#include "core/meeting_records/store_error.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace dravo::meeting {

std::string MeetingStoreError::to_string() const {
  switch (kind_) {
    case Kind::Open: return fmt::format("could not open the meeting store at {}: {}", subject_, text_);
    case Kind::Storage: return fmt::format("meeting store operation failed: {}", text_);
    case Kind::Row: return fmt::format("could not (de)serialize a meeting row: {}", text_);
    case Kind::Directory: return fmt::format("could not use the meetings directory {}: {}", subject_, text_);
    case Kind::NoMeeting: return fmt::format("no meeting {} in the store", subject_);
    // The speaker's local id is the first element of rows_; the empty check keeps the index in
    // bounds.
    case Kind::NoSpeaker: return fmt::format("no speaker {} in meeting {}", rows_.empty() ? 0 : rows_[0], subject_);
    case Kind::Moved:
      return fmt::format("meeting {} moved under this writer: rows [{}]", subject_, fmt::join(rows_, ", "));
    case Kind::EmptyActionItem: return "an action item needs text to say what it is";
  }
  // Reached only when kind_ holds no named enumerator, since the cases above all return.
  return text_;
}

}  // namespace dravo::meeting
