// The supervisor over the stand-in server: start failures that leave nothing behind,
// the crash-loop guard on a hand-moved clock, idle unload with leases, and replacing a
// server when its model file is about to change.
#include "core/llm/local_runtime/supervisor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/log_capture.h"
#include "core/base/ulid.h"
#include "core/llm/local_runtime/guard.h"
#include "core/llm/local_runtime/supervisor_test_support.h"

namespace dravo::llm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kStandin;
using testing::live_children_running;
using testing::ManualClock;
using testing::plan_for;
using testing::run;
using testing::standin_in_mode;
using testing::standin_options;
using testing::TempDir;

const WaitBudget kSupervisorBudget = WaitBudget::of(30s);

// The directory is declared first because the two paths are built from it. It also goes last,
// after the supervisors, which are locals of the test bodies.
struct StandinFixture : ::testing::Test {
  TempDir dir;
  fs::path model = dir.path / "m.gguf";
  fs::path state = dir.path / "state";
  StandinFixture() { testing::write_file(model, "weights"); }

  LocalResult<ReadyEndpoint> ready(SidecarSupervisor& s, const LaunchPlan& plan) {
    return run(s.await_ready(plan, 0, kSupervisorBudget));
  }
};

// How a failing start's clock moves. A start failure must not hang on how fast a loaded
// machine runs the stand-in: only the silent server's failure is the deadline itself.
enum class StartClock {
  Real,            // the steady clock against a one-second deadline
  Still,           // never moves: the server's own exit or closed streams end the start
  PastOncePorted,  // still until the server's port is recorded, then past the deadline
};

struct StartFailureCase {
  std::string mode;
  std::string text;
  LocalRuntimeFailure reason;
  StartClock clock;
};

// Makes a failing case print its mode instead of the raw bytes of the struct.
void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.mode; }

class StartFailures : public StandinFixture, public ::testing::WithParamInterface<StartFailureCase> {};

// Whatever ends the start, the same things must hold afterwards: no process, no registry record,
// no claim, and a supervisor ready to try again.
TEST_P(StartFailures, FailWithTheirTextAndLeaveNoChildAndAnEmptyRegistry) {
  const StartFailureCase& c = GetParam();
  const fs::path exe = standin_in_mode(dir.path, c.mode);
  SupervisorOptions options = standin_options(1s);
  ManualClock clock;
  // With time standing still the one-second deadline cannot pass, so a slow machine cannot turn an
  // early exit into a timeout.
  if (c.clock == StartClock::Still) options.clock = clock.fn();
  if (c.clock == StartClock::PastOncePorted)
    options.clock = [still = clock.fn(), state = state] {
      // Reads the registry on each call, so time jumps when the port is recorded and not after a
      // guessed delay. The state path is captured by copy, which leaves the clock independent of
      // the fixture.
      const auto records = read_registry(state);
      const bool ported = std::any_of(records.begin(), records.end(), [](const auto& r) { return r.port.has_value(); });
      // One hour is far beyond the one-second deadline, so the health wait ends at once after the
      // port is known.
      return still() + (ported ? std::chrono::hours(1) : std::chrono::hours(0));
    };
  auto supervisor = SidecarSupervisor::create(state, std::nullopt, options);
  const auto r = ready(*supervisor, plan_for(exe, model));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, c.text);
  EXPECT_EQ(r.error().reason, c.reason);
  EXPECT_LE(r.error().logs.size(), 40u);
  EXPECT_EQ(supervisor->serving_pid(), std::nullopt);
  // Idle and not Disabled: one failure is below the limit of three.
  EXPECT_EQ(supervisor->snapshot().phase, SupervisorPhase::Idle);
  EXPECT_EQ(live_children_running(kStandin), 0u);
  EXPECT_TRUE(read_registry(state).empty());
  // The directory itself remains, because this start got as far as writing a claim.
  EXPECT_TRUE(fs::is_empty(claims_dir(state)));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StartFailures,
    ::testing::Values(StartFailureCase{"closed-streams",
                                       "the local model server closed its output before reporting a port",
                                       LocalRuntimeFailure::SpawnFailed, StartClock::Still},
                      StartFailureCase{"port-then-exit", "the local model server exited before becoming ready",
                                       LocalRuntimeFailure::SpawnFailed, StartClock::Still},
                      StartFailureCase{"health-503",
                                       "the local model server never became ready (last /health status 503)",
                                       LocalRuntimeFailure::ReadyTimeout, StartClock::PastOncePorted},
                      StartFailureCase{"no-health", "the local model server never answered /health",
                                       LocalRuntimeFailure::ReadyTimeout, StartClock::PastOncePorted},
                      StartFailureCase{"silent", "the local model server never reported a listening port",
                                       LocalRuntimeFailure::ReadyTimeout, StartClock::Real}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "port-then-exit" becomes
      // "port_then_exit".
      std::string n = info.param.mode;
      for (char& ch : n)
        if (ch == '-') ch = '_';
      return n;
    });

