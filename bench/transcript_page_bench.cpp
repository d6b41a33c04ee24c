// transcript_page of a four-hour meeting (10,000 utterances, both tracks, four far-side
// speakers), as the assistant's transcript tool asks for it: the lines are rebuilt for
// every page. Target: under 50 ms at the median.
#include <benchmark/benchmark.h>

#include "core/meeting/export/export_assistant.h"

namespace {

using namespace dravo::meeting;
constexpr uint64_t kUtterances = 10'000;
constexpr uint64_t kStart = 1'700'000'000'000ull;
// The division is exact: 14,400,000 ms over 10,000 utterances.
constexpr uint64_t kEvery = 4 * 3600 * 1000 / kUtterances;  // 1,440 ms

// Builds the document in memory with no store behind it, the same on every run.
query::MeetingDocument four_hours() {
  query::MeetingDocument d;
  d.meeting.id = "01HF00000000000000BENCH000";
  d.meeting.started_at_unix_ms = kStart;
  d.meeting.ended_at_unix_ms = kStart + 4 * 3600 * 1000;
  for (uint64_t seq = 1; seq <= kUtterances; ++seq) {
    Utterance u;
    u.id = {d.meeting.id, seq};
    // Integer division: seq 1 to 6 fall in turn 0, on the microphone, 7 to 13 in turn 1, on the
    // system track, and 14 starts turn 2 on the microphone again.
    const uint64_t turn = seq / 7;  // turns of seven utterances
    u.track = turn % 2 == 0 ? SpoolTrack::Microphone : SpoolTrack::System;
    u.attribution = u.track == SpoolTrack::Microphone ? Attribution::provisional(u.track)
                                                      : Attribution::attributed("sys-" + std::to_string(turn % 4));
    u.text = u.raw_text = "So the plan for next week is to finish the import and review the numbers";
    u.host_ms = {kStart + seq * kEvery, kStart + seq * kEvery + 1200};
    // 16 samples to the millisecond, in step with host_ms. Utterance 1 runs from sample 23,040 to
    // 42,240, which is 1,440 to 2,640 ms, and leaves 240 ms of quiet before the next.
    u.samples = {seq * kEvery * 16, (seq * kEvery + 1200) * 16};
    u.slots = slots_of(u.samples);
    d.utterances.push_back(std::move(u));
  }
  for (uint32_t n = 0; n < 4; ++n) {
    SpeakerAssignment s = SpeakerAssignment::for_track(d.meeting.id, SpoolTrack::System);
    // Local ids start at 1, while system_speaker_id is given n counted from 0.
    s.local_id = n + 1;
    s.speaker = system_speaker_id(n);
    if (n == 2) s.display_name = "Ana";
    d.speakers.push_back(std::move(s));
  }
  return d;
}

void BM_TranscriptPage(benchmark::State& state) {
  // Built at the first call and kept, so both offsets and their repetitions read one document, and
  // building it stays outside the timed loop.
  static const query::MeetingDocument doc = four_hours();
  const auto offset = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    auto page = markdown::transcript_page(doc, offset, 40'000);
    if (page.total == 0 || page.text.empty()) state.SkipWithError("empty page");
    // Rendering is timed together with the page, since the text it returns is what the loop hands
    // on.
    std::string text = markdown::render_transcript_page(doc.meeting.id, page);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_TranscriptPage)
    ->Arg(0)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
