// The router's kinds and ordering, unexpected faults, and managed-state lookups.
#include "app/commands/router.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/base/neighbours.h"
#include "app/commands/router_test_support.h"
#include "core/base/log_capture.h"
#include "core/base/thread.h"

namespace dravo::commands {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::err_text;
using testing::ok;
using testing::RouterRig;

// A permission guidance whose snapshot waits until the test opens the gate.
class GatedGuidance final : public PermissionGuidance {
 public:
  Result<std::string, std::string> snapshot() override {
    // Every caller blocks here until the gate opens. The future is shared, so it can be waited on
    // more than once, and a snapshot asked for after `open` returns at once.
    gate_.wait();
    return std::string(R"({"notifications":"allowed"})");
  }
  // May be called once per object: a promise takes one value, and a second `set_value` would
  // throw.
  void open() { open_.set_value(); }

 private:
  std::promise<void> open_;
  // Built from `open_`, so it has to stay declared after it; members are initialised in
  // declaration order.
  std::shared_future<void> gate_ = open_.get_future().share();
};

// Records the thread each cancel runs on; throws when asked to.
class RecordingSchedule final : public ScheduledRecordings {
 public:
  void cancel_scheduled_recording() override {
    std::lock_guard lock(mu);
    // The name is stored before the throw, so a failing cancel still leaves its thread in the
    // list.
    threads.push_back(current_thread_name());
    if (fail) throw std::runtime_error("the calendar fell over");
  }
  std::mutex mu;
  std::vector<std::string> threads;
  bool fail = false;
};

// If the waiting snapshot held up the command thread, `rig.call` would never return and the test
// would hang. The gate must be opened before `slow.get()`, which would otherwise wait forever.
TEST(RouterKinds, AnAsyncReplyCanArriveAfterTheReplyOfALaterSyncCall) {
  RouterRig rig;
  auto guidance = std::make_shared<GatedGuidance>();
  rig.states->manage<PermissionGuidance>(guidance);
  auto slow = rig.call_async("get_permission_guidance_snapshot");
  const Answer info = rig.call("get_app_info");
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);  // still held at the gate
  guidance->open();
  EXPECT_EQ(slow.get(), ok(R"({"notifications":"allowed"})"));
}

