/*
 * Settles the system-audio reports after a meeting, then names remaining voices in a second pass.
 * `refine` builds its locks from the stored utterances, settles each usable report and returns the
 * voices type-erased in its result. `voices` takes that result back, so it has to run after
 * `refine`. Both publish through a `BusPublisher` on the session's bus.
 */
#include "core/speaker/settle_passes.h"

#include <algorithm>
#include <chrono>

namespace dravo::speaker {

void BusPublisher::publish_utterances(const std::vector<meeting::Utterance>& changed) {
  // Each event owns its own copy, so a subscriber may hold it after `changed` is gone.
  for (const auto& u : changed)
    bus_->publish({meeting::SessionEvent::Utterance{std::make_shared<const meeting::Utterance>(u)}});
}

void BusPublisher::speaker_row(const meeting::SpeakerAssignment& row) {
  bus_->publish({meeting::SessionEvent::Speaker{std::make_shared<const meeting::SpeakerAssignment>(row)}});
}

// The store goes in as a plain pointer, so the pass context must outlive the returned value.
FlushContext SettlePasses::flush_context(const meeting::SpeakerPassContext& context) const {
  return {context.meeting_id, context.store.get(), context.anchors, config_.people, config_.tuning, config_.space};
}

meeting::RefineResult SettlePasses::refine(const meeting::SpeakerPassContext& context,
                                           const std::vector<meeting::SpeakerWorkerReport>& reports) {
  meeting::RefineResult result;
  const FlushContext flush = flush_context(context);
  BusPublisher bus(context.bus);
  std::vector<meeting::Utterance> stored;
  // A failed load is not fatal: `stored` stays empty and the settle runs with locks made from no
  // utterances.
  if (auto set = context.store->load_set(context.meeting_id)) stored = std::move(set->utterances);
  const SettleLocks locks = SettleLocks::of(stored);
  std::optional<SpeakerTraceWriter> trace;
  if (context.speaker_trace) trace.emplace(*context.speaker_trace);
  std::optional<ProvisionalPrints> prints;
  if (config_.speaker_store) {
    const uint64_t now = config_.now_unix_ms ? config_.now_unix_ms()
                                             : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                         std::chrono::system_clock::now().time_since_epoch())
                                                                         .count());
    prints = ProvisionalPrints{config_.speaker_store.get(), now};
  }

  std::vector<EstablishedVoice> voices;
  for (const auto& r : reports) {
    if (r.track != meeting::SpoolTrack::System) continue;
    const auto* report = std::any_cast<SpeakerReport>(&r.detail);
    // The pointer form of `any_cast` yields null for an empty or different `detail` instead of
    // throwing, and such a report leaves `ran` false.
    if (!report) continue;
    // Assigned rather than appended, while `settled` adds up over all the reports.
    voices = settle(flush, bus, *report, locks, trace, {}, prints);
    result.ran = true;
    result.settled += voices.size();
  }
  auto microphone = std::find_if(reports.begin(), reports.end(),
                                 [](const auto& r) { return r.track == meeting::SpoolTrack::Microphone; });
  if (microphone != reports.end()) {
    // A speaker row needs an embedding space, so without one no row is written, yet the speakers
    // still count as settled below.
    if (config_.space)
      for (const auto& s : microphone->speakers)
        write_speaker_row(flush, bus, false, s.local, SpeakerDecision::nobody(), s.embedding, *config_.space, s.clean_ms);
    result.settled += microphone->speaker_total;
  }
  result.voices = std::move(voices);
  return result;
}

uint64_t SettlePasses::voices(const meeting::SpeakerPassContext& context, const meeting::RefineResult& refined,
                              bool /*had_lane*/) {
  // The tuning is the built-in one whether or not the meeting ran a lane.
  const auto* voices = std::any_cast<std::vector<EstablishedVoice>>(&refined.voices);
  BusPublisher bus(context.bus);
  // When `refined` carries no voice list, as with a default result, the pass still runs with an
  // empty one.
  const auto report = read_and_name(flush_context(context), bus, voices ? *voices : std::vector<EstablishedVoice>{},
                                    config_.models, VoiceWaits::process(config_.busy));
  return report.wall_ms;
}

}  // namespace dravo::speaker
