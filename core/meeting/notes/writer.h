// NotesWriter: stores one successful pass's answer with its meeting in one store
// operation: the notes row (when the pass wrote a summary) and, for a full pass, the
// meeting's action item rows, each tied to the utterances it rests on. A pass without
// a summary never removes the notes already stored.
//
// Made for one pass and used once, on the runner's job thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/meeting/notes/pass.h"
#include "core/meeting/store/meeting_store.h"

namespace dravo::meeting::notes {

struct NotesWriteReport {
  uint32_t action_items = 0;
  bool summary_written = false;
  bool items_failed = false;  // a full pass whose action-item call failed
  bool operator==(const NotesWriteReport&) const = default;
};

// The wall clock in Unix milliseconds, 0 before 1970.
uint64_t system_wall_ms();

class NotesWriter {
 public:
  NotesWriter(std::string meeting_id, std::shared_ptr<MeetingStore> store, std::function<uint64_t()> wall_ms,
              uint32_t context_rev, NotesScope scope)
      : meeting_id_(std::move(meeting_id)),
        store_(std::move(store)),
        wall_ms_(std::move(wall_ms)),
        context_rev_(context_rev),
        scope_(scope) {}

  // A store error fails with "store_error"; a summary-only pass without a summary
  // fails with "no_summary" and stores nothing; a summary whose title, TL;DR and
  // details are all blank fails with "empty_notes" and stores nothing.
  NotesResultOf<NotesWriteReport> write(const NotesResult& result, const std::vector<Utterance>& utterances,
                                        const std::vector<SpeakerAssignment>& speakers) const;

 private:
  std::string meeting_id_;
  std::shared_ptr<MeetingStore> store_;
  std::function<uint64_t()> wall_ms_;
  uint32_t context_rev_;
  NotesScope scope_;
};

}  // namespace dravo::meeting::notes
