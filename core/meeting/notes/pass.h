// The notes pass: one stored transcript in, a title, short summary, account and at
// most five grounded action items out. It compacts the transcript into turns, measures
// the prompts against the model's context and plans the work (the summary whole or in
// parts with a reduce call; the action items whole, over the commitment turns, or
// over those in parts), then makes the calls one at a time under a 45-minute budget
// and a cancel flag, reporting progress as it goes.
//
// A pass runs once, on a thread of its own ("dravo-notes-pass") with its own
// single-threaded loop, while its caller waits. Its route and usage may be read from
// another thread once `run_over` returned.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/meeting/base/meeting_trace.h"
#include "core/meeting/notes/llm.h"
#include "core/meeting/notes/validate.h"

namespace dravo::meeting::notes {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::chrono::seconds kPassBudget{2700};
inline constexpr uint32_t kReplyRoomMargin = 270;
inline constexpr size_t kItemsKept = 5;
inline constexpr uint32_t kDefaultTokenBudget = 16384;
inline constexpr std::chrono::milliseconds kRemoteTick{100};

struct NotesItem {
  std::string text;
  uint32_t said_by = 0;
  std::optional<std::string> assignee;
  std::vector<uint32_t> evidence;
  std::optional<std::string> due;
  std::optional<std::string> flag;  // "check_name: message" of its first finding
  bool operator==(const NotesItem&) const = default;
};

struct NotesResult {
  std::optional<Summary> summary;
  std::string summary_version;  // the prompt version that wrote the summary
  std::string model_id;
  std::vector<NotesItem> items;  // at most 5
  bool items_failed = false;     // an action-item call answered nothing usable, its correction included
};

// What the notes runner sees of a pass.
class NotesPassRun {
 public:
  virtual ~NotesPassRun() = default;
  // Throws when the pass panicked (also on its own thread).
  virtual NotesResultOf<NotesResult> run_over(const std::vector<Utterance>& utterances,
                                              const std::vector<SpeakerAssignment>& speakers, CancelFlag cancel) = 0;
  virtual NotesUsage usage() const = 0;
  virtual std::optional<NotesRoute> route() const = 0;
  virtual uint8_t backend() const = 0;        // 0 local, 1 cloud, 2 own server
  virtual uint8_t local_profile() const = 0;  // 0 low, 1 base, 2 gpu, 255 none
};

class NotesPass final : public NotesPassRun {
 public:
  NotesPass(std::unique_ptr<MeetingLlm> client, std::vector<GroundingCheck> checks);

  // Set by the application before the run.
  std::string meeting_context;
  std::string calendar_invite;
  bool keep_items = false;
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
  std::function<void(uint32_t done, uint32_t total)> progress = [](uint32_t, uint32_t) {};
  uint32_t token_budget = kDefaultTokenBudget;

  NotesResultOf<NotesResult> run_over(const std::vector<Utterance>& utterances,
                                      const std::vector<SpeakerAssignment>& speakers, CancelFlag cancel) override;
  NotesUsage usage() const override { return client_->usage(); }
  std::optional<NotesRoute> route() const override;
  uint8_t backend() const override;
  uint8_t local_profile() const override { return client_->local_code; }

  // Nothing, or the cancel or budget failure.
  Status<NotesFailure> check_passed(std::chrono::steady_clock::time_point deadline, const CancelFlag& cancel) const;
  const MeetingLlm& client() const { return *client_; }

 private:
  struct Run;
  rt::Task<NotesResultOf<NotesResult>> body(const std::vector<Utterance>& utterances,
                                            const std::vector<SpeakerAssignment>& speakers, CancelFlag cancel);

  std::unique_ptr<MeetingLlm> client_;
  std::vector<GroundingCheck> checks_;
  mutable std::mutex route_mu_;
  std::optional<NotesRoute> route_;
};

// Line ranges [start, end) of the parts a material of `total` tokens splits into when
// a part may hold at most `maximum` tokens; each line's share estimated from its length.
std::vector<std::pair<size_t, size_t>> chunk_bounds(const std::vector<std::string>& lines, uint64_t total,
                                                    uint64_t maximum);
// "Key points:" and "Decisions:" sections of "- " lines; empty sections left out.
std::vector<std::string> part_note_lines(const ChunkNotes& notes);
// The drafts that survive the checks, with their first finding as flag.
std::vector<NotesItem> validated(const std::vector<ActionDraft>& drafts, const GroundingIndex& index,
                                 const std::vector<GroundingCheck>& checks);

// Runs the task to its end on a new thread "dravo-notes-pass" with a single-threaded
// loop and answers its value; a loop that cannot be made fails "not_started". What
// escaped the task is thrown again here, as is a thread that could not start.
NotesResultOf<NotesResult> block_on_its_own_thread(std::function<rt::Task<NotesResultOf<NotesResult>>()> make);

}  // namespace dravo::meeting::notes
