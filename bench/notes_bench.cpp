// The notes pass's work that does not wait for a model, over a four-hour meeting of
// 10,000 utterances: compaction, the grounding index and the renders with and without
// ids (target: under 50 ms at the median); and the remote token estimate against
// writing the same request with the JSON writer and taking its length (target: the
// estimate at most half the writer's time, both measured in the same run).
#include <benchmark/benchmark.h>

#include "core/llm/meeting_prompts.h"
#include "core/meeting/notes/compact.h"
#include "core/meeting/notes/llm.h"
#include "core/meeting/notes/validate.h"

namespace {

using namespace dravo::meeting;
using namespace dravo::meeting::notes;

std::vector<Utterance> four_hours() {
  static const char* kSaid[] = {"Um, so the the plan for next week is to finish the import, okay?", "Okay.",
                                "I'll send the numbers to Priya by Friday and review the vendor contract.",
                                "Right, thanks. Can you check the über-long report before the board meeting?",
                                "Yeah sure."};
  std::vector<Utterance> rows;
  for (uint64_t seq = 1; seq <= 10'000; ++seq) {
    Utterance u;
    u.id = {"01HZZZZZZZZZZZZZZZZZZZZZZZ", seq};
    u.track = seq % 3 == 0 ? SpoolTrack::Microphone : SpoolTrack::System;
    u.attribution = u.track == SpoolTrack::Microphone ? Attribution::attributed("mic")
                                                      : Attribution::attributed("sys-" + std::to_string(seq % 4));
    u.text = std::string(kSaid[seq % 5]) + " Item " + std::to_string(seq) + ".";
    u.raw_text = u.text;
    u.samples = {seq * 23'000, seq * 23'000 + 20'000};
    rows.push_back(std::move(u));
  }
  return rows;
}

void BM_CompactIndexRender(benchmark::State& state) {
  const std::vector<Utterance> rows = four_hours();
  for (auto _ : state) {
    TurnIndex index(rows, {});
    auto plain = render_turns(index.turns(), false);
    auto cited = render_turns(index.turns(), true);
    benchmark::DoNotOptimize(plain);
    benchmark::DoNotOptimize(cited);
  }
}
BENCHMARK(BM_CompactIndexRender)->Unit(benchmark::kMillisecond);

dravo::llm::RenderedMeetingPrompt long_prompt() {
  dravo::llm::MeetingPromptInput in;
  in.lines = render_turns(compact_rows(four_hours(), {}), true);
  return dravo::llm::render(dravo::llm::MeetingPromptVersion::ActionsV4, in);
}

void BM_EstimateRequestTokens(benchmark::State& state) {
  const auto prompt = long_prompt();
  for (auto _ : state) benchmark::DoNotOptimize(estimate_request_tokens(prompt));
}
BENCHMARK(BM_EstimateRequestTokens)->Unit(benchmark::kMicrosecond);

void BM_WriteRequestAndTakeLength(benchmark::State& state) {
  const auto prompt = long_prompt();
  for (auto _ : state) {
    dravo::json::Value m1 = dravo::json::Value::object();
    m1.set("role", "system");
    m1.set("content", prompt.system);
    dravo::json::Value m2 = dravo::json::Value::object();
    m2.set("role", "user");
    m2.set("content", prompt.user);
    dravo::json::Value messages = dravo::json::Value::array();
    messages.push_back(std::move(m1));
    messages.push_back(std::move(m2));
    dravo::json::Value body = dravo::json::Value::object();
    body.set("messages", std::move(messages));
    body.set("response_format", *prompt.schema);
    const size_t length = dravo::json::to_string(body).size();
    benchmark::DoNotOptimize(length);
  }
}
BENCHMARK(BM_WriteRequestAndTakeLength)->Unit(benchmark::kMicrosecond);

}  // namespace
