// The settle after a meeting stops: the system lane's whole evidence is clustered again
// under the pins people set (speakers linked to a person, rows sharing a name, lines a
// person gave to a speaker), the final speaker of every run is stored as speaker spans
// and rows, words and sentences split by a speaker change are joined and turns cut, and
// the provisional voiceprints the meeting made are finished. It hands back the
// meeting's established voices for the voices pass.
//
// Runs on its caller's thread (the stop sequence or recovery); never fails: each step
// that fails logs and the later steps work on what is left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/meeting/store/meeting_store.h"
#include "core/speaker/flush.h"
#include "core/speaker/lane.h"
#include "core/speaker/store.h"

namespace dravo::meeting {

// A far-side voice the meeting established: "sys-N" and track N's centroid.
struct EstablishedVoice {
  std::string speaker;
  speaker::Embedding voiceprint;
  bool operator==(const EstablishedVoice&) const = default;
};

// What a person decided on the meeting's lines, read once before the settle.
struct SettleLocks {
  std::vector<speaker::RefinePin> pins;                     // `refine_locks`
  std::vector<std::pair<uint64_t, uint64_t>> given_to_mic;  // `given_to_mic`
  static SettleLocks of(std::span<const Utterance> utterances);
};

// Where the provisional voiceprints the meeting made are finished.
struct ProvisionalPrints {
  speaker::SpeakerStore* store = nullptr;
  uint64_t at_unix_ms = 0;
};

// Every run of the report as (run, embedding, track), stably by start sample.
std::vector<std::tuple<speaker::SpeechRun, speaker::Embedding, speaker::TrackId>> arrival_order(
    const speaker::SpeakerReport& report);

// Pins for the runs of speakers people tied to a person or a name: every track held for
// one person joins the first of them, rows of one display name join, and a live
// identification of a person held elsewhere brings its runs to that person's track
// (a short run only on its own decision).
std::vector<speaker::RefinePin> person_pins(const speaker::SpeakerReport& report, const speaker::HeldTracks& held,
                                            std::span<const speaker::MatchingPerson> people,
                                            const speaker::SpeakerTuning& tuning);

// The report's runs in a fresh book, refined under the locks' pins and `person_pins`.
speaker::TrackBook refine_book(const speaker::SpeakerReport& report, std::span<const speaker::RefinePin> locks,
                               const speaker::HeldTracks& held, std::span<const speaker::MatchingPerson> people,
                               const speaker::SpeakerTuning& tuning);

// One voice per placed track of the book, ascending.
std::vector<EstablishedVoice> established_voices(const speaker::TrackBook& book);

// A track speaker's row built from the decision and the voice, with what a person set
// on the stored row kept inside the write; published when stored.
void write_speaker_row(const speaker::FlushContext& context, speaker::SpanPublisher& publisher, bool system,
                       speaker::TrackId track, const speaker::SpeakerDecision& decision,
                       const speaker::Embedding& voice, const std::string& space, uint64_t clean_ms);

// `store` is the context's store, whole: the refine's move log is written beside the meeting.
std::vector<EstablishedVoice> settle(MeetingStore& store, const speaker::FlushContext& context,
                                     speaker::SpanPublisher& publisher, const speaker::SpeakerReport& report,
                                     const SettleLocks& locks, const std::optional<speaker::SpeakerTraceWriter>& trace,
                                     std::vector<UtteranceId> freed, std::optional<ProvisionalPrints> prints);

}  // namespace dravo::meeting
