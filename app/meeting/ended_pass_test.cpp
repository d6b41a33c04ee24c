/*
 * Checks the planner's answer for the local route's gates and for an unavailable route. Each
 * environment is built from plain lambdas, and planned() reduces the answer to one string, so a
 * row states its whole expectation. The local client here fails every time, so a case that clears
 * all the gates shows up as that client's planning failure.
 */
#include "app/meeting/ended_pass.h"

#include <gtest/gtest.h>

#include "app/meeting/ended.h"

namespace dravo::app::meeting {
namespace {

namespace dm = dravo::meeting;
namespace notes = dravo::meeting::notes;

// 512 MiB in bytes, the unit in which the planner counts free memory.
constexpr uint64_t kUnit = uint64_t{512} << 20;

// The factory's answer: the refusal code, or the failed pass's reason and backend, or "pass".
std::string planned(const NotesFactoryEnv& env) {
  dm::MeetingRecord row;
  row.id = "m";
  auto p = plan_notes_pass(env, row);
  if (auto* code = std::get_if<uint8_t>(&p)) return "refused " + std::to_string(*code);
  auto& pass = std::get<std::unique_ptr<notes::NotesPassRun>>(p);
  // A failed pass gives up its reason when run, so running it over empty input is enough to read
  // it.
  auto ran = pass->run_over({}, {}, nullptr);
  if (!ran && dynamic_cast<FailedNotesPass*>(pass.get()))
    return std::string(ran.error().code()) + " kind " + std::to_string(pass->backend());
  return "pass";
}

TEST(PlanNotesPass, LocalRouteGates) {
  struct Case {
    const char* name;
    std::optional<uint64_t> ram_gb;
    std::optional<uint64_t> available;
    bool model_ready;
    bool dictation;
    std::optional<uint8_t> plan_failure;
    std::string want;
  };
  const Case cases[] = {
      {"7 GB machine", 7, 64 * kUnit, true, true, std::nullopt, "refused 1"},
      {"8 GB machine, model missing", 8, 64 * kUnit, false, true, std::nullopt, "refused 0"},
      {"exactly 9 x 512 MiB available", 8, 9 * kUnit, true, true, 3, "ready_timeout kind 0"},
      {"one byte less", 8, 9 * kUnit - 1, true, true, std::nullopt, "refused 1"},
      {"unknown memory", std::nullopt, std::nullopt, true, true, 12, "download_failed kind 0"},
      {"no dictation state", 16, std::nullopt, true, false, std::nullopt, "disabled_for_session kind 0"},
  };
  for (const auto& c : cases) {
    NotesFactoryEnv env;
    env.machine_ram_gb = [&] { return c.ram_gb; };
    env.available_bytes = [&] { return c.available; };
    env.local_model_ready = [&] { return c.model_ready; };
    env.dictation_available = c.dictation;
    // A row without a planning failure should stop before this point. If a gate let it through,
    // code 0 would come back as runtime_missing and the row would fail.
    env.local_client = [&]() -> Result<std::unique_ptr<notes::MeetingLlm>, uint8_t> {
      return Err(c.plan_failure.value_or(0));
    };
    EXPECT_EQ(planned(env), c.want) << c.name;
  }
}

TEST(PlanNotesPass, UnavailableRoutesReportWhy) {
  NotesFactoryEnv env;
  // No machine or model hook is set, so these answers also show that the route is settled before
  // the local checks.
  env.route = [] { return LiveNotesRoute{NotesUnavailable{true}}; };
  EXPECT_EQ(planned(env), "hosted_key_missing kind 1");
  env.route = [] { return LiveNotesRoute{NotesUnavailable{false}}; };
  EXPECT_EQ(planned(env), "own_server_context_unknown kind 2");
}

}  // namespace
}  // namespace dravo::app::meeting
