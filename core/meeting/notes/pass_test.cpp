/*
 * Runs whole notes passes against a scripted loopback provider and checks which calls went out, in
 * what order, and what came back. The fixture builds a pass for a backend and a context size; the
 * size decides whether the prompts go whole (128000 here) or a long transcript is cut into parts
 * (4096). A test may script the fake's replies before `run_over`, which blocks until the pass
 * thread is done, and then reads the request kinds, the progress pairs and the route. The planner
 * helpers and the thread runner are tested without the fixture.
 */
#include "core/meeting/notes/pass.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/llm/chat_gateway.h"
#include "core/llm/own_server.h"
#include "core/meeting/notes/notes_test_support.h"
#include "core/meeting_records/timeline.h"

namespace dravo::meeting::notes {
namespace {

using testing::Reply;
using testing::ScriptedProvider;

TEST(PartPlanner, ChunkBounds) {
  const auto lines = [](std::vector<size_t> lengths) {
    std::vector<std::string> out;
    for (size_t n : lengths) out.emplace_back(n, 'x');
    return out;
  };
  using Parts = std::vector<std::pair<size_t, size_t>>;
  // The lengths are picked so that length plus one gives round shares: 9, 19, 29 and 39 count as
  // 10, 20, 30 and 40 of a total of 100. Under a maximum of 50 the first part holds 10 + 20, since
  // the next line would make 60, and 30 + 40 is too much as well, so three parts come out. A
  // maximum of 0 still gives each line a part of its own.
  const struct {
    std::vector<size_t> lengths;
    uint64_t total, maximum;
    Parts parts;
  } cases[] = {
      {{9, 19, 29, 39}, 100, 50, {{0, 2}, {2, 3}, {3, 4}}},
      {{9}, 100, 50, {{0, 1}}},
      {{}, 100, 50, {}},
      {{9, 19, 29}, 60, 0, {{0, 1}, {1, 2}, {2, 3}}},
      {{9, 99, 9}, 120, 20, {{0, 1}, {1, 2}, {2, 3}}},  // the middle line alone exceeds the maximum
      {{9, 9, 9, 9}, 40, 1000, {{0, 4}}},
      {{0, 0}, 0, 10, {{0, 2}}},                   // estimates never below 1
      {{9, 9}, UINT64_MAX, UINT64_MAX, {{0, 2}}},  // the product saturates
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_bounds(lines(c.lengths), c.total, c.maximum), c.parts) << c.total;
}

TEST(PartPlanner, PartNoteLines) {
  // The carriage return and the line feed each turn into a space, hence two spaces; a break left
  // in would spread one point over two lines.
  EXPECT_EQ(part_note_lines({{"One\r\ntwo", "three"}, {}}),
            (std::vector<std::string>{"Key points:", "- One  two", "- three"}));
  EXPECT_EQ(part_note_lines({{}, {"Ship\nit"}}), (std::vector<std::string>{"Decisions:", "- Ship it"}));
  EXPECT_TRUE(part_note_lines({}).empty());
}

// The loopback provider as the cloud clean-up provider or as the user's own server.
class PassOverFake : public ::testing::Test {
 protected:
  // The owner name is set through a free function and not through the pass, so a value left by
  // another test could change the speaker labels here.
  void SetUp() override { set_owner_name(std::nullopt); }