// Each request lacks exactly one file, so each error can be tied to its own check.
TEST_F(StandinFixture, MissingFilesFailBeforeAnyClaimIsWritten) {
  auto supervisor = SidecarSupervisor::create(state, std::nullopt, standin_options());
  const auto no_model = ready(*supervisor, plan_for(standin_in_mode(dir.path, "serve"), dir.path / "absent.gguf"));
  ASSERT_FALSE(no_model);
  EXPECT_EQ(no_model.error(),
            LocalRuntimeError::of(LocalRuntimeFailure::ModelMissing,
                                  "no local model weights at " + (dir.path / "absent.gguf").string()));
  const auto no_server = ready(*supervisor, plan_for(dir.path / "absent-server", model));
  ASSERT_FALSE(no_server);
  EXPECT_EQ(no_server.error(),
            LocalRuntimeError::of(LocalRuntimeFailure::RuntimeMissing,
                                  "no local model server at " + (dir.path / "absent-server").string()));
  // Not even the directory exists: both starts ended before the claim step.
  EXPECT_FALSE(fs::exists(claims_dir(state)));
}

// The verifier's message must reach the caller unchanged, under the reason for a corrupt artifact.
TEST_F(StandinFixture, AFailedVerificationIsTheStartsFailureAndNothingRuns) {
  SupervisorOptions options = standin_options();
  options.verify = [](const fs::path&) -> Status<runtime_asset::RuntimeAssetError> {
    return Err(runtime_asset::RuntimeAssetError{"digest mismatch", runtime_asset::RuntimeAssetErrorKind::Corrupt});
  };
  auto supervisor = SidecarSupervisor::create(state, std::nullopt, options);
  const auto r = ready(*supervisor, plan_for(standin_in_mode(dir.path, "serve"), model));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LocalRuntimeError::of(LocalRuntimeFailure::ArtifactCorrupt, "digest mismatch"));
  EXPECT_EQ(live_children_running(kStandin), 0u);
}

// Moves the clock by hand through the failure window, then checks that the refusal lasts and how
// it is lifted.
TEST_F(StandinFixture, ThreeFailuresInTenMinutesDisableUntilCleared) {
  ManualClock clock;
  SupervisorOptions options = standin_options();
  options.clock = clock.fn();
  auto supervisor = SidecarSupervisor::create(state, std::nullopt, options);
  const LaunchPlan failing = plan_for(standin_in_mode(dir.path, "serve"), dir.path / "absent.gguf");
  // A start's failure waits in a slot until the next request moves it into the history. The
  // request at 590 s therefore finds only two, from 0 and 100 s, and still runs into the missing
  // model.
  for (auto t : {0s, 100s, 590s}) {
    clock.set(t);
    const auto r = ready(*supervisor, failing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().reason, LocalRuntimeFailure::ModelMissing) << t.count();
  }
  // Now the failure from 590 s joins those from 0 and 100 s. All three are younger than 600 s, so
  // this request is refused without a start.
  clock.set(595s);
  const auto disabled = ready(*supervisor, failing);
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error(), LocalRuntimeError::of(LocalRuntimeFailure::DisabledForSession,
                                                    "the local model server failed 3 times in 10 minutes"));
  EXPECT_EQ(supervisor->snapshot().phase, SupervisorPhase::Disabled);
  // Every later request is refused with the same text; a shutdown keeps the state.
  supervisor->shutdown();
  EXPECT_EQ(supervisor->snapshot().phase, SupervisorPhase::Disabled);
  EXPECT_EQ(ready(*supervisor, failing).error().detail, "the local model server failed 3 times in 10 minutes");

  // Cleared, the history starts from empty: two more failures do not disable.
  supervisor->clear_session_disable();
  EXPECT_EQ(supervisor->snapshot().phase, SupervisorPhase::Idle);
  // The last of these requests finds two failures, from 596 and 597 s, so it is let through as
  // well; anything left over from before the clearing would have tipped it.
  for (auto t : {596s, 597s, 598s})
    EXPECT_EQ((clock.set(t), ready(*supervisor, failing)).error().reason, LocalRuntimeFailure::ModelMissing);
}

