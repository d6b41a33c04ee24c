/*
 * Checks the pure helpers with tables of values, then drives whole calls through real HTTP
 * exchanges. The remote tests script a provider's replies and compare the outcome with the number
 * of requests it saw, which shows whether a correction was sent. The local tests replace readiness
 * with a fixed endpoint to exercise bad answers and cancelling, and the last one runs against a
 * real local server. Tasks are run to completion on the fixture's runtime, so each test reads its
 * results in plain sequential code.
 */
#include "core/meeting/notes/llm.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/base/runtime.h"
#include "core/llm/chat_gateway.h"
#include "core/llm/own_server.h"
#include "core/meeting/notes/notes_test_support.h"

namespace dravo::meeting::notes {
namespace {

using testing::Reply;
using testing::ScriptedProvider;
using testing::TinyServer;

// 3 bytes make no whole unit of four and add nothing; 400 make 100 units, or 2,100 ms. The last
// two rows end at the upper limit, and UINT64_MAX also takes the branch that avoids an overflowing
// product.
TEST(NotesClient, TimeBudget) {
  const struct {
    uint64_t bytes, ms;
  } cases[] = {{0, 480'000}, {3, 480'000}, {400, 482'100}, {4'000'000, 900'000}, {UINT64_MAX, 900'000}};
  for (const auto& c : cases) EXPECT_EQ(time_budget_ms(c.bytes), c.ms) << c.bytes;
}

// Each refusal needs both halves: the 500 and 200 rows have a phrase but the wrong status, and the
// "bad request" row has the right status but no phrase.
TEST(NotesClient, RefusesContext) {
  const struct {
    uint16_t status;
    const char* body;
    bool refused;
  } cases[] = {{413, "Prompt is too long", true},
               {413, "PROMPT IS TOO LONG", true},
               {500, "Prompt is too long", false},
               {400, "{\"error\":\"bad request\"}", false},
               {400, "{\"code\":\"context_length_exceeded\"}", true},
               {422, "input exceeds the context length of 4096", true},
               {400, "exceed_context_size_error", true},
               {200, "maximum context length", false}};
  for (const auto& c : cases) EXPECT_EQ(refuses_context(c.status, c.body), c.refused) << c.status << c.body;
}

TEST(NotesClient, CorrectionKeepsAtMost200PlainAsciiCharacters) {
  std::string detail;
  // Each round holds ten characters that are kept, followed by ones that are all dropped. The 25
  // rounds offer 250, so the limit of 200 falls exactly at the end of round 20.
  for (int i = 0; i < 25; ++i) detail += "abcdefghij\r\n<é>";  // 300 characters
  RenderedMeetingPrompt p{"sys", "user text", json::Value::object(), "meeting-summary/v4"};
  const auto c = with_correction(p, detail);
  const std::string head = "user text\n\nThe previous reply was not valid JSON for the schema: ";
  ASSERT_EQ(c.user.substr(0, head.size()), head);
  ASSERT_TRUE(c.user.ends_with(". Reply again."));
  // 14 is the length of ". Reply again.", so what remains is the filtered detail alone.
  const std::string kept = c.user.substr(head.size(), c.user.size() - head.size() - 14);
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "abcdefghij";
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(c.system, "sys");
  EXPECT_EQ(c.version, "meeting-summary/v4");
}

// Builds the same request with the real JSON writer and compares lengths, so a change in how the
// writer escapes or formats shows up here. The rows cover a missing schema, short and six-byte
// escapes beside multi-byte text, and a full prompt with its nested schema.
TEST(NotesClient, EstimateCountsTheRequestTheWriterWouldWrite) {
  const RenderedMeetingPrompt cases[] = {
      {"", "", std::nullopt, "x"},
      {"quote \" backslash \\ tab \t bell \x07 nul", "line\nbreak é ü 𝄞", json::Value::object(), "x"},
      llm::render(MeetingPromptVersion::ActionsV4, {{"§1 Me: I'll send the \"deck\"."}, {}, "ctx", "inv", "Ana"}),
  };
  for (const auto& p : cases) {
    json::Value m1 = json::Value::object();
    m1.set("role", "system");
    m1.set("content", p.system);
    json::Value m2 = json::Value::object();
    m2.set("role", "user");
    m2.set("content", p.user);
    json::Value messages = json::Value::array();
    messages.push_back(std::move(m1));
    messages.push_back(std::move(m2));
    json::Value body = json::Value::object();
    body.set("messages", std::move(messages));
    // A default Value is written as null, matching the four bytes the estimate adds when there is
    // no schema.
    body.set("response_format", p.schema ? *p.schema : json::Value());
    const size_t length = json::to_string(body).size();
    // Adding one before halving rounds an odd length up, as the estimate does.
    EXPECT_EQ(estimate_request_tokens(p), (length + 1) / 2) << p.system;
  }
}

// With content_free set, only the code may come out, so the message and the detail must not appear
// in it.
TEST(NotesClient, FailureTexts) {
  const struct {
    NotesFailure failure;
    const char* text;
    const char* code;
  } cases[] = {
      {NotesFailure::runtime("ready_timeout: slow", "ready_timeout"),
       "the meeting notes runtime would not serve: ready_timeout: slow", "ready_timeout"},
      {NotesFailure::schema_invalid("bad"), "the meeting model's answer did not fit the schema: bad", "schema_invalid"},
      {NotesFailure::truncated(), "the meeting model's answer stopped at its reply cap", "truncated"},
      {NotesFailure::cancelled(),
       "the meeting notes runtime would not serve: the notes pass was cancelled: a capture started", "cancelled"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.failure.describe(false), c.text);
    EXPECT_EQ(c.failure.describe(true), c.code);
  }
}

// Also the base of the local tests below, which use its runtime, run() and input() but not
// cloud().
class RemoteClient : public ::testing::Test {
 protected:
  std::unique_ptr<MeetingLlm> cloud() {
    llm::ProviderConfig c;
    c.id = "openai";
    c.model = "gpt-test";
    c.base_url = fake_.base() + "/v1";
    c.key_source = llm::KeyEphemeral{llm::EphemeralSecret("sk-test")};
    // call() replaces this with the prompt's budget, so the short value does not limit the
    // requests.
    c.timeout_ms = 1000;
    return MeetingLlm::remote("notes-model", {c, {1, 6}, 128000, 1}, std::make_shared<llm::ChatGateway>());
  }
  template <typename T>
  T run(rt::Task<T> task) {
    // value() unwraps the result of running the task; the task's own success or failure is still
    // inside T for the test to check.
    return rt_.block_on(std::move(task)).value();
  }
  MeetingPromptInput input() {
    MeetingPromptInput in;
    in.lines = {"Me: hello"};
    return in;
  }
  rt::Runtime rt_{rt::RuntimeOptions{"notes-test", 2}};
  ScriptedProvider fake_;
};

// The fence is not removed, so the first reply fails to decode and the second request must carry
// the correction.
TEST_F(RemoteClient, ACodeFencedReplyIsAskedOnceMoreWithACorrection) {
  fake_.script([](const json::Value&, const std::string& kind, size_t index) {
    if (index == 0) return Reply{200, "```json\n" + testing::empty_answer(kind) + "\n```", "stop", ""};
    return Reply{200, testing::empty_answer(kind), "stop", ""};
  });
  auto llm = cloud();
  auto answer = run(llm->summary(input()));
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(answer->value.title, "Planning");
  EXPECT_EQ(answer->model, "gpt-test");  // the remote route reports the served model
  // The token figures are sums over both replies, the rejected one included, and the 1 is the
  // correction.
  EXPECT_EQ(llm->usage(), (NotesUsage{200, 40, 1}));
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(testing::user_text(requests[1]).ends_with(". Reply again."));
  EXPECT_FALSE(testing::user_text(requests[0]).ends_with(". Reply again."));
  const auto& rf = *requests[0].find("response_format")->find("json_schema");
  EXPECT_EQ(*rf.find("name"), json::Value("response"));
  EXPECT_EQ(*rf.find("schema")->find("additionalProperties"), json::Value(false));
  // The configuration in cloud() sets no cap; this one comes from reply_cap for the summary
  // version.
  EXPECT_EQ(*requests[0].find("max_tokens"), json::Value(872));
}

// The request count tells a retry from a final failure. Only replies that do not decode reach two
// requests, and a second bad one ends the call. The same "too long" text gives context_exceeded
// with status 413 but request_failed with 500. An unknown key is enough to reject a reply, while
// transcript tags are removed and cost no extra request.
TEST_F(RemoteClient, OutcomesOfOneCall) {
  const struct {
    const char* name;
    Reply first, second;
    std::optional<std::string> code;  // none: an answer
    size_t requests;
  } cases[] = {
      {"cut off: no retry", {200, "{", "length", ""}, {}, "truncated", 1},
      {"two bad replies", {200, "{} trailing", "stop", ""}, {200, "nope", "stop", ""}, "schema_invalid", 2},
      {"context refused", {413, "", "stop", R"({"error":"Prompt is too long"})"}, {}, "context_exceeded", 1},
      {"server error", {500, "", "stop", R"({"error":"Prompt is too long"})"}, {}, "request_failed", 1},
      {"foreign key",
       {200, R"({"items":[],"extra":1})", "stop", ""},
       {200, R"({"items":[]})", "stop", ""},
       std::nullopt,
       2},
      {"in transcript tags", {200, R"(<transcript> {"items":[]} </transcript>)", "stop", ""}, {}, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    // A new provider for each row, so requests() starts from zero.
    ScriptedProvider fake;
    // Rows that expect one request leave the second reply empty, as it should not be asked for.
    fake.script([&](const json::Value&, const std::string&, size_t i) { return i == 0 ? c.first : c.second; });
    llm::ProviderConfig p;
    p.id = "openai";
    p.model = "gpt-test";
    p.base_url = fake.base() + "/v1";
    p.key_source = llm::KeyEphemeral{llm::EphemeralSecret("sk")};
    auto client = MeetingLlm::remote("m", {p, {0, 0}, 4096, 1}, std::make_shared<llm::ChatGateway>());
    auto items = run(action_items(*client, input()));
    EXPECT_EQ(fake.requests().size(), c.requests) << c.name;
    if (c.code) {
      ASSERT_FALSE(items) << c.name;
      EXPECT_EQ(items.error().code(), *c.code) << c.name;
    } else {
      ASSERT_TRUE(items) << c.name << ": " << items.error().to_string();
      EXPECT_TRUE(items->empty());
    }
  }
}

// A local server that answers the template and tokenizer endpoints as told.
class FixedReady final : public llm::ProfileReady {
 public:
  explicit FixedReady(std::string base_url) : base_url_(std::move(base_url)) {}
  // Ignores the plan, the profile and the wait and is ready at once, so the only thing to observe
  // is how often it was asked.
  rt::Task<llm::LocalResult<llm::ReadyEndpoint>> ensure_profile(llm::LaunchPlan, uint8_t,
                                                                std::chrono::nanoseconds) override {
    ++calls;
    llm::ReadyEndpoint e;
    e.base_url = base_url_;
    e.model = "m";
    e.api_key = llm::EphemeralSecret("k");
    co_return e;
  }
  std::atomic<int> calls{0};

 private:
  std::string base_url_;
};

TEST_F(RemoteClient, LocalEndpointsAnsweringBadly) {
  httplib::Server server;
  // Guards paths and template_answer, which the server's handler and the test thread both use.
  std::mutex mu;
  std::vector<std::string> paths;
  std::string template_answer;
  // The pattern matches every path, so a wrongly built URL is recorded too and answered with 404.
  server.Post(R"(.*)", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    paths.push_back(req.path);
    if (req.path == "/apply-template") res.set_content(template_answer, "application/json");
    else if (req.path == "/tokenize") res.set_content(R"({"tokens":[1,2,3]})", "application/json");
    else res.status = 404;
  });
  // Binding before the thread starts makes the port known here and avoids a clash with a fixed
  // one.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // The first two rows show that a base with or without /v1 reaches the same endpoint. A trailing
  // slash prevents the cut, so the path becomes /v1//apply-template and gets the 404. The last two
  // rows fail on the answer itself: a prompt that is not a string, and a body that is not JSON.
  const struct {
    std::string base_url;
    std::string answer;
    std::string outcome;  // the count, or the failure's message
    std::string first_path;
  } cases[] = {
      {base + "/v1", R"({"prompt":"x"})", "3", "/apply-template"},
      {base, R"({"prompt":"x"})", "3", "/apply-template"},
      {base + "/v1/", R"({"prompt":"x"})", "/apply-template answered HTTP 404", "/v1//apply-template"},
      {base + "/v1", R"({"prompt":5})", "/apply-template answered no `prompt`", "/apply-template"},
      {base + "/v1", "not json", "", "/apply-template"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mu);
      paths.clear();
      template_answer = c.answer;
    }
    auto ready = std::make_shared<FixedReady>(c.base_url);
    auto client = MeetingLlm::make(std::make_shared<llm::ChatGateway>(), ready, TinyServer::plan(), "m");
    auto count = run(client->count_tokens(MeetingPromptVersion::SummaryV4, input()));
    if (c.outcome == "3") {
      ASSERT_TRUE(count) << count.error().to_string();
      EXPECT_EQ(*count, 3u);
      // One call for /apply-template and one for /tokenize.
      EXPECT_EQ(ready->calls, 2);  // made ready before each request
    } else if (c.outcome.empty()) {
      ASSERT_FALSE(count);
      // Only the start is compared, because the rest is the parser's own wording.
      EXPECT_TRUE(count.error().message().starts_with("/apply-template answered no JSON body: "));
    } else {
      ASSERT_FALSE(count);
      EXPECT_EQ(count.error().message(), c.outcome);
      EXPECT_EQ(count.error().code(), "request_failed");
    }
    std::lock_guard lock(mu);
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), c.first_path);
  }
  // Must come before join(), since the thread stays inside listen_after_bind until the server is
  // stopped.
  server.stop();
  t.join();
}

// Counting and a typed call reach ready() by different ways, through post_local and through
// call(). Both must return there, which the zero count of ensure_profile calls proves.
TEST_F(RemoteClient, ACancelledLocalClientNeverAsksForTheServer) {
  auto ready = std::make_shared<FixedReady>("http://127.0.0.1:9/v1");
  auto client = MeetingLlm::make(std::make_shared<llm::ChatGateway>(), ready, TinyServer::plan(), "m");
  auto flag = std::make_shared<std::atomic<bool>>(true);
  client->watch_cancel(flag);
  auto count = run(client->count_tokens(MeetingPromptVersion::SummaryV4, input()));
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().code(), "cancelled");
  auto summary = run(client->summary(input()));
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().code(), "cancelled");
  EXPECT_EQ(ready->calls, 0);
}