  // `kind` is the backend code and also picks how the provider is configured: 2 goes through the
  // own-server configuration without a key, 1 is filled in by hand as a cloud provider. Both point
  // at the loopback address.
  std::unique_ptr<NotesPass> pass(uint8_t kind, uint32_t context) {
    llm::ProviderConfig c;
    if (kind == 2) {
      c = llm::provider_config(fake_.base() + "/v1", "own-model", llm::OwnServerNoKey{}, 1000, std::nullopt);
    } else {
      c.id = "openai";
      c.model = "gpt-test";
      c.base_url = fake_.base() + "/v1";
      c.key_source = llm::KeyEphemeral{llm::EphemeralSecret("sk-test")};
    }
    auto client = MeetingLlm::remote("m", {c, {0, 0}, context, kind}, std::make_shared<llm::ChatGateway>());
    auto p = std::make_unique<NotesPass>(std::move(client), default_checks());
    // The pass reports from its own thread, so the pairs are recorded under the lock. The callback
    // holds `this`, so a pass must not outlive the fixture.
    p->progress = [this](uint32_t done, uint32_t total) {
      std::lock_guard lock(mu_);
      progress_.emplace_back(done, total);
    };
    return p;
  }
  std::vector<std::pair<uint32_t, uint32_t>> progress() {
    std::lock_guard lock(mu_);
    return progress_;
  }
  // Reads the route back from the report's JSON, so the tests compare the stored form. Call it
  // after a run that planned its work, because the lookup is dereferenced unchecked.
  static json::Value route_json(const NotesPassRun& p) {
    MeetingNotesReport r;
    r.route = p.route();
    return *json::parse(*r.compact_json())->find("route");
  }
  // Alternating speakers, each line a turn of about 200 bytes; `commit` marks which
  // turns carry a commitment.
  static std::vector<Utterance> long_meeting(size_t turns, const std::vector<size_t>& commit = {}) {
    std::vector<std::pair<std::string, std::string>> said;
    for (size_t i = 0; i < turns; ++i) {
      std::string text = fmt::format("Part {} of the review covered the vendor figures", i);
      // `commit` holds indexes from 0, while the prompt numbers turns from 1: index 5 is turn 6.
      if (std::find(commit.begin(), commit.end(), i) != commit.end()) text += " and I'll send the summary";
      while (text.size() < 200) text += " with more numbers";
      said.emplace_back(i % 2 ? "sys-0" : "mic", text);
    }
    return testing::lines_of("m", said);
  }

