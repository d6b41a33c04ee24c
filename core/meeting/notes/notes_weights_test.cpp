// A meeting's notes through the real local launch path (the shipped server, verified,
// probed and started by the supervisor with the notes context) with a real language
// model, the test-model step's GGUF: the pass writes a title, a summary and an account
// that are not blank and stay within bounds, and at most five action items.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/base/unicode.h"
#include "core/llm/local_runtime/real_gguf_support.h"
#include "core/llm/local_runtime/supervisor.h"
#include "core/llm/local_runtime/test_support.h"
#include "core/meeting/notes/pass.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting::notes {
namespace {

// The application's notes context profile.
constexpr uint8_t kNotesProfile = 2;

std::vector<Utterance> planning_meeting() {
  const std::vector<std::pair<std::string, std::string>> said = {
      {"mic", "Okay, let's go through the spring launch. The printing quote came in twenty percent over budget."},
      {"sys-0", "Then we should ask two more printers for quotes before we decide."},
      {"mic", "Agreed. I'll email two printers tomorrow and we decide by next Friday."},
      {"sys-0", "The product photos also need to be retaken, the lighting was flat."},
      {"mic", "Can you book the studio for Tuesday morning?"},
      {"sys-0", "Yes, I'll book the studio for Tuesday and send everyone the time."},
      {"mic", "Great. Last thing, the newsletter goes out every two weeks from now on."},
      {"sys-0", "Fine by me. That's everything, thanks."},
  };
  std::vector<Utterance> out;
  uint64_t seq = 1;
  for (const auto& [speaker, text] : said) {
    const SpoolTrack track = speaker == "mic" ? SpoolTrack::Microphone : SpoolTrack::System;
    const uint64_t start = seq * 16000 * 5;
    out.push_back(
        testing::utterance("m", seq, track, {start, start + 16000 * 4}, text, Attribution::attributed(speaker)));
    ++seq;
  }
  return out;
}

TEST(NotesOnRealWeights, AMeetingGetsBoundedNotesFromTheLocalModel) {
  auto planned = llm::testing::real_gguf_plan("qwen3-5-4b-q4-k-m", kNotesProfile);
  ASSERT_TRUE(planned) << planned.error();
  llm::testing::TempDir state;
  auto supervisor = llm::SidecarSupervisor::create(state.path, std::nullopt);
  NotesPass pass(MeetingLlm::local(supervisor, planned->plan, "qwen3-5-4b-q4-k-m"), default_checks());
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto result = pass.run_over(planning_meeting(), {}, cancel);
  supervisor->shutdown();
  ASSERT_TRUE(result) << result.error().to_string();
  ASSERT_TRUE(result->summary) << "the local model wrote no summary";
  const Summary& s = *result->summary;
  std::printf("title: %s\ntldr: %s\ndetails: %s\nitems: %zu\n", s.title.c_str(), s.tldr.c_str(), s.details.c_str(),
              result->items.size());
  struct Field {
    const char* name;
    const std::string& text;
    size_t max_chars;
  } fields[] = {{"title", s.title, 200}, {"tldr", s.tldr, 2000}, {"details", s.details, 12000}};
  for (const Field& f : fields) {
    EXPECT_FALSE(unicode::trim_white_space(f.text).empty()) << f.name << " is blank";
    EXPECT_LE(unicode::char_count(f.text), f.max_chars) << f.name;
  }
  EXPECT_EQ(result->model_id, "qwen3-5-4b-q4-k-m");
  EXPECT_LE(result->items.size(), kItemsKept);
  EXPECT_EQ(pass.backend(), 0);
}

}  // namespace
}  // namespace dravo::meeting::notes
