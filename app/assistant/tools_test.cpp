/*
 * Calls `ToolServer` directly, without a socket, over a fake host with 60 meetings. The `call`
 * helper runs the coroutine to its end and flattens the result, so that a test can tell a protocol
 * error from a refusal and from a normal answer. The gate, the registry and the host are members
 * that tests change between calls to see that the next call notices. gtest builds a new fixture
 * for each test, so a gate closed in one does not affect another.
 */
#include "app/assistant/tools.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/assistant/assistant_test_support.h"
#include "core/base/log_capture.h"
#include "core/base/unicode.h"

namespace dravo::app::assistant {
namespace {

using testing::FakeHost;
using testing::meeting_id;

class ToolsTest : public ::testing::Test {
 protected:
  // More than the largest page of 50, so a list is cut by its limit and not by a lack of meetings.
  void SetUp() override { host_->add_meetings(60); }

  // `is_error` has a meaning only while `ok` is true: a protocol error leaves it false and puts
  // its message in `text`.
  struct Answer {
    bool ok = false;  // a tool result (not a protocol error)
    bool is_error = false;
    std::string text;
  };
  Answer call(const std::string& tool, const std::string& arguments_json,
              std::optional<std::string> client = std::nullopt) {
    // An empty string stands for a call without arguments and is passed as null.
    json::Value args = arguments_json.empty() ? json::Value() : json::parse(arguments_json).value();
    // The lambda may capture by reference because `block_on` does not return before the task has
    // ended.
    auto r = rt_.block_on([&]() -> rt::Task<Result<json::Value, CallError>> {
      auto c = server_.call(tool, args, client);
      co_return co_await std::move(c);
    });
    Answer a;
    // The task itself gave no result; the answer stays empty with `ok` false, so a test that
    // asserts `ok` fails.
    if (!r) return a;
    if (!*r) {
      a.text = r->error().message;
      return a;
    }
    a.ok = true;
    a.is_error = *(*r)->find("isError")->as_bool();
    a.text = *(*(*r)->find("content")->as_array())[0].find("text")->as_string();
    return a;
  }
  // Meetings named on the page (the More line's cursor names one too).
  static size_t meetings_listed(const std::string& text) {
    // Relies on ids that start with "01J" and are 26 characters long; the search jumps a whole id
    // at a time. With a limit of 3 and more to come it finds 4, and the one in the cursor is taken
    // off again.
    size_t n = 0;
    for (size_t at = text.find("01J"); at != std::string::npos; at = text.find("01J", at + 26)) ++n;
    return text.find("More: cursor=") == std::string::npos ? n : n - 1;
  }