  ScriptedProvider fake_;
  // Guards `progress_`, which the pass thread writes.
  std::mutex mu_;
  std::vector<std::pair<uint32_t, uint32_t>> progress_;
  CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(PassOverFake, PromptsThatFitMakeTwoCalls) {
  fake_.script([](const json::Value&, const std::string& kind, size_t) {
    if (kind != "actions") return Reply{200, testing::empty_answer(kind), "stop", ""};
    std::string items;
    // The six drafts must all survive the checks, or the cut to five would not be tested. Each
    // cites turn 1, which has all its content words, and two of them share only "send": one word
    // of three, a similarity of 0.33 and below the 0.7 that makes a duplicate.
    for (const char* word : {"budget", "slides", "vendor", "contract", "friday", "numbers"})
      items += fmt::format(R"({}{{"text":"Send the {}","said_by":1,"assignee":"Me","evidence":[1],"due":null}})",
                           items.empty() ? "" : ",", word);
    return Reply{200, R"({"items":[)" + items + "]}", "stop", ""};
  });
  auto p = pass(1, 128000);
  const auto rows = testing::lines_of(
      "m", {{"mic", "I'll send the budget slides, vendor contract and numbers by Friday."}, {"sys-0", "Great."}});
  auto result = p->run_over(rows, {}, cancel_);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(fake_.kinds(), (std::vector<std::string>{"summary", "actions"}));
  // Progress is reported ahead of each call with the number already done, so two calls end at (1,
  // 2) and no (2, 2) follows.
  EXPECT_EQ(progress(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {1, 2}}));
  EXPECT_EQ(route_json(*p), *json::parse(R"({"summary":"whole","actions":"whole"})"));
  ASSERT_TRUE(result->summary);
  EXPECT_EQ(result->summary->title, "Planning");
  EXPECT_EQ(result->summary_version, "meeting-summary/v4");
  EXPECT_EQ(result->model_id, "gpt-test");
  ASSERT_EQ(result->items.size(), 5u);  // six grounded drafts, five kept
  EXPECT_EQ(result->items[4].text, "Send the friday");
  EXPECT_FALSE(result->items_failed);
  EXPECT_EQ(p->backend(), 1);
  EXPECT_EQ(p->usage(), (NotesUsage{200, 40, 0}));
}

TEST_F(PassOverFake, AnActionCallAnsweringNothingUsableIsAFailureOfTheItems) {
  fake_.script([](const json::Value&, const std::string& kind, size_t) {
    // Valid JSON whose `items` is not an array, so the answer parses but cannot be read as an
    // action list. The correction gets the same reply, and the pass still succeeds with its
    // summary.
    if (kind == "actions") return Reply{200, R"({"items":"none"})", "stop", ""};
    return Reply{200, testing::empty_answer(kind), "stop", ""};
  });
  auto p = pass(1, 128000);
  const auto rows = testing::lines_of("m", {{"mic", "I'll send the budget by Friday."}, {"sys-0", "Great."}});
  auto result = p->run_over(rows, {}, cancel_);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(fake_.kinds(), (std::vector<std::string>{"summary", "actions", "actions"}));  // the correction too
  ASSERT_TRUE(result->summary);
  EXPECT_TRUE(result->items.empty());
  EXPECT_TRUE(result->items_failed);
}

TEST_F(PassOverFake, AnEmptyTranscriptIsStillSent) {
  auto p = pass(1, 128000);
  auto result = p->run_over({}, {}, cancel_);
  ASSERT_TRUE(result) << result.error().to_string();
  // The action items are asked for even though no turn carries a commitment; going whole, the
  // transcript is not filtered first.
  EXPECT_EQ(fake_.kinds(), (std::vector<std::string>{"summary", "actions"}));
  EXPECT_EQ(testing::user_text(fake_.requests()[0]), "Transcript:\n");
}

TEST_F(PassOverFake, KeptItemsAskForNoActions) {
  auto p = pass(1, 128000);
  p->keep_items = true;
  // The line holds a commitment, so the missing action call can only come from `keep_items`. Empty
  // items then mean that none were asked for.
  auto result = p->run_over(testing::lines_of("m", {{"mic", "I'll do it."}}), {}, cancel_);
  ASSERT_TRUE(result);
  EXPECT_EQ(fake_.kinds(), (std::vector<std::string>{"summary"}));
  EXPECT_EQ(route_json(*p), *json::parse(R"({"summary":"whole","actions":"kept"})"));
  EXPECT_TRUE(result->items.empty());
}

TEST_F(PassOverFake, ALongTranscriptGoesInPartsOnACloudProviderOrTheOwnServer) {
  for (uint8_t kind : {1, 2}) {
    SCOPED_TRACE(kind);
    // The fake lives through both rounds; without this the first backend's requests would be
    // counted in the second.
    fake_.clear();
    auto p = pass(kind, 4096);
    auto result = p->run_over(long_meeting(70, {5}), {}, cancel_);
    ASSERT_TRUE(result) << result.error().to_string();
    const json::Value route = route_json(*p);
    ASSERT_TRUE(route.find("summary")->is_object()) << json::to_string(route);
    // The store's form of a route in parts: {"parts": {"parts": n}}.
    const uint64_t n = *route.find("summary")->find("parts")->find("parts")->as_u64();
    ASSERT_GT(n, 1u);
    // One call for each part, one that reduces the part notes to a summary, and one for the action
    // items. The part count comes from the route, so the test does not depend on the exact token
    // estimate.
    std::vector<std::string> expected(n, "chunk");
    expected.insert(expected.end(), {"summary", "actions"});
    EXPECT_EQ(fake_.kinds(), expected);
    EXPECT_EQ(*route.find("actions"), json::Value("filtered"));
    // Requests count from 0, so after n part calls index n is the reduce call.
    EXPECT_TRUE(testing::user_text(fake_.requests()[n]).starts_with("Part notes:\nPart 1:\nKey points:\n- A point."));
    ASSERT_TRUE(result->summary);
    EXPECT_EQ(p->backend(), kind);
  }
}

TEST_F(PassOverFake, ATruncatedPartEndsTheSummaryButNotTheItems) {
  fake_.script([](const json::Value&, const std::string& kind, size_t index) {
    // The second call stops at the length limit with half an object. No correction follows: the
    // remaining parts and the reduce call are dropped.
    if (index == 1) return Reply{200, "{", "length", ""};
    return Reply{200, testing::empty_answer(kind), "stop", ""};
  });
  auto p = pass(2, 4096);
  auto result = p->run_over(long_meeting(80, {5}), {}, cancel_);
  ASSERT_TRUE(result) << result.error().to_string();
  const json::Value route = route_json(*p);
  ASSERT_EQ(json::to_string(route), R"({"summary":{"parts":{"parts":4}},"actions":"filtered"})");
  EXPECT_EQ(fake_.kinds(), (std::vector<std::string>{"chunk", "chunk", "actions"}));
  // Six calls were planned: four parts, the reduce call and the action items. The three dropped
  // ones count as done, so progress jumps from 1 to 5.
  EXPECT_EQ(progress(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 6}, {1, 6}, {5, 6}}));
  EXPECT_FALSE(result->summary);
}