// The same three failures as in the test above, but the next request comes six seconds later.
TEST_F(StandinFixture, TheOldestFailureAgesOutAfterTenMinutes) {
  ManualClock clock;
  SupervisorOptions options = standin_options();
  options.clock = clock.fn();
  auto supervisor = SidecarSupervisor::create(state, std::nullopt, options);
  const LaunchPlan failing = plan_for(standin_in_mode(dir.path, "serve"), dir.path / "absent.gguf");
  for (auto t : {0s, 100s, 590s}) (void)(clock.set(t), ready(*supervisor, failing));
  // The failure at 0 s is now 601 s old and drops out. Those from 100 and 590 s remain, one short
  // of the limit.
  clock.set(601s);
  const auto r = ready(*supervisor, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, LocalRuntimeFailure::ModelMissing);  // the start went ahead
}

// Asks three times with the same plan: the second request shares the first server, the third comes
// after a shutdown and gets a new one.
TEST_F(StandinFixture, AServingStandinIsReusedAndItsEndpointNamesIt) {
  const fs::path exe = standin_in_mode(dir.path, "serve");
  auto supervisor = SidecarSupervisor::create(state, std::nullopt, standin_options());
  const auto first = ready(*supervisor, plan_for(exe, model));
  ASSERT_TRUE(first) << first.error().detail;
  const auto second = ready(*supervisor, plan_for(exe, model));
  ASSERT_TRUE(second);
  EXPECT_EQ(first->pid, second->pid);
  EXPECT_EQ(first->base_url, fmt::format("http://127.0.0.1:{}/v1", first->port));
  EXPECT_EQ(first->api_key.text().size(), 26u);
  // The key belongs to the server, so a reused server keeps it.
  EXPECT_EQ(first->api_key, second->api_key);
  EXPECT_EQ(supervisor->serving_pid(), first->pid);
  EXPECT_EQ(read_registry(state).size(), 1u);
  supervisor->shutdown();
  EXPECT_EQ(live_children_running(kStandin), 0u);
  EXPECT_TRUE(read_registry(state).empty());
  // The plan stays: the next request starts the same server again.
  const auto again = ready(*supervisor, plan_for(exe, model));
  ASSERT_TRUE(again);
  // A new process and a new key show that this was a real start, not the old endpoint handed out
  // again.
  EXPECT_NE(again->pid, first->pid);
  EXPECT_NE(again->api_key, first->api_key);
}

// One idle check: the configured timeout, how long the server has been unused, and whether a lease
// is still out.
struct IdleCase {
  const char* name;
  std::optional<std::chrono::nanoseconds> timeout;
  std::chrono::nanoseconds idle;
  bool hold_lease;
  bool unloads;
};

