// The speakers of a recovered meeting: its system track embedded again from the spool
// (on a lowered thread, before the pass's last checks, the results kept in a
// process-wide cache so a refused pass loses nothing), then refined and named as after
// a normal stop; or, when its speech cannot be embedded, the display floor (anonymous
// speakers with too little clean speech shown as "Unknown speaker").
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/meeting/report/outcomes.h"
#include "core/meeting/speakers/settle.h"
#include "core/meeting/speakers/voices_pass.h"
#include "core/meeting/store/meeting_store.h"
#include "core/speaker/lane.h"
#include "core/speaker/store.h"

namespace dravo::meeting::recover {

// What the application gives the speaker step.
struct SpeakerLane {
  std::string space;
  speaker::SpeakerLoader load_models;
  std::shared_ptr<speaker::SpeakerStore> speaker_store;
  speaker::SpeakerTuning config;  // `show_after_ms` is the display floor's threshold
};

struct PendingEmbeddings {
  std::vector<speaker::EmbeddedRun> runs;  // in audio order
  std::optional<std::string> note;         // the segmenter's or encoder's error that ended the reading
};

// Meeting id → its embeddings, for the whole run of the process.
struct EmbeddingCache {
  std::mutex mu;
  std::map<std::string, PendingEmbeddings> entries;
};
EmbeddingCache& recovery_embeddings();

// Stops the embedding between windows: a meeting or a dictation capture started.
using CaptureActive = std::function<bool()>;
bool capture_active();  // the process-wide meeting and dictation counts

struct EmbedAllResult {
  std::vector<std::pair<std::string, std::string>> unreadable;  // (meeting id, spool error)
  bool stopped = false;  // a capture started; the meeting being read was not cached
};
// Embeds each meeting's system spool window by window into the cache; the models'
// error text when they would not load.
Result<EmbedAllResult, std::string> embed_all(const std::vector<std::string>& ids, const speaker::SpeakerLoader& load,
                                              const std::filesystem::path& meetings_dir,
                                              const speaker::SpeakerTuning& config, const CaptureActive& stop);

struct SpeakerContext {
  bool available = false;
  speaker::SpeakerTuning config;
  std::vector<speaker::MatchingPerson> voices;
  std::set<std::string> unreadable;
  std::optional<SpeakerLane> lane;
};

// Prunes the cache to `listed`, embeds the listed meetings that need it on
// "dravo-recover-speakers" and reads the saved voices.
SpeakerContext prepare_speakers(const std::vector<MeetingRecord>& listed, MeetingStore& store,
                                const std::function<Result<SpeakerLane, std::string>()>& speaker_lane,
                                const CaptureActive& stop);

struct SpeakerInput {
  enum class Kind : uint8_t { None, DisplayFloor, Refine, Wait };
  Kind kind = Kind::None;
  PendingEmbeddings embeddings;  // Refine
};
SpeakerInput speaker_input(const MeetingRecord& row, MeetingStore& store, const SpeakerContext& context);

struct SpeakerResults {
  uint64_t runs = 0;
  uint8_t speakers = 0;
  std::optional<std::string> failure;
  std::vector<EstablishedVoice> voices;  // for the voices step
};
SpeakerResults apply_speakers(const std::string& meeting_id, const SpeakerInput& input, MeetingStore& store,
                              const SpeakerContext& context, std::vector<UtteranceId> repaired, uint64_t now_unix_ms);

// The display floor alone; the number of lines it changed.
uint64_t display_floor(const std::string& meeting_id, MeetingStore& store, const speaker::SpeakerTuning& config);

// Names what the refine left unplaced; appends the "voices" timing to the report.
void voices_step(MeetingReport& report, const std::vector<EstablishedVoice>& voices, MeetingStore& store,
                 const SpeakerContext& context, const std::function<bool()>& dictation_busy);

}  // namespace dravo::meeting::recover
