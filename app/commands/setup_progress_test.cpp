// The setup progress commands through the router, over a real settings file.
#include "app/commands/setup_progress.h"

#include <gtest/gtest.h>

#include "app/base/neighbours.h"
#include "app/commands/router_test_support.h"
#include "app/hotkey/hotkey_state.h"
#include "app/hotkey/test_sinks.h"
#include "app/lifecycle/setup_facts.h"

namespace dravo::commands {
namespace {

using asr::included::FetchState;
using testing::err_text;
using testing::ok;
using testing::RouterRig;

// Keeps each usage signal as its debug text, so a test can compare what was recorded with plain
// strings. The lock covers recording and taking from different threads.
class RenderingSink final : public app::hotkey::testing::CountingSink {
 public:
  void record_usage(const pipeline_runner::UsageSignalRecord& s) override {
    std::lock_guard lock(mu);
    usages.push_back(s.debug_rendering());
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    return std::exchange(usages, {});
  }
  std::mutex mu;
  std::vector<std::string> usages;
};

asr::included::IncludedRow row(FetchState fetch) {
  asr::included::IncludedRow r;
  r.fetch = std::move(fetch);
  return r;
}

// The constructor body can use sink and push_to_talk although they are declared below it, since
// all members are initialised before the body runs.
struct SetupRig {
  explicit SetupRig(std::optional<asr::included::Rows> rows) {
    push_to_talk->trace_sink = std::make_shared<app::hotkey::SwappableTraceSink>(sink);
    rig.states->manage(push_to_talk);
    // Without rows no IncludedDownloadsRunner is managed, while an empty Rows gives a runner with
    // nothing in it; the two reach models_screen_skipped as none and as an empty list.
    if (rows) {
      auto downloads = std::make_shared<asr::included::IncludedDownloads>();
      downloads->replace_rows(std::move(*rows));
      rig.states->manage(std::make_shared<IncludedDownloadsRunner>(IncludedDownloadsRunner{downloads, nullptr}));
    }
  }
  // Writes the step straight into the settings, past the command's own rules, and resets the skip
  // to undecided and tryCounted to false.
  void at(config::SetupStep step) {
    ASSERT_TRUE(rig.app_state->update_config([step](config::AppConfig& c) {
      c.setup_step = config::SetupProgress{step, std::nullopt, false};
    }));
  }
  testing::Answer move(std::string_view step) {
    return rig.call("set_setup_progress", fmt::format(R"({{"step":"{}"}})", step));
  }
  RouterRig rig;
  std::shared_ptr<RenderingSink> sink = std::make_shared<RenderingSink>();
  std::shared_ptr<app::hotkey::HotkeyState> push_to_talk = std::make_shared<app::hotkey::HotkeyState>();
};

constexpr std::string_view kSkippedSignal = R"(Setup(Step { screen: "models", event: "skipped" }))";

TEST(SetupProgress, TheModelsScreenIsDecidedOnceFromTheDownloads) {
  const struct {
    const char* name;
    std::optional<asr::included::Rows> rows;
    std::string first;  // the answer of the move to `models`
  } cases[] = {
      {"every model ready", asr::included::Rows{row(FetchState::ready()), row(FetchState::ready())},
       R"({"step":"keys","modelsSkipped":true,"tryCounted":false})"},
      {"ready beside unavailable",
       asr::included::Rows{row(FetchState::ready()), row(FetchState::of(asr::included::FetchKind::Unavailable))},
       R"({"step":"keys","modelsSkipped":true,"tryCounted":false})"},
      {"one still fetching", asr::included::Rows{row(FetchState::ready()), row(FetchState::fetching(40, 10))},
       R"({"step":"models","modelsSkipped":false,"tryCounted":false})"},
      {"no rows", asr::included::Rows{}, R"({"step":"models","modelsSkipped":false,"tryCounted":false})"},
      {"no download state", std::nullopt, R"({"step":"models","modelsSkipped":false,"tryCounted":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupRig s(c.rows);
    // Starting from an opening screen matters: from Keys the move to models would leave the skip
    // undecided and modelsSkipped null.
    s.at(config::SetupStep::DictationAndMeetings);
    EXPECT_EQ(s.move("models"), ok(c.first));
    // tryCounted is false in every expected answer, so the word true can only come from
    // modelsSkipped.
    const bool skipped = c.first.find("true") != std::string::npos;
    EXPECT_EQ(s.sink->taken(),
              skipped ? std::vector<std::string>{std::string(kSkippedSignal)} : std::vector<std::string>{});
    // A repeat stores the same answer, decides nothing again and records nothing.
    s.at(config::SetupStep::DictationAndMeetings);
    // at() has just cleared the decision, so it is put back to make this a move with the skip
    // already settled.
    ASSERT_TRUE(
        s.rig.app_state->update_config([&](config::AppConfig& cfg) { cfg.setup_step->models_skipped = skipped; }));
    // A stored true still turns models into keys, but the old record now holds a decision, so no
    // second signal is sent.
    EXPECT_EQ(s.move("models"), ok(c.first));
    EXPECT_TRUE(s.sink->taken().empty());
    EXPECT_EQ(s.rig.app_state->config().setup_step->models_skipped, skipped);
  }
}

// The skip follows the path: leaving Keys decides nothing (null), then leaving
// dictation_and_meetings for how_to_use decides it, as false because there is no download state.
// how_to_use also sets tryCounted, which the later move to try_it keeps.
TEST(SetupProgress, MovesAnyWayAndKeepsTheTryCounted) {
  SetupRig s(std::nullopt);
  s.at(config::SetupStep::Keys);
  EXPECT_EQ(s.move("dictation_and_meetings"),
            ok(R"({"step":"dictation_and_meetings","modelsSkipped":null,"tryCounted":false})"));
  EXPECT_EQ(s.move("how_to_use"), ok(R"({"step":"how_to_use","modelsSkipped":false,"tryCounted":true})"));
  EXPECT_EQ(s.move("try_it"), ok(R"({"step":"try_it","modelsSkipped":false,"tryCounted":true})"));
  // The stored record is the answered one.
  EXPECT_EQ(s.rig.call("setup_state"), ok(R"({"step":"try_it","modelsSkipped":false,"tryCounted":true})"));
}

TEST(SetupProgress, FinishedSetupRefusesUntilReopenedAtTheTry) {
  SetupRig s(std::nullopt);
  ASSERT_EQ(s.rig.call("finish_setup"), ok("null"));
  EXPECT_EQ(s.move("keys"), err_text("Setup has already finished."));
  EXPECT_EQ(s.rig.call("open_setup_at_try"), ok("null"));
  EXPECT_EQ(s.sink->taken(), std::vector<std::string>{R"(Feature("try_from_home"))"});
  // `setup_state` writes an undecided skip as false.
  EXPECT_EQ(s.rig.call("setup_state"), ok(R"({"step":"try_it","modelsSkipped":false,"tryCounted":false})"));
  EXPECT_EQ(s.rig.app_state->config().setup_step,
            (config::SetupProgress{config::SetupStep::TryIt, std::nullopt, false}));
  // TryIt is not an opening screen, so this move leaves the skip undecided, shown as null here
  // where setup_state shows false.
  EXPECT_EQ(s.move("how_to_use"), ok(R"({"step":"how_to_use","modelsSkipped":null,"tryCounted":true})"));
}

// A ready row seen from Welcome would decide the skip, so a signal recorded before the commit
// would show up in the sink.
TEST(SetupProgress, AFailedSaveKeepsTheProgressAndRecordsNothing) {
  SetupRig s(asr::included::Rows{row(FetchState::ready())});
  s.at(config::SetupStep::Welcome);
  // Turned on after at(), which needs a working save of its own.
  s.rig.fail_saves();
  const auto answer = s.move("models");
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.json.find("the disk is full"), std::string::npos) << answer.json;
  EXPECT_EQ(s.rig.app_state->config().setup_step,
            (config::SetupProgress{config::SetupStep::Welcome, std::nullopt, false}));
  EXPECT_TRUE(s.sink->taken().empty());
}

TEST(SetupProgress, PracticeArrivalClearsTheFirstDictationMark) {
  SetupRig s(std::nullopt);
  ASSERT_TRUE(s.rig.app_state->update_config([](config::AppConfig& c) { c.first_dictation_pending = true; }));
  EXPECT_EQ(s.rig.call("note_practice_arrival"), ok("null"));
  EXPECT_FALSE(s.rig.app_state->config().first_dictation_pending);
  // Clearing a mark that is already clear also succeeds.
  EXPECT_EQ(s.rig.call("note_practice_arrival"), ok("null"));
}

// Two steps are chained in the table: full_name_from_gecos cuts the field at its first comma, then
// first_name takes a word. "Rivers, Sam Lee" thus gives Rivers through both steps, but Sam when
// first_name gets it whole.
TEST(SetupFacts, FirstNameFromTheAccountName) {
  const struct {
    std::string gecos;
    std::optional<std::string> first;
  } cases[] = {
      {"Sam Lee Rivers,,,", "Sam"},
      {"Rivers, Sam Lee", "Rivers"},  // the account field ends at its first comma
      {"", std::nullopt},
      {"   ,room 4", std::nullopt},
      {"\u00a0Zo\u00eb\u2003Kim", "Zo\u00eb"},  // Unicode white space on both sides
      {std::string(45, 'a') + " b", std::string(40, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(first_name(app::lifecycle::full_name_from_gecos(c.gecos)), c.first) << c.gecos;
  // A full name written family name first, as other systems keep it.
  EXPECT_EQ(first_name("Rivers, Sam Lee"), "Sam");
}

TEST(SetupFacts, AnswersTheThreeFacts) {
  RouterRig rig;
  const auto answer = rig.call("setup_facts");
  ASSERT_TRUE(answer.ok) << answer.json;
  // Computed by the same calls the command makes, so the expectation does not depend on which
  // account runs the test.
  const auto expected_name = first_name(app::lifecycle::full_user_name());
  json::Writer w;
  w.begin_object().field("firstName", expected_name).field("globeKey", "unknown").field("temporaryLocation", false);
  w.end_object();
  EXPECT_EQ(answer.json, w.text());
}

}  // namespace
}  // namespace dravo::commands