TEST_F(RemoteClient, RealLocalServer) {
  ScriptedProvider proxy;  // the environment's proxy must never see the local server
  // Set before the client is built, so the settings are in place whenever they are read.
  setenv("http_proxy", proxy.base().c_str(), 1);
  setenv("ALL_PROXY", proxy.base().c_str(), 1);
  auto server = std::make_shared<TinyServer>();
  auto client = MeetingLlm::local(server, TinyServer::plan(), "tiny-notes");
  auto count = run(client->count_tokens(MeetingPromptVersion::SummaryV4, input()));
  ASSERT_TRUE(count) << count.error().to_string();
  const auto rendered = llm::render(MeetingPromptVersion::SummaryV4, input());
  EXPECT_GT(*count, rendered.system.size() / 2);  // one token per byte, give or take the template
  auto summary = run(client->summary(input()));
  auto items = run(action_items(*client, input()));
  // Removed before the assertions, so a failing one does not leave the proxy settings to later
  // tests.
  unsetenv("http_proxy");
  unsetenv("ALL_PROXY");
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(summary->value, (Summary{"ok", "ok", "ok"}));
  // The local route reports the id given to the client, not the name the server uses.
  EXPECT_EQ(summary->model, "tiny-notes");
  ASSERT_TRUE(items) << items.error().to_string();
  EXPECT_TRUE(items->empty());
  EXPECT_TRUE(proxy.requests().empty());
  EXPECT_EQ(server->starts(), 1);
  // The server starts once but is made ready for each request: two for the count, one for the
  // summary and one for the action items.
  EXPECT_EQ(server->ensures(), 4);

  httplib::Client bare("127.0.0.1", server->serving_pid() ? std::stoi(server->base()->substr(17)) : 0);
  auto refused = bare.Post("/tokenize", R"({"content":"hi"})", "application/json");
  ASSERT_TRUE(refused);
  // Without the Authorization header the server refuses, so the calls above succeeded only because
  // the client sent its key.
  EXPECT_EQ(refused->status, 401);
}

}  // namespace
}  // namespace dravo::meeting::notes
