// The meeting's one live writer of utterances ("dravo-meeting-store"): it publishes
// every utterance and partial at once, writes utterances in batches of at most 64,
// gives each track its own speaker row the first time it speaks, hands speaker spans
// to the speaker lane's live flush, passes gaps, repair spans and loss counts to the
// session thread, answers flush requests, and when every feed has let go writes what
// is left and sends its one report. A microphone line the far side explains (see
// far_side.h) is left out: it is the other side's words, which the system track holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/channel.h"
#include "core/base/join_handle.h"
#include "core/base/oneshot.h"
#include "core/base/result.h"
#include "core/meeting/base/session_types.h"
#include "core/meeting/base/track_types.h"
#include "core/meeting/echo/far_side.h"
#include "core/meeting/session/session_bus.h"
#include "core/meeting/store/meeting_store.h"

namespace dravo::meeting {

inline constexpr size_t kUtteranceBatch = 64;
inline constexpr size_t kSpeakerSpanQueue = 4096;

// The store rows the writer touches.
class UtteranceRows {
 public:
  virtual ~UtteranceRows() = default;
  virtual Status<MeetingStoreError> write_utterance_batch(const std::vector<Utterance>& batch) = 0;
  virtual MeetingResult<std::vector<SpeakerAssignment>> speakers(std::string_view meeting_id) = 0;
  virtual Status<MeetingStoreError> insert_speakers(const std::vector<SpeakerAssignment>& rows) = 0;
};

// Those rows in a meeting store.
std::shared_ptr<UtteranceRows> utterance_rows_of(std::shared_ptr<MeetingStore> store);

// The speaker lane's side: its span channel and its live flush.
class SpeakerSpanFlush {
 public:
  virtual ~SpeakerSpanFlush() = default;
  // Takes every span waiting, without blocking; how many were taken.
  virtual size_t take_waiting() = 0;
  // Stores the taken spans as speaker revisions and publishes what changed.
  virtual void flush_taken(SessionBus& bus) = 0;
};

struct FlushRequest {
  rt::OneshotSender<bool> reply;
};

struct StoreWriterReport {
  std::string transcript;
  uint64_t utterances = 0;
  bool store_failed = false;  // some lines never reached the store
};

struct StoreWriterSetup {
  std::string meeting_id;
  std::shared_ptr<UtteranceRows> store;
  rt::Receiver<FeedOutput> input;  // bounded, kFeedOutputQueue
  rt::Receiver<FlushRequest> control;
  rt::Sender<StoreWriterReport> report;
  rt::Sender<SessionNote> inbox;
  std::shared_ptr<SpeakerSpanFlush> spans;  // none without a speaker lane
  std::chrono::milliseconds flush_interval{1000};
  std::shared_ptr<SessionBus> bus;
  std::shared_ptr<const FarSideAccount> far_side;  // none: every microphone line is kept
};

// The thread's body: returns after sending its report.
void run_store_writer(StoreWriterSetup setup);

Result<rt::JoinHandle<void>, Error> spawn_store_writer(StoreWriterSetup setup);

}  // namespace dravo::meeting
