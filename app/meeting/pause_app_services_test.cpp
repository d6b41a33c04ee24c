// A paused meeting in dravo-app under scripts/with-services, read as the Recorder reads
// it: the lines after the pause sit on the meeting's clock (the paused time left out),
// live and stored, and the pause shows as its gap where the clock stood when it began.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <thread>

#include "app/testing/page_driver_test_support.h"

// Last: it brings the X11 headers.
#include "app/testing/meeting_run_test_support.h"

namespace dravo::app {
namespace {

using namespace std::chrono_literals;
using testing::file_text;
using testing::PageEvent;
using testing::services_and_models;

std::string q(const std::string& s) { return json::to_string(json::Value(s)); }

const json::Value& at(const json::Value& v, const char* key) {
  static const json::Value none;
  const json::Value* found = v.find(key);
  return found ? *found : none;
}
uint64_t ms_at(const json::Value& v, const char* key) { return at(v, key).as_u64().value_or(0); }
std::string text_at(const json::Value& v, const char* key) {
  const std::string* s = at(v, key).as_string();
  return s ? *s : "";
}
bool phase_is(const PageEvent& e, const char* phase) {
  return e.name == "meeting-phase" && text_at(e.payload, "phase") == phase;
}

TEST(MeetingPause, TheLinesAfterAPauseKeepTheMeetingsClock) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  testing::DrivenRun driven;
  testing::MeetingRun& run = driven.run;
  testing::PageDriver& page = driven.page;
  ASSERT_TRUE(driven.start()) << file_text(run.log);
  std::vector<PageEvent> seen;
  const std::string id = driven.start_meeting(seen);
  ASSERT_FALSE(id.empty()) << file_text(run.log);
  run.speak_on_both_tracks();

  ASSERT_TRUE(page.call("pause_meeting").ok);
  uint64_t paused_at = 0;
  ASSERT_TRUE(page.wait_event(seen, 20s, [&](const PageEvent& e) {
    if (!phase_is(e, "paused")) return false;
    paused_at = ms_at(e.payload, "elapsedMs");
    return true;
  })) << file_text(run.log);
  // The pause has to last for its time to show: four seconds the clock does not count.
  std::this_thread::sleep_for(4s);
  ASSERT_TRUE(page.call("resume_meeting").ok);
  const size_t resumed_from = seen.size();
  ASSERT_TRUE(page.wait_event(seen, 20s, [&](const PageEvent& e) { return phase_is(e, "recording"); }))
      << file_text(run.log);
  run.speak_on_both_tracks();
  ASSERT_TRUE(page.call("stop_meeting").ok);
  uint64_t duration = 0;
  ASSERT_TRUE(page.wait_event(seen, 60s, [&](const PageEvent& e) {
    if (e.name != "meeting-ended") return false;
    duration = ms_at(e.payload, "durationMs");
    return true;
  })) << file_text(run.log);

  // Stored: the pause's gaps where the clock stood, every line within the meeting's
  // duration.
  json::Value detail;
  ASSERT_TRUE(testing::wait_for(30s, [&] {
    const auto read = page.call("meeting_detail", R"({"meetingId":)" + q(id) + "}");
    detail = read.json();
    const json::Array* lines = at(detail, "utterances").as_array();
    return read.ok && lines && !lines->empty();
  })) << json::to_string(detail);
  size_t pauses = 0;
  // Where the tracks paused on the meeting's clock, which tells the lines after the pause
  // from those before: the clock the phase's event carries may be up to a second off it
  // (a loaded run: tracks paused at 6,784 ms, the event's clock 7,330 ms).
  uint64_t paused_from = UINT64_MAX;
  for (const json::Value& gap : *at(detail, "gaps").as_array()) {
    if (text_at(gap, "kind") != "paused") continue;
    ++pauses;
    EXPECT_LT(ms_at(gap, "atMs"), paused_at + 1'000) << json::to_string(gap);
    EXPECT_GE(ms_at(gap, "atMs") + 1'000, paused_at) << json::to_string(gap);
    EXPECT_GE(ms_at(gap, "lengthMs"), 3'500u) << json::to_string(gap);
    paused_from = std::min(paused_from, ms_at(gap, "atMs"));
  }
  ASSERT_EQ(pauses, 2u) << "one per track" << json::to_string(detail);
  std::optional<uint64_t> first_after;
  for (const json::Value& line : *at(detail, "utterances").as_array()) {
    EXPECT_LE(ms_at(line, "atMs") + ms_at(line, "durationMs"), duration + 500) << json::to_string(line);
    if (ms_at(line, "atMs") >= paused_from)
      first_after = std::min(first_after.value_or(UINT64_MAX), ms_at(line, "atMs"));
  }
  // Said right after the resume: where the clock stood then, not four seconds on.
  ASSERT_TRUE(first_after) << json::to_string(detail);
  EXPECT_LT(*first_after, paused_at + 3'000) << json::to_string(detail);

  // Live: the lines sent after the resume lie within the meeting's clock, as the
  // Recorder showed it, with the pause left out.
  size_t live_after = 0;
  for (size_t i = resumed_from; i < seen.size(); ++i) {
    const PageEvent& e = seen[i];
    const json::Value& row = at(e.payload, "row");
    if (e.name != "meeting-transcript" || text_at(e.payload, "kind") != "utterance") continue;
    EXPECT_LE(ms_at(row, "atMs") + ms_at(row, "durationMs"), duration + 500) << json::to_string(row);
    if (ms_at(row, "atMs") >= paused_from) ++live_after;
  }
  EXPECT_GT(live_after, 0u) << "no line after the pause";
  run.stop();
}

}  // namespace
}  // namespace dravo::app