TEST(RouterKinds, SyncCommandsRunInCallOrderOnTheCommandThread) {
  RouterRig rig;
  auto schedule = std::make_shared<RecordingSchedule>();
  rig.states->manage<ScheduledRecordings>(schedule);
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::future<void>> done;
  constexpr int kCalls = 60;
  for (int i = 0; i < kCalls; ++i) {
    auto p = std::make_shared<std::promise<void>>();
    done.push_back(p->get_future());
    // Odd numbers ask for the app info and even ones cancel, so the 60 calls interleave two
    // different commands and hold 30 cancels.
    const std::string name = i % 2 ? "get_app_info" : "cancel_scheduled_recording";
    // `i` and `p` are copied because they end with each pass of the loop, while the reply may run
    // later. `mu` and `order` can be references, since the test waits for all replies before it
    // leaves.
    Reply reply(name, [&, i, p](bool, std::string) {
      {
        // The lock ends with the inner block, before the promise is set, so whoever wakes on the
        // promise finds `order` already written.
        std::lock_guard lock(mu);
        order.push_back(i);
      }
      p->set_value();
    });
    rig.router->dispatch(CommandCall{name, "{}", "main"}, std::move(reply));
  }
  // Waiting on every future is also what lets `order` be read below without taking `mu`.
  for (auto& f : done) f.get();
  std::vector<int> expected(kCalls);
  for (int i = 0; i < kCalls; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  std::lock_guard lock(schedule->mu);
  // Shows that all 30 cancels reached the schedule, so the loop over thread names cannot pass on
  // an empty list.
  ASSERT_EQ(schedule->threads.size(), size_t{kCalls / 2});
  for (const std::string& t : schedule->threads) EXPECT_EQ(t, "dravo-commands");
}

TEST(RouterKinds, AThrowingBodyRejectsExactlyOnce) {
  log::ScopedCapture logs(log::Level::Error);
  RouterRig rig;
  auto schedule = std::make_shared<RecordingSchedule>();
  schedule->fail = true;
  rig.states->manage<ScheduledRecordings>(schedule);
  std::atomic<int> answers{0};
  std::promise<Answer> first;
  {
    Reply reply("cancel_scheduled_recording", [&](bool ok, std::string json) {
      // `fetch_add` returns the old count, so only the first answer sets the promise. A second one
      // would be counted rather than throw out of `set_value`, and the check on `answers` would
      // then show it.
      if (answers.fetch_add(1) == 0) first.set_value({ok, json});
    });
    rig.router->dispatch(CommandCall{"cancel_scheduled_recording", "{}", "main"}, std::move(reply));
  }
  EXPECT_EQ(first.get_future().get(), err_text("`cancel_scheduled_recording` failed unexpectedly"));
  // The next call runs after the failed one: the failed reply was answered only once.
  EXPECT_TRUE(rig.call("get_app_info").ok);
  EXPECT_EQ(answers.load(), 1);
  auto faults = logs->events_with("a command ended with an unexpected fault");
  ASSERT_EQ(faults.size(), 1u);
  // Captured fields are in JSON form, hence the quotes inside the expected string.
  EXPECT_EQ(faults[0].field("command"), "\"cancel_scheduled_recording\"");
}

class ThrowingAttention final : public AttentionRefresh {
 public:
  void publish_soon() override { throw std::runtime_error("no attention today"); }
};

// The same promise of a single rejection, here for a body of the async kind. The access value is
// valid, so the fault comes from `publish_soon` and not from decoding.
TEST(RouterKinds, AThrowingAsyncBodyRejectsExactlyOnce) {
  RouterRig rig;
  rig.states->manage<AttentionRefresh>(std::make_shared<ThrowingAttention>());
  std::atomic<int> answers{0};
  std::promise<Answer> first;
  {
    Reply reply("set_meeting_assistant_access", [&](bool ok, std::string json) {
      if (answers.fetch_add(1) == 0) first.set_value({ok, json});
    });
    rig.router->dispatch(CommandCall{"set_meeting_assistant_access", R"({"access": "off"})", "main"}, std::move(reply));
  }
  EXPECT_EQ(first.get_future().get(), err_text("`set_meeting_assistant_access` failed unexpectedly"));
  EXPECT_EQ(answers.load(), 1);
}

// Both argument texts are bad on purpose: the first lacks its fields and the second has a number
// where a word belongs. The reply names the missing state instead, which shows that the state
// check comes first.
TEST(RouterKinds, AMissingStateRejectsBeforeAnyArgumentIsDecoded) {
  RouterRig rig(/*with_app_state=*/false);
  EXPECT_EQ(rig.call("update_snippet", "{}"), err_text("state `state` for command `update_snippet` is not registered"));
  EXPECT_EQ(rig.call("set_meeting_assistant_access", R"({"access": 3})"),
            err_text("state `state` for command `set_meeting_assistant_access` is not registered"));
}

TEST(RouterKinds, ADispatcherOutlivingItsRouterAnswersEveryCall) {
  std::optional<RouterRig> rig(std::in_place);
  Dispatch dispatch = rig->router->dispatcher();
  // Destroys the router while `dispatch` is still held. The call below must then be answered by
  // the dispatcher alone, with the same sentence a throwing body gives.
  rig.reset();
  std::promise<Answer> answer;
  dispatch(CommandCall{"get_app_info", "{}", "main"}, Reply("get_app_info", [&](bool ok, std::string json) {
             answer.set_value({ok, json});
           }));
  EXPECT_EQ(answer.get_future().get(), err_text("`get_app_info` failed unexpectedly"));
}

TEST(RouterKinds, ManyAsyncCallsAreEachAnsweredOnce) {
  RouterRig rig;
  constexpr int kCalls = 2000;
  // Sized once here, because atomics cannot be moved and the vector could not grow later.
  std::vector<std::atomic<int>> counts(kCalls);
  std::atomic<int> total{0};
  std::promise<void> all;
  for (int i = 0; i < kCalls; ++i) {
    Reply reply("add_action_item", [&, i](bool, std::string) {
      counts[i].fetch_add(1);
      // The reply that finds 1999 earlier ones makes 2000 and ends the wait. Accepted and rejected
      // calls count alike, as the `bool` is ignored.
      if (total.fetch_add(1) + 1 == kCalls) all.set_value();
    });
    rig.router->dispatch(CommandCall{"add_action_item", R"({"meetingId": "m", "text": "t"})", "main"},
                         std::move(reply));
  }
  all.get_future().get();
  // The total alone could hide one call answered twice and another not yet answered; the counter
  // per call tells them apart.
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(counts[i].load(), 1) << i;
}

TEST(ManagedStatesTest, TheFirstRegistrationWinsAndAMissingStateIsNull) {
  ManagedStates states;
  EXPECT_EQ(states.get<int>(), nullptr);
  auto first = std::make_shared<int>(1);
  EXPECT_TRUE(states.manage(first));
  EXPECT_FALSE(states.manage(std::make_shared<int>(2)));
  // A null pointer is turned down and leaves its type unregistered, so `has<double>()` stays false
  // below.
  EXPECT_FALSE(states.manage(std::shared_ptr<double>()));
  EXPECT_EQ(states.get<int>(), first);
  EXPECT_FALSE(states.has<double>());
}

}  // namespace
}  // namespace dravo::commands