// Covers both sides of the limit: exactly five minutes unloads, one nanosecond less does not. The
// last two cases wait 1000 hours, so only the absent timeout or the lease can be what keeps the
// server.
TEST_F(StandinFixture, IdleUnloadFollowsTheTimeoutAndNeverPassesAHeldLease) {
  const fs::path exe = standin_in_mode(dir.path, "serve");
  const IdleCase cases[] = {
      {"idle equal to the timeout", 5min, 5min, false, true},
      {"one nanosecond short", 5min, 5min - 1ns, false, false},
      {"no timeout", std::nullopt, 1000h, false, false},
      {"a held lease", 5min, 1000h, true, false},
  };
  for (const IdleCase& c : cases) {
    ManualClock clock;
    SupervisorOptions options = standin_options();
    options.clock = clock.fn();
    auto supervisor = SidecarSupervisor::create(state, c.timeout, options);
    auto endpoint = ready(*supervisor, plan_for(exe, model));
    ASSERT_TRUE(endpoint) << c.name;
    // Released while the clock still stands at the time of the request, so the idle time is
    // exactly the case's value.
    if (!c.hold_lease) endpoint->lease.reset();
    // Only the time passed in is later; the supervisor's own clock does not move.
    EXPECT_EQ(supervisor->maybe_idle_unload_at(clock.at(c.idle)), c.unloads) << c.name;
    EXPECT_EQ(supervisor->serving_pid().has_value(), !c.unloads) << c.name;
    // Overwriting the result drops the lease the last case still holds. The supervisor then leaves
    // scope and stops a server that was not unloaded, which the count after the loop relies on.
    endpoint = Err(LocalRuntimeError{});
  }
  EXPECT_EQ(live_children_running(kStandin), 0u);
}

// A request may run longer than the timeout; the server must then get a full idle period after it.
TEST_F(StandinFixture, IdleTimeCountsFromTheLastLeaseRelease) {
  ManualClock clock;
  SupervisorOptions options = standin_options();
  options.clock = clock.fn();
  auto supervisor = SidecarSupervisor::create(state, 5min, options);
  auto endpoint = ready(*supervisor, plan_for(standin_in_mode(dir.path, "serve"), model));
  ASSERT_TRUE(endpoint);
  clock.set(60min);  // a notes request that outlasts the timeout
  endpoint->lease.reset();
  // 64 min is four minutes after the release and too early, though 64 minutes after the request
  // itself. At 65 min the five are complete.
  EXPECT_FALSE(supervisor->maybe_idle_unload_at(clock.at(64min)));
  EXPECT_TRUE(supervisor->maybe_idle_unload_at(clock.at(65min)));
}

// The model's path may reach the supervisor spelled differently from the one in the plan and must
// still match.
TEST_F(StandinFixture, ShutdownIfServingComparesPathsComponentByComponent) {
  const fs::path exe = standin_in_mode(dir.path, "serve");
  auto supervisor = SidecarSupervisor::create(state, std::nullopt, standin_options());
  ASSERT_TRUE(ready(*supervisor, plan_for(exe, model)));
  // Another model's file is no reason to stop; the server keeps running.
  EXPECT_FALSE(supervisor->shutdown_if_serving(dir.path / "other.gguf"));
  EXPECT_TRUE(supervisor->serving_pid());
  // Spells the same file with a "." and a doubled slash, both of which same_path skips.
  EXPECT_TRUE(supervisor->shutdown_if_serving(fs::path(dir.path.string() + "/./" + "/m.gguf")));
  EXPECT_FALSE(supervisor->serving_pid());
  EXPECT_EQ(live_children_running(kStandin), 0u);
}

TEST(SamePath, RedundantComponentsDoNotMatter) {
  EXPECT_TRUE(same_path("/a/./b//m.gguf", "/a/b/m.gguf"));
  // A trailing slash adds an empty component, which is dropped.
  EXPECT_TRUE(same_path("/a/b/", "/a/b"));
  EXPECT_FALSE(same_path("/a/b/m.gguf", "/a/c/m.gguf"));
  // The same names, but one path is relative and the other absolute, so they differ.
  EXPECT_FALSE(same_path("a/b", "/a/b"));
  EXPECT_FALSE(same_path("/a/../b", "/b"));  // ".." is a component of its own
}

// Makes two keys in quick succession, quite possibly within one millisecond, where their time
// parts are equal and only the random parts can tell them apart.
TEST(FreshStartKey, IsAUlidWhoseRandomPartIsNotTheLastOnePlusOne) {
  const auto a = Ulid::parse(fresh_start_key());
  const auto b = Ulid::parse(fresh_start_key());
  ASSERT_TRUE(a && b);
  // A monotonic ULID generator adds one to the random part within the same millisecond, so one id
  // would give away the next; the keys must not follow that pattern.
  EXPECT_NE(a->random_lo() + 1, b->random_lo());
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace dravo::llm
