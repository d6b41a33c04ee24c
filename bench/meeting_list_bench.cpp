// One page of the meeting list (limit 50) over 1,000 meetings that all have notes and
// action items, as the assistant's list tool asks for it: the plain page, and the page
// of meetings with open items (which also reads speaker rows and, for items only the
// speaker order can label, utterances). Target: under 50 ms at the median.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "bench/written_meeting.h"
#include "core/meeting/export/export_assistant.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting/store/query.h"

namespace {

using namespace dravo::meeting;
constexpr uint64_t kMeetings = 1000;
constexpr uint64_t kItems = 6;
// In total the store holds 6,000 action items and 40,000 utterances.
constexpr uint64_t kUtterances = 40;

MeetingRecord make_row(uint64_t i) {
  MeetingRecord r = dravo::bench::written_meeting(i);
  // Two project names are in use: numbers divisible by 3 give 334 meetings to the first and 666 to
  // the second.
  r.filing.project = i % 3 == 0 ? "Roadmap" : "Hiring";
  return r;
}

class ListFixture {
 public:
  // Meetings and notes are written one by one, while items and utterances are collected over all
  // meetings and stored with one call each at the end.
  ListFixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dravo-list-bench-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    store_ = LmdbMeetingStore::open(dir_).value();
    std::vector<ActionItem> items;
    std::vector<Utterance> utterances;
    for (uint64_t i = 0; i < kMeetings; ++i) {
      MeetingRecord r = make_row(i);
      (void)store_->insert_meeting(r);
      (void)store_->insert_notes(NotesRecord{r.id, "Weekly planning", "We agreed to ship the import on Monday.",
                                             std::string(1500, 'd'), "v3", "model", r.started_at_unix_ms, 0});
      for (uint64_t n = 1; n <= kItems; ++n) {
        ActionItem a;
        a.meeting_id = r.id;
        a.seq = n;
        a.text = "Follow up on the numbers for the import, part " + std::to_string(n);
        // Items 2, 4 and 6 are done and 1, 3 and 5 are not, so every meeting has unfinished items
        // and the filtered page can reach the 50 rows that `BM_ListPage` insists on.
        a.state = n % 2 == 0 ? ActionItemState::Done : ActionItemState::Candidate;
        // The remainder gives the ids sys-0, sys-1 and sys-2, the same three that the utterances
        // below carry. The fixture inserts no speaker rows.
        a.assignee = Assignee{Assignee::Kind::Speaker, Attribution::attributed("sys-" + std::to_string(n % 3)), {}};
        items.push_back(std::move(a));
      }
      for (uint64_t n = 1; n <= kUtterances; ++n) {
        Utterance u;
        u.id = {r.id, n};
        u.track = SpoolTrack::System;
        u.attribution = Attribution::attributed("sys-" + std::to_string(n % 3));
        u.text = u.raw_text = "So the plan for next week is to finish the import " + std::to_string(n);
        u.samples = {n * 32'000, n * 32'000 + 28'000};
        u.host_ms = {r.started_at_unix_ms + n * 2000, r.started_at_unix_ms + n * 2000 + 1750};
        u.slots = slots_of(u.samples);
        utterances.push_back(std::move(u));
      }
    }
    (void)store_->insert_action_items(items);
    (void)store_->write_utterance_batch(utterances);
  }
  ~ListFixture() {
    // Members are destroyed only after this body has run, so without the reset the store would
    // still be open while its folder is deleted.
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  MeetingStore& store() { return *store_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<LmdbMeetingStore> store_;
};

ListFixture& fixture() {
  // Built on the first call and then shared by both arguments and all repetitions, so the
  // benchmark must only read from it.
  static ListFixture f;
  return f;
}

void BM_ListPage(benchmark::State& state) {
  // Fetching the store before the loop keeps the costly first build out of the measured time.
  MeetingStore& store = fixture().store();
  query::MeetingQuery q;
  q.limit = 50;
  q.open_items_only = state.range(0) != 0;
  for (auto _ : state) {
    auto page = query::list(store, q);
    // The project list and the rendered text are part of each timed pass, along with the page
    // query.
    auto projects = query::projects(store);
    if (!page || page->items.size() != 50 || !projects) state.SkipWithError("list failed");
    std::string text = markdown::render_meeting_list(*page, *projects, q.open_items_only);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ListPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