TEST_F(PassOverFake, NoCommitmentsMeansNoActionsCall) {
  auto p = pass(2, 4096);
  auto result = p->run_over(long_meeting(70), {}, cancel_);
  ASSERT_TRUE(result) << result.error().to_string();
  // The route still says "filtered" although the filter left nothing to send; it records the plan,
  // not the calls made.
  EXPECT_EQ(*route_json(*p).find("actions"), json::Value("filtered"));
  EXPECT_EQ(fake_.kinds().back(), "summary");
  EXPECT_TRUE(result->items.empty());
}

TEST_F(PassOverFake, CancelAndBudget) {
  auto p = pass(1, 128000);
  cancel_->store(true);
  auto cancelled = p->run_over(testing::lines_of("m", {{"mic", "hello"}}), {}, cancel_);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "the notes pass was cancelled: a capture started");
  EXPECT_EQ(cancelled.error().code(), "cancelled");

  // Both passes share this flag; left set, it could end the second one as cancelled before the
  // budget is tested.
  cancel_->store(false);
  auto late = pass(1, 128000);
  const auto t0 = std::chrono::steady_clock::now();
  int reads = 0;
  // The first read fixes the deadline and each later one lands exactly on it, which shows that the
  // deadline itself already counts as used up. The lambda runs on the pass thread while this one
  // waits, so `reads` needs no lock.
  late->clock = [&] { return reads++ == 0 ? t0 : t0 + kPassBudget; };  // exactly the deadline
  auto exhausted = late->run_over({}, {}, cancel_);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().message(), "the notes pass used its whole 45 minute budget");
  EXPECT_EQ(exhausted.error().code(), "budget_exhausted");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(PassOverFake, ACancelAbandonsARemoteCallInFlight) {
  // The hold outlives the test body: the server may still be answering the abandoned
  // exchange (or a transport's resend of it) while the fixture stops it.
  struct Hold {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
  };
  auto hold = std::make_shared<Hold>();
  // The handler sets the flag while its own request is open and then blocks, so `run_over` can
  // return only by giving up on the reply. Flag and hold are captured as shared pointers because
  // the handler may run on after the test body.
  fake_.script([cancel = cancel_, hold](const json::Value&, const std::string& kind, size_t) {
    cancel->store(true);
    std::unique_lock lock(hold->mu);
    hold->cv.wait(lock, [&] { return hold->released; });
    return Reply{200, testing::empty_answer(kind), "stop", ""};
  });
  auto p = pass(1, 128000);
  auto result = p->run_over(testing::lines_of("m", {{"mic", "hello"}}), {}, cancel_);
  {
    // Release comes before the assertions: a failed ASSERT returns at once and would leave the
    // handler waiting. Setting `released` under the lock keeps a handler that is about to wait
    // from missing the wake-up.
    std::lock_guard lock(hold->mu);
    hold->released = true;
  }
  hold->cv.notify_all();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), "cancelled");
  EXPECT_EQ(fake_.kinds(), (std::vector<std::string>{"summary"}));
}

// A pass body that throws reaches the caller as an exception.
TEST(PassThread, APanicIsRaisedAgainInTheCaller) {
  EXPECT_THROW(block_on_its_own_thread([]() -> rt::Task<NotesResultOf<NotesResult>> {
                 throw std::logic_error("boom");
                 // Never reached, but it makes the lambda a coroutine. Without it the exception
                 // would leave the call that creates the task, not the task's body.
                 co_return NotesResult{};
               }),
               std::logic_error);
}

}  // namespace
}  // namespace dravo::meeting::notes