  testing::TempDir dir_;
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>(dir_.path() / "meetings");
  std::shared_ptr<WipeGate> gate_ = std::make_shared<WipeGate>();
  std::shared_ptr<ClientRegistry> registry_ = std::make_shared<ClientRegistry>(nullptr);
  // Member order matters here: the registry must exist before it can give a connection number, and
  // the server below takes that number.
  uint64_t connection_ = registry_->connected();
  ToolServer server_{host_, gate_, registry_, connection_};
  rt::Runtime rt_{rt::RuntimeOptions{.name = "tools-rt", .worker_threads = 2}};
};

TEST_F(ToolsTest, ListArgumentsAreReadAndClamped) {
  // Numbers out of range are brought into it, but values of the wrong type are refused, and -1
  // counts as such because the field is unsigned. An unknown key is ignored, while a repeated one
  // is an error.
  const struct {
    const char* args;
    size_t at_most;  // meetings listed; 0: an error result
    const char* error_start;
  } cases[] = {
      {"", 20, nullptr},
      {R"({"limit":0})", 1, nullptr},
      {R"({"limit":500})", 50, nullptr},
      {R"({"limit":-1})", 0, "failed to deserialize parameters: "},
      {R"({"limit":2.5})", 0, "failed to deserialize parameters: "},
      {R"({"limit":null})", 0, "failed to deserialize parameters: "},
      {R"({"no_project":"yes"})", 0, "failed to deserialize parameters: "},
      {R"({"limit":3,"limit":4})", 0, "failed to deserialize parameters: "},
      {R"({"limit":3,"unknown":true})", 3, nullptr},
  };
  for (const auto& c : cases) {
    const Answer a = call("dravo_list_meetings", c.args);
    // Just the fixed start is compared, as the rest of the message is the JSON reader's wording.
    if (c.error_start) {
      EXPECT_FALSE(a.ok) << c.args;
      EXPECT_TRUE(a.text.starts_with(c.error_start)) << c.args << ": " << a.text;
      continue;
    }
    ASSERT_TRUE(a.ok) << c.args << ": " << a.text;
    EXPECT_FALSE(a.is_error) << a.text;
    // The count must match exactly, which works because there are more meetings than any of these
    // limits allows.
    EXPECT_EQ(meetings_listed(a.text), c.at_most) << c.args;
  }
}

TEST_F(ToolsTest, FiltersAndCursorsRefuseWhatTheyCannotMean) {
  // Unlike unreadable arguments, these refusals are tool results: `ok` is true and `is_error`
  // carries the refusal. The last two cases show blank and null fields passing as not given.
  const struct {
    const char* args;
    const char* refusal;  // nullptr: listed
  } cases[] = {
      {R"({"project":"x","no_project":true})", "Use project or no_project, not both."},
      {R"({"cursor":"abc"})", "That cursor is not one Dravo gave. Start again without it."},
      {R"({"cursor":"","project":null})", nullptr},
      {R"({"project":"   ","no_project":true})", nullptr},
  };
  for (const auto& c : cases) {
    const Answer a = call("dravo_list_meetings", c.args);
    ASSERT_TRUE(a.ok) << c.args;
    EXPECT_EQ(a.is_error, c.refusal != nullptr) << c.args;
    if (c.refusal) {
      EXPECT_EQ(a.text, c.refusal);
    }
  }
  // Blank project with no_project lists only meetings in no project.
  const Answer unfiled = call("dravo_list_meetings", R"({"project":"   ","no_project":true,"limit":50})");
  EXPECT_EQ(unfiled.text.find(meeting_id(0)), std::string::npos);   // filed under Launch
  EXPECT_NE(unfiled.text.find(meeting_id(59)), std::string::npos);  // in no project
  // The name matches without regard to case. The limit of 50 is above the 20 meetings found, so
  // the count is the whole project and not a cut page.
  const Answer launch = call("dravo_list_meetings", R"({"project":"LAUNCH","limit":50})");
  EXPECT_EQ(meetings_listed(launch.text), 20u);
}

TEST_F(ToolsTest, TranscriptsFollowSharingAndTheBudgetIsClamped) {
  const std::string id = meeting_id(3);
  host_->shared = false;
  // Asks for the transcript on purpose: with sharing off the meeting still comes back, with a
  // notice in place of the page.
  const Answer withheld = call("dravo_get_meeting", R"({"meeting_id":")" + id + R"(","include_transcript":true})");
  ASSERT_TRUE(withheld.ok);
  EXPECT_FALSE(withheld.is_error);
  EXPECT_NE(withheld.text.find("Transcripts are not shared with assistants."), std::string::npos);
  // A real id and an unknown one get the same refusal, since sharing is checked before the meeting
  // is looked up.
  for (const std::string& which : {id, std::string("01JNOSUCHMEETING0000000000")}) {
    const Answer refused = call("dravo_get_transcript", R"({"meeting_id":")" + which + R"("})");
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.text, "Transcripts are not shared with assistants. A person can turn this on in Dravo.");
  }
  host_->shared = true;
  // Ids no row can have, the empty one and one longer than a store key, are not there either.
  for (const std::string& which : {std::string("01JNOSUCHMEETING0000000000"), std::string(), std::string(512, 'a')}) {
    // Both tools look up the meeting through `read_meeting`, so they must answer alike. The
    // 512-character id is one byte over the longest key and is turned away before the store sees
    // it.
    for (const char* tool : {"dravo_get_meeting", "dravo_get_transcript"}) {
      const Answer none = call(tool, R"({"meeting_id":")" + which + R"("})");
      EXPECT_TRUE(none.is_error) << tool << " " << which.size();
      EXPECT_EQ(none.text, "That meeting is not in Dravo.") << tool << " " << which.size();
    }
  }
  // A missing id is a protocol error, whereas the empty id above reads well and is simply not
  // found.
  EXPECT_FALSE(call("dravo_get_meeting", "{}").ok);
}

TEST_F(ToolsTest, TranscriptPagesUseTheClampedBudget) {
  testing::TempDir other;
  auto host = std::make_shared<FakeHost>(other.path() / "meetings");
  // 150,000 characters in all, more than the largest budget, so the upper bound really cuts the
  // page.
  host->add_meetings(1, 300, 500);  // 300 paragraphs of 500 characters
  // Has a host of its own but shares the fixture's gate, registry and connection number.
  ToolServer server{host, gate_, registry_, connection_};
  auto page = [&](const std::string& args) {
    auto r = rt_.block_on([&]() -> rt::Task<std::string> {
      auto c = server.call("dravo_get_transcript", json::parse(args).value(), std::nullopt);
      auto v = co_await std::move(c);
      co_return *(*v->find("content")->as_array())[0].find("text")->as_string();
    });
    return *r;
  };
  const std::string id = meeting_id(0);
  auto with = [&](const char* max_chars) {
    return page(R"({"meeting_id":")" + id + R"(","max_chars":)" + max_chars + "}");
  };
  // Below 1,000 counts as 1,000 and above 99,000 as 99,000 (not 100,000).
  EXPECT_EQ(with("10"), with("1000"));
  // Shows that the budget has an effect; without such a pair the equal pages around it could also
  // come from a budget that is ignored.
  EXPECT_NE(with("1000"), with("1600"));
  // If 100,000 were let through, its page would have room for two more paragraphs of 500 than the
  // 99,000 one, and the two would differ.
  EXPECT_EQ(with("100000"), with("99000"));
  EXPECT_NE(with("99000"), with("98000"));
  // The offset does not count characters: 5,000 characters into 150,000 would still show text.
  // Past the last paragraph the tool gives a page without any.
  const std::string past = page(R"({"meeting_id":")" + id + R"(","offset":5000})");
  EXPECT_EQ(past.find("aaaa"), std::string::npos);
}

TEST_F(ToolsTest, AccessAndTheWipeAreCheckedOnEveryCall) {
  const std::string list = R"({"limit":1})";
  EXPECT_FALSE(call("dravo_list_meetings", list).is_error);
  host_->access = false;
  EXPECT_EQ(call("dravo_list_meetings", list).text, "Assistant access is off in Dravo.");
  host_->access = true;

  // A call already working when the wipe begins finishes first; later ones refuse.
  host_->hold();
  std::thread working([&] { EXPECT_FALSE(call("dravo_list_meetings", list).is_error); });
  // The first list call was the first to get this far, and the one made with access off was
  // refused before it. The held call is therefore the second.
  host_->wait_entered(2);
  std::thread wipe([&] {
    // The same order as in the real wipe: the flag first, then the exclusive lock once. Taking the
    // lock first would let calls that come after it still find the gate open.
    gate_->closed.store(true);
    std::unique_lock exclusive(gate_->lock);
  });
  // It does not matter whether the wipe thread has run yet: the held call has already passed its
  // check of `closed`, so it finishes normally.
  host_->release();
  working.join();
  wipe.join();
  // Access is on again here, so the refusal comes from the gate, which stays closed.
  EXPECT_EQ(call("dravo_list_meetings", list).text, "Dravo is removing its data.");
}

TEST_F(ToolsTest, EachCallIsLoggedRecordedAndMovesTheLastReadOnlyOnSuccess) {
  log::ScopedCapture logs;
  EXPECT_FALSE(call("dravo_list_meetings", R"({"limit":2})", std::string("claude-code")).is_error);
  const auto after_ok = registry_->facts().rows.at(0);
  EXPECT_EQ(after_ok.client, AssistantClientId::ClaudeCode);
  ASSERT_TRUE(after_ok.last_read);
  // Given without a client name, so its usage signal carries no client although the registry
  // already knows the connection's.
  EXPECT_TRUE(call("dravo_list_meetings", R"({"cursor":"abc"})").is_error);
  (void)call("dravo_list_meetings", R"({"limit":-1})");  // never reaches the work
  auto events = logs->events_with("assistant tool call");
  // Three calls but two events: the one with a limit of -1 returned before the logging. The usage
  // signals below are two for the same reason.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].field("outcome"), "\"ok\"");
  EXPECT_EQ(events[1].field("outcome"), "\"bad_cursor\"");
  EXPECT_EQ(events[1].field("tool"), "\"list_meetings\"");
  auto usage = host_->usage();
  ASSERT_EQ(usage.size(), 2u);
  EXPECT_EQ(usage[0], pipeline_runner::UsageSignal::tool_call(pipeline_runner::AssistantTool::ListMeetings,
                                                              pipeline_runner::ToolOutcome::Ok,
                                                              pipeline_runner::AssistantClient::ClaudeCode));
  EXPECT_EQ(usage[1].outcome(), pipeline_runner::ToolOutcome::BadCursor);
  EXPECT_EQ(usage[1].client(), std::nullopt);
}

// A meeting whose text with its first transcript page would pass 100,000 characters
// (a long description here) comes back without the page rather than refused; with a
// short description the page is there.
TEST_F(ToolsTest, AMeetingTooLongWithItsFirstPageComesWithoutIt) {
  const std::string id = meeting_id(4);
  // This is the store the tool reads as well, and each call reads afresh, so the updates below
  // show in the next answer.
  auto store = *host_->meeting_store();
  auto text = [&] {
    const Answer a = call("dravo_get_meeting", R"({"meeting_id":")" + id + R"(","include_transcript":true})");
    EXPECT_TRUE(a.ok && !a.is_error) << a.text.substr(0, 300);
    return a.text;
  };
  // Leaves 40,000 characters for the page and the headings, plenty for this meeting's short
  // transcript.
  ASSERT_TRUE(store->update_meeting(id, [](meeting::MeetingRecord& r) { r.context.text = std::string(60'000, 'd'); }));
  const std::string with_page = text();
  EXPECT_NE(with_page.find("## Transcript"), std::string::npos) << with_page.substr(0, 300);
  EXPECT_LE(unicode::char_count(with_page), 100'000u);
  // Its few short lines alone take it past the limit.
  ASSERT_TRUE(store->update_meeting(id, [](meeting::MeetingRecord& r) { r.context.text = std::string(99'900, 'd'); }));
  const std::string without = text();
  EXPECT_EQ(without.find("## Transcript"), std::string::npos);
  // The answer is still a success and names the tool that can fetch the part left out.
  EXPECT_NE(without.find("Call dravo_get_transcript to read it."), std::string::npos) << without.substr(0, 300);
}

}  // namespace
}  // namespace dravo::app::assistant
