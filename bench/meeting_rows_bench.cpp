// The two views of past meetings over real LMDB files: the meeting list
// (`rows_from_store`) over 500 meetings of 1,000 lines each, target under 250 ms; and
// one meeting's detail (`detail_from_store`) of 6,000 lines, target under 100 ms.
// Every meeting has notes, action items, speaker rows and a few gaps, as a finished
// meeting does.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/meeting/detail.h"
#include "app/meeting/rows.h"
#include "core/base/ulid.h"
#include "core/meeting/store/meeting_store.h"

namespace {

namespace dm = dravo::meeting;
using dravo::app::meeting::detail_from_store;
using dravo::app::meeting::rows_from_store;

constexpr uint64_t kListMeetings = 500;
constexpr uint64_t kListLines = 1000;
constexpr uint64_t kDetailLines = 6000;
constexpr uint64_t kSpeakers = 4;

std::string meeting_id(uint64_t i) {
  return dravo::Ulid::from_parts(1'700'000'000'000ull + i * 60'000, 7, i).value().to_string();
}

// One finished meeting of `lines` lines spoken by four far-side speakers and the user.
void add_meeting(dm::MeetingStore& store, const std::string& id, uint64_t start, uint64_t lines) {
  dm::MeetingRecord r;
  r.id = id;
  r.started_at_unix_ms = start;
  r.ended_at_unix_ms = start + lines * 2000;
  r.duration_ms = lines * 2000;
  r.state = dm::MeetingState::complete();
  r.notes = dm::NotesState::Written;
  r.title = "Weekly planning";
  r.filing.project = "Roadmap";
  r.tracks = {{dm::SpoolTrack::Microphone, dm::AudioFileFormat::Flac, "mic.flac", 0, 0, ""},
              {dm::SpoolTrack::System, dm::AudioFileFormat::Flac, "system.flac", 0, 0, ""}};
  (void)store.insert_meeting(r);
  (void)store.insert_notes(dm::NotesRecord{id, "Weekly planning", "We agreed to ship the import on Monday.",
                                           std::string(1500, 'd'), "meeting-summary/v3", "model", start, 0});
  std::vector<dm::SpeakerAssignment> speakers;
  for (uint32_t n = 0; n < kSpeakers; ++n) {
    dm::SpeakerAssignment s;
    s.meeting_id = id;
    s.speaker = dm::system_speaker_id(n);
    s.local_id = dm::system_speaker_local_id(n);
    if (n == 0) s.display_name = "Dana";
    speakers.push_back(std::move(s));
  }
  speakers.push_back(dm::SpeakerAssignment::for_track(id, dm::SpoolTrack::Microphone));
  (void)store.insert_speakers(speakers);
  std::vector<dm::ActionItem> items;
  for (uint64_t n = 1; n <= 6; ++n) {
    dm::ActionItem a;
    a.meeting_id = id;
    a.seq = n;
    a.text = "Follow up on the numbers for the import, part " + std::to_string(n);
    a.said_by = dm::UtteranceRef{{id, n * 7}, {0, 10}};
    a.assignee = dm::Assignee{dm::Assignee::Kind::Speaker, dm::Attribution::attributed("sys-1"), {}};
    items.push_back(std::move(a));
  }
  (void)store.insert_action_items(items);
  std::vector<std::pair<uint64_t, dm::GapEvent>> gaps;
  for (uint64_t n = 1; n <= 3; ++n)
    gaps.push_back({n, dm::GapEvent{dm::SpoolTrack::System, dm::GapKind::CaptureLoss, {n * 160'000, n * 160'000 + 8000},
                                    true, {}, start + n * 10'000}});
  (void)store.write_gaps(id, gaps);
  std::vector<dm::Utterance> batch;
  for (uint64_t n = 1; n <= lines; ++n) {
    dm::Utterance u;
    u.id = {id, n};
    const bool mine = n % 5 == 0;
    u.track = mine ? dm::SpoolTrack::Microphone : dm::SpoolTrack::System;
    u.attribution = mine ? dm::Attribution::provisional(dm::SpoolTrack::Microphone)
                         : dm::Attribution::attributed(dm::system_speaker_id(static_cast<uint32_t>((n / 3) % kSpeakers)));
    u.text = u.raw_text = "So the plan for next week is to finish the import and check the numbers " + std::to_string(n);
    u.samples = {n * 32'000, n * 32'000 + 28'000};
    u.host_ms = {start + n * 2000, start + n * 2000 + 1750};
    u.slots = dm::slots_of(u.samples);
    batch.push_back(std::move(u));
  }
  (void)store.write_utterance_batch(batch);
}

class Stores {
 public:
  Stores() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dravo-rows-bench-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    dm::LmdbMeetingStore::Options big;
    big.initial_map_bytes = size_t{1} << 30;
    list_ = dm::LmdbMeetingStore::open(dir_ / "list", big).value();
    for (uint64_t i = 0; i < kListMeetings; ++i)
      add_meeting(*list_, meeting_id(i), 1'700'000'000'000ull + i * 60'000, kListLines);
    detail_ = dm::LmdbMeetingStore::open(dir_ / "detail", big).value();
    detail_id_ = meeting_id(9999);
    add_meeting(*detail_, detail_id_, 1'700'000'000'000ull, kDetailLines);
  }
  ~Stores() {
    list_.reset();
    detail_.reset();
    std::filesystem::remove_all(dir_);
  }
  dm::MeetingStore& list() { return *list_; }
  dm::MeetingStore& detail() { return *detail_; }
  const std::string& detail_id() const { return detail_id_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<dm::LmdbMeetingStore> list_;
  std::unique_ptr<dm::LmdbMeetingStore> detail_;
  std::string detail_id_;
};

Stores& stores() {
  static Stores s;
  return s;
}

void BM_RowsFromStore(benchmark::State& state) {
  dm::MeetingStore& store = stores().list();
  for (auto _ : state) {
    auto rows = rows_from_store(store);
    if (!rows || rows->size() != kListMeetings) state.SkipWithError("rows_from_store failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_RowsFromStore)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_DetailFromStore(benchmark::State& state) {
  dm::MeetingStore& store = stores().detail();
  for (auto _ : state) {
    auto detail = detail_from_store(store, stores().detail_id(), nullptr);
    if (!detail || detail->utterances.size() != kDetailLines) state.SkipWithError("detail_from_store failed");
    benchmark::DoNotOptimize(detail);
  }
}
BENCHMARK(BM_DetailFromStore)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
