/*
 * Runs the included-model runner against a fake application and a loopback hub, and checks what it
 * publishes, downloads, removes and signals. Recognition models go through the real download and
 * cache code with the hub serving their files, while local models exist only as ids in FakeEnv.
 * Many tests call Runner::pass directly on the test thread and move the fake clock between passes,
 * so delays and time estimates are exact. The two stop tests instead start the background runner,
 * and there hooks and promises hold both threads at known points. State carries over between
 * passes, so step order matters.
 */
#include "asr/included_downloads.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "asr/models.h"
#include "core/asr/hub/loopback_hub_test_util.h"
#include "core/base/log_capture.h"

namespace dravo::asr::included {
namespace {

using namespace std::chrono_literals;
using model_roles::CleanupSize;

LocalModel local(std::string id, uint64_t size = 1000) {
  return LocalModel{std::move(id), "repo/x", "model.gguf", size, "", true};
}

// The application as the runner sees it: settings, profile, local models on a
// fake disk, a fake clock and everything the runner sends out, recorded.
class FakeEnv : public Env {
 public:
  FakeEnv() {
    profile_.memory_gb = 16;
    profile_.small = local("orvil-0-8b-q4-k-m");
    profile_.notes = local("notes-model", 2000);
    profile_.notes_available = true;
  }

  std::optional<Settings> settings() override { return settings_; }
  LocalModelProfile profile() override { return profile_; }
  std::vector<LocalModel> catalogue() override { return catalogue_; }
  // Runs the real promotion on settings_, so a test can read the switched model back.
  // promote_error returns before settings_ is touched, and missing settings count as nothing
  // switched.
  Result<bool, std::string> promote(std::string_view id, const LocalModelProfile& p) override {
    if (promote_error) return Err(*promote_error);
    return settings_ && model_roles::promote_dictation(settings_->roles, id, p);
  }
  void settings_changed() override { ++settings_events; }
  // A false result leaves the runner's once-only signals unmarked, so a later pass tries them
  // again.
  bool record_usage_signal(std::array<uint8_t, 4> s) override {
    if (!signals_recorded) return false;
    std::lock_guard lock(mu_);
    signals.push_back(s);
    return true;
  }
  std::optional<uint64_t> free_disk_bytes() override { return free_bytes; }
  bool local_present(const LocalModel& m) override {
    std::lock_guard lock(mu_);
    return on_disk.count(m.id) > 0;
  }
  // The attempt is noted before the failure check, so failed tries count in downloads too. mu_ is
  // released before the hooks and progress run: progress leads to emit_rows, which takes the same
  // non-recursive mutex, and on_download may block for as long as a test likes.
  Status<LocalFailure> download_local(const LocalModel& m, const ProgressFn& progress) override {
    {
      std::lock_guard lock(mu_);
      downloads.push_back(m.id);
    }
    if (on_download) on_download(m);
    if (auto f = failing.find(m.id); f != failing.end()) return Err(LocalFailure{"download_failed", f->second});
    if (script) {
      script(progress);
    } else {
      progress(0, true, m.size_bytes);
      progress(m.size_bytes, true, m.size_bytes);
    }
    std::lock_guard lock(mu_);
    on_disk.insert(m.id);
    return {};
  }
  Status<std::string> uninstall_local(const LocalModel& m) override {
    uninstalled.push_back(m.id);
    if (uninstall_error) return Err(*uninstall_error);
    on_disk.erase(m.id);
    return {};
  }
  bool network_online() override {
    ++probes;
    return online;
  }
  void emit_rows(const std::string& json) override {
    {
      std::lock_guard lock(mu_);
      emitted.push_back(json);
    }
    if (on_emit) on_emit(json);
  }
  SteadyTime now() override { return clock; }

  std::vector<std::string> emitted_copy() {
    std::lock_guard lock(mu_);
    return emitted;
  }

  std::optional<Settings> settings_ = Settings{};
  LocalModelProfile profile_;
  std::vector<LocalModel> catalogue_;
  std::optional<std::string> promote_error, uninstall_error;
  int settings_events = 0, probes = 0;
  bool signals_recorded = true, online = true;
  std::vector<std::array<uint8_t, 4>> signals;
  std::optional<uint64_t> free_bytes;
  std::set<std::string> on_disk;
  std::map<std::string, std::string> failing;
  std::function<void(const LocalModel&)> on_download;
  std::function<void(const std::string&)> on_emit;
  std::function<void(const ProgressFn&)> script;
  std::vector<std::string> downloads, uninstalled, emitted;
  // Time stands still unless a test moves it, which is why the remaining time stays null in tests
  // that leave the clock alone.
  SteadyTime clock{};

 private:
  std::mutex mu_;
};

const AsrModelSpec& instant() { return *find_model(kInstantModelId); }

class IncludedDownloadsTest : public ::testing::Test {
 protected:
  // The instant model's files on the loopback hub, `size` bytes each.
  void serve_instant(size_t size = 20000) {
    // Each file is filled with its own letter. The few bytes served have no bearing on the row's
    // size or the disk check, which both take download_bytes from the model table.
    char seed = 'a';
    for (const auto& f : instant().source.files) hub.put(*instant().source.repo, f, {std::string(size, seed++), true});
  }
  // Instant model present; clean-up and notes present too unless asked otherwise.
  void all_present() {
    serve_instant(10);
    // The runner asks is_cached about this model, not on_disk, so it has to be downloaded for real
    // before a test can treat it as present.
    ASSERT_TRUE(download_asr_model_blocking(instant(), nullptr));
    env.on_disk = {"orvil-0-8b-q4-k-m", "notes-model"};
  }
  // Works because the plan lists the roles in enum order, dictation first and meeting notes last.
  // at() throws when there are fewer rows, as after a pass without settings.
  const IncludedRow& row(ModelRole role) { return runner.rows().at(static_cast<size_t>(role)); }

  testing::LoopbackHub hub;
  testing::HubEnvironment hub_env{hub};
  FakeEnv env;
  IncludedDownloads state;
  // Holds on to state and env, so it is declared after them and destroyed first. Tests change env
  // between passes and the runner sees the change.
  Runner runner{state, env};
};

TEST(IncludedDownloadsJson, WritesEveryStateWithItsKeys) {
  struct Case {
    FetchState fetch;
    std::string json;
  };
  for (const Case& c : {
           Case{FetchState::waiting(), R"({"state":"waiting"})"},
           Case{FetchState::fetching(std::nullopt, std::nullopt),
                R"({"state":"fetching","percent":null,"remainingS":null})"},
           Case{FetchState::fetching(42, 7), R"({"state":"fetching","percent":42,"remainingS":7})"},
           Case{FetchState::ready(), R"({"state":"ready"})"},
           Case{FetchState::failed("x \"y\""), R"({"state":"failed","error":"x \"y\""})"},
           Case{FetchState::needs_space(189'069'124, 500'000'000),
                R"({"state":"needsSpace","neededBytes":189069124,"freeBytes":500000000})"},
           Case{FetchState::unavailable(model_roles::Unavailable::NotEnoughMemory),
                R"({"state":"unavailable","reason":"not_enough_memory"})"},
       }) {
    IncludedRow r{1, "m", "Small", c.fetch, true, ModelRole::MeetingSpeech, ModelRole::Dictation};
    EXPECT_EQ(rows_json(std::vector{r}),
              R"([{"role":"meeting_speech","modelId":"m","label":"Small","bytes":1,"fetch":)" + c.json +
                  R"(,"replacing":true,"mirrors":"dictation"}])");
  }
  IncludedRow empty{
      std::nullopt, std::nullopt, std::nullopt, FetchState::waiting(), false, ModelRole::MeetingNotes, {}};
  EXPECT_EQ(
      rows_json(std::vector{empty}),
      R"([{"role":"meeting_notes","modelId":null,"label":null,"bytes":null,"fetch":{"state":"waiting"},"replacing":false,"mirrors":null}])");
  EXPECT_EQ(rows_json({}), "[]");
}

TEST_F(IncludedDownloadsTest, FirstStartFetchesEveryModelOnceAndSwitchesDictation) {
  serve_instant();
  log::ScopedCapture capture;
  runner.pass(Trigger::FirstStart);

  const std::string first = env.emitted.at(0);
  EXPECT_EQ(
      first,
      R"([{"role":"dictation","modelId":"nemotron-speech-streaming-en-0.6b","label":"Instant","bytes":891769206,"fetch":{"state":"waiting"},"replacing":false,"mirrors":null},)"
      R"({"role":"meeting_speech","modelId":"nemotron-speech-streaming-en-0.6b","label":"Instant","bytes":891769206,"fetch":{"state":"waiting"},"replacing":false,"mirrors":"dictation"},)"
      R"({"role":"cleanup","modelId":"orvil-0-8b-q4-k-m","label":"Tiny","bytes":1000,"fetch":{"state":"waiting"},"replacing":false,"mirrors":null},)"
      R"({"role":"meeting_notes","modelId":"notes-model","label":"Meeting notes","bytes":2000,"fetch":{"state":"waiting"},"replacing":false,"mirrors":null}])");
  EXPECT_EQ(hub.gets(), instant().source.files.size());  // one model, fetched once for two roles
  EXPECT_TRUE(is_cached(kInstantModelId));
  for (const auto& r : runner.rows()) EXPECT_EQ(r.fetch, FetchState::ready());
  EXPECT_EQ(state.snapshot(), runner.rows());
  EXPECT_EQ(env.downloads, (std::vector<std::string>{"orvil-0-8b-q4-k-m", "notes-model"}));

  // The speech rows' percents: null first, then 0 to 100 once per file.
  std::vector<std::string> speech;
  // The first fetch object in the text belongs to the dictation row, and it ends at the next
  // closing brace because it contains no nested object. Repeats are folded, since publications for
  // the other models leave this row as it was.
  for (const auto& json : env.emitted) {
    auto at = json.find(R"("fetch":)");
    std::string fetch = json.substr(at, json.find('}', at) - at + 1);
    if (speech.empty() || speech.back() != fetch) speech.push_back(fetch);
  }
  ASSERT_GE(speech.size(), 4u);
  EXPECT_EQ(speech[1], R"("fetch":{"state":"fetching","percent":null,"remainingS":null})");
  // Totals arrive per file, so the percent drops back to 0 with each file and reaches 100 at its
  // end. remainingS stays null as the fake clock shows zero elapsed seconds.
  size_t restarts = std::count(speech.begin(), speech.end(),
                               std::string(R"("fetch":{"state":"fetching","percent":0,"remainingS":null})"));
  size_t completions = std::count(speech.begin(), speech.end(),
                                  std::string(R"("fetch":{"state":"fetching","percent":100,"remainingS":null})"));
  EXPECT_EQ(restarts, instant().source.files.size());
  EXPECT_EQ(completions, instant().source.files.size());

  // The third byte is the outcome and the fourth the tier. Outcome 0 is a fetch without earlier
  // failure, and tier 0 appears once although two speech roles share the model.
  EXPECT_EQ(env.signals, (std::vector<std::array<uint8_t, 4>>{{3, 3, 0, 0}, {3, 3, 0, 1}, {3, 3, 0, 2}}));
  EXPECT_EQ(env.settings_->roles.asr_model, std::string(kInstantModelId));
  // The runner asks for promotion again after each later fetch, because its plan still holds the
  // model in use from the start of the pass. Those calls change nothing and must not raise another
  // event.
  EXPECT_EQ(env.settings_events, 1);
  EXPECT_TRUE(capture->contains_message("dictation model switched"));
  EXPECT_FALSE(runner.has_pending());
}

TEST_F(IncludedDownloadsTest, ReplacingClearsOnceTheDictationSettingSwitches) {
  all_present();
  env.settings_->roles.asr_model = std::string(kStandardModelId);
  // A failed save must leave both the setting and the replacing flag alone. The next pass tries
  // again without any failure delay, because promotion is not tracked by the backoff.
  env.promote_error = "could not write config: disk full";
  log::ScopedCapture capture;
  runner.pass(Trigger::FirstStart);
  EXPECT_TRUE(row(ModelRole::Dictation).replacing);
  EXPECT_TRUE(capture->contains_message("the dictation model could not be switched"));
  EXPECT_EQ(env.settings_->roles.asr_model, std::string(kStandardModelId));

  env.promote_error.reset();
  runner.pass(Trigger::Requested);
  EXPECT_FALSE(row(ModelRole::Dictation).replacing);
  EXPECT_EQ(env.settings_->roles.asr_model, std::string(kInstantModelId));
  EXPECT_EQ(env.settings_events, 1);
  EXPECT_TRUE(env.downloads.empty());
}

TEST_F(IncludedDownloadsTest, ChecksDiskSpaceWithoutMargin) {
  env.on_disk = {"orvil-0-8b-q4-k-m", "notes-model"};
  env.free_bytes = 500'000'000;
  runner.pass(Trigger::FirstStart);
  // 891,769,206 bytes needed less 500,000,000 free leaves 391,769,206 short; the two speech rows
  // share the model id and so change together.
  EXPECT_EQ(row(ModelRole::Dictation).fetch, FetchState::needs_space(391'769'206, 500'000'000));
  EXPECT_EQ(row(ModelRole::MeetingSpeech).fetch, row(ModelRole::Dictation).fetch);
  EXPECT_EQ(hub.gets(), 0u);
  EXPECT_TRUE(runner.has_pending());
  runner.pass(Trigger::Timer);  // still short: shown from the pass's first publication, signalled once
  // Index 0 is the first pass's waiting list and 1 its shortage. Index 2 is the second pass's
  // opening list, rebuilt from the remembered free space, and the last comes from the repeated
  // disk check.
  EXPECT_EQ(env.emitted.back(), env.emitted.at(1));
  EXPECT_EQ(env.emitted.at(2), env.emitted.at(1));
  EXPECT_EQ(env.signals, (std::vector<std::array<uint8_t, 4>>{{3, 3, 4, 0}}));

  serve_instant(10);
  // The check refuses only when free space is below the size, so equality passes. A shortage has
  // no retry delay, so the next timer pass looks at the disk again without the clock moving.
  env.free_bytes = instant().download_bytes;  // exactly enough
  runner.pass(Trigger::Timer);
  EXPECT_EQ(row(ModelRole::Dictation).fetch, FetchState::ready());
  EXPECT_FALSE(runner.has_pending());
}

TEST_F(IncludedDownloadsTest, RetriesFailuresAfterGrowingDelays) {
  all_present();
  env.on_disk.erase("orvil-0-8b-q4-k-m");
  env.failing["orvil-0-8b-q4-k-m"] = "could not download model.gguf: boom";
  log::ScopedCapture capture;
  runner.pass(Trigger::FirstStart);
  const FetchState failed = FetchState::failed("download_failed: could not download model.gguf: boom");
  EXPECT_EQ(row(ModelRole::Cleanup).fetch, failed);
  EXPECT_TRUE(capture->contains_message("included model download failed"));
  EXPECT_EQ(env.signals, (std::vector<std::array<uint8_t, 4>>{{3, 3, 2, 1}}));

  // The failures before each round number 1, 2, 3 and 4. Starting at 0 s, the retries fall at 60,
  // 360, 1260 and 2160 s: one second earlier nothing is tried, and at the exact moment the
  // download runs and fails again.
  for (auto delay : {60s, 300s, 900s, 900s}) {
    size_t before = env.downloads.size();
    env.clock += delay - 1s;
    runner.pass(Trigger::Timer);
    EXPECT_EQ(env.downloads.size(), before) << delay.count();
    EXPECT_EQ(row(ModelRole::Cleanup).fetch, failed);
    env.clock += 1s;
    runner.pass(Trigger::Timer);
    EXPECT_EQ(env.downloads.size(), before + 1) << delay.count();
  }
  EXPECT_EQ(env.signals.size(), 1u);

  env.failing.clear();
  runner.pass(Trigger::Requested);  // a start request retries at once
  EXPECT_EQ(row(ModelRole::Cleanup).fetch, FetchState::ready());
  EXPECT_EQ(env.signals, (std::vector<std::array<uint8_t, 4>>{{3, 3, 2, 1}, {3, 3, 1, 1}}));
}

TEST_F(IncludedDownloadsTest, RetriesAllWhenTheNetworkComesBack) {
  all_present();
  env.on_disk.clear();
  env.failing = {{"orvil-0-8b-q4-k-m", "a"}, {"notes-model", "b"}};
  runner.pass(Trigger::FirstStart);
  EXPECT_EQ(env.probes, 0);
  env.failing.clear();
  env.online = false;
  env.clock += 10s;
  runner.pass(Trigger::Timer);
  EXPECT_EQ(env.probes, 1);
  EXPECT_EQ(env.downloads.size(), 2u);
  env.online = true;
  // Only 10 s of the 60 s delay have passed, so these retries come from the step from offline to
  // online, which lifts the delay for both models.
  runner.pass(Trigger::Timer);
  EXPECT_EQ(env.downloads.size(), 4u);
  EXPECT_EQ(row(ModelRole::MeetingNotes).fetch, FetchState::ready());
  runner.pass(Trigger::Timer);  // nothing failed: no probe
  EXPECT_EQ(env.probes, 2);
}

TEST_F(IncludedDownloadsTest, ReportsProgressOncePerPercentWithTimeLeft) {
  all_present();
  env.on_disk.erase("notes-model");
  struct Step {
    std::chrono::milliseconds at;
    uint64_t so_far;
    bool known;
    uint64_t total;
    std::optional<uint8_t> percent;  // of the row afterwards
    std::optional<uint32_t> remaining_s;
    bool published;
  };
  // Whole percents decide what is published: 10 of 2000 is still 0, 1010 of 2000 still 50. At 2 s
  // a time left could be worked out, yet the row keeps none because the percent has not moved. At
  // the end 5 s x 0 / 2000 gives 0, which differs from no estimate.
  const std::vector<Step> steps = {
      {0ms, 0, false, 0, {}, {}, false},        // still unknown: nothing new
      {100ms, 0, true, 2000, 0, {}, true},      // known total switches to the percent
      {500ms, 10, true, 2000, 0, {}, false},    // same percent
      {900ms, 1000, true, 2000, 50, {}, true},  // within the first second: no time left
      {2s, 1010, true, 2000, 50, {}, false},   {3s, 1500, true, 2000, 75, 1, true},  // 3 s x 500 / 1500
      {4s, 1600, false, 0, {}, {}, true},                                            // total unknown again
      {5s, 2000, true, 2000, 100, 0, true},
  };
  const SteadyTime start = env.clock;
  // The script runs inside the download on the test thread, so each progress call has finished
  // publishing by the time its effect is checked.
  env.script = [&](const ProgressFn& progress) {
    for (const auto& s : steps) {
      SCOPED_TRACE(s.at.count());
      size_t before = env.emitted.size();
      env.clock = start + s.at;
      progress(s.so_far, s.known, s.total);
      EXPECT_EQ(env.emitted.size() - before, s.published ? 1u : 0u);
      EXPECT_EQ(row(ModelRole::MeetingNotes).fetch, FetchState::fetching(s.percent, s.remaining_s));
    }
  };
  runner.pass(Trigger::FirstStart);
  EXPECT_EQ(row(ModelRole::MeetingNotes).fetch, FetchState::ready());
}

TEST_F(IncludedDownloadsTest, RemovesFormerModelsOnTheLaunchPassOnly) {
  all_present();
  env.catalogue_ = {local("orvil-2b-q4-k-m"), local("qwen3-5-4b-q4-k-m")};
  env.on_disk.insert({"orvil-2b-q4-k-m", "qwen3-5-4b-q4-k-m"});
  env.uninstall_error = "could not resolve the installed snapshot";
  log::ScopedCapture capture;
  runner.pass(Trigger::FirstStart);
  EXPECT_EQ(env.uninstalled, (std::vector<std::string>{"orvil-2b-q4-k-m", "qwen3-5-4b-q4-k-m"}));
  EXPECT_TRUE(capture->contains_message("former model removal failed; retried at the next launch"));
  runner.pass(Trigger::Requested);
  EXPECT_EQ(env.uninstalled.size(), 2u);

  env.uninstall_error.reset();
  env.profile_.small = local("orvil-2b-q4-k-m");  // wanted again: kept
  // A second Runner on the same state stands for the next launch; former models are looked at only
  // for Trigger::FirstStart.
  Runner relaunched(state, env);
  relaunched.pass(Trigger::FirstStart);
  EXPECT_EQ(env.uninstalled.back(), "qwen3-5-4b-q4-k-m");
  EXPECT_TRUE(env.on_disk.count("orvil-2b-q4-k-m"));
  EXPECT_FALSE(env.on_disk.count("qwen3-5-4b-q4-k-m"));
  EXPECT_TRUE(capture->contains_message("former model removed"));
}

TEST_F(IncludedDownloadsTest, RowsWithoutAModelAndWithoutSettings) {
  all_present();
  env.profile_.memory_gb = 4;
  env.settings_->setup_in_progress = true;
  env.signals_recorded = false;
  runner.pass(Trigger::FirstStart);
  EXPECT_EQ(row(ModelRole::MeetingNotes),
            (IncludedRow{{},
                         {},
                         {},
                         FetchState::unavailable(model_roles::Unavailable::NotEnoughMemory),
                         false,
                         ModelRole::MeetingNotes,
                         {}}));
  env.signals_recorded = true;  // an unrecorded once-only signal is tried again, then never repeated
  runner.pass(Trigger::Requested);
  runner.pass(Trigger::Requested);
  // The first pass is turned down, the second records outcome 3 for tier 2, and the third is held
  // back by the runner's memory.
  EXPECT_EQ(env.signals, (std::vector<std::array<uint8_t, 4>>{{3, 3, 3, 2}}));

  env.settings_.reset();
  runner.pass(Trigger::Requested);
  EXPECT_EQ(env.emitted.back(), "[]");
  EXPECT_TRUE(env.downloads.empty());
}

TEST(IncludedDownloadsPlan, RefusesOnlyPlannedModels) {
  FakeEnv env;
  Settings s;
  s.roles.local_cleanup_size = CleanupSize::Small;
  EXPECT_EQ(refuse_download(s, env.profile_, "orvil-0-8b-q4-k-m"), std::string(kRefusedDownload));
  EXPECT_EQ(refuse_download(s, env.profile_, "gemma-4-e4b-it-qat-ud-q4-k-xl"), std::nullopt);
  auto plan = model_roles::plan(s.roles, env.profile_);
  EXPECT_EQ(tiers_wanting(plan, kInstantModelId), (std::vector<uint8_t>{0}));
  EXPECT_EQ(tiers_wanting(plan, "notes-model"), (std::vector<uint8_t>{2}));
}

TEST_F(IncludedDownloadsTest, StopWaitsForTheDownloadAndNothingStartsAfterIt) {
  all_present();
  env.on_disk.clear();
  // The fixture owns env; the empty deleter lets the background runner share it without freeing
  // it.
  auto shared_env = std::shared_ptr<FakeEnv>(&env, [](FakeEnv*) {});
  auto shared_state = std::make_shared<IncludedDownloads>();
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  // Blocks just the first download: a second set_value on the promise would throw. The flag sits
  // behind a shared_ptr because std::function needs a copyable callable and std::atomic cannot be
  // copied.
  env.on_download = [&, once = std::make_shared<std::atomic<bool>>(false)](const LocalModel&) {
    if (once->exchange(true)) return;
    entered.set_value();
    released.wait();
  };
  start_included_downloads(shared_state, shared_env);
  start_included_downloads(shared_state, shared_env);  // wakes the runner; no second one
  entered.get_future().wait();

  // stop() blocks until the runner has ended, which needs the release below, so it has to run on
  // another thread.
  auto stopping = std::async(std::launch::async, [&] { shared_state->stop(); });
  EXPECT_EQ(stopping.wait_for(100ms), std::future_status::timeout);  // the download is in flight
  release.set_value();
  stopping.get();

  // The local download that was running is allowed to finish and ends up ready. The runner then
  // sees the stop before it starts the notes model, whose row is marked as stopped early.
  EXPECT_EQ(env.downloads, (std::vector<std::string>{"orvil-0-8b-q4-k-m"}));
  auto rows = shared_state->snapshot();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2].fetch, FetchState::ready());
  EXPECT_EQ(rows[3].fetch, FetchState::failed(std::string(kStoppedEarly)));
  EXPECT_EQ(env.emitted_copy().back(), rows_json(rows));

  start_included_downloads(shared_state, shared_env);  // no runner again in this run
  shared_state->stop();
  EXPECT_EQ(env.downloads.size(), 1u);
}

// The hub stops sending halfway through the first file; stop cancels the transfer
// (a stall would otherwise hold the runner for the client's 30 s stall limit).
TEST_F(IncludedDownloadsTest, StopCancelsAStalledRecognitionDownload) {
  serve_instant();
  hub.set_mode(*instant().source.repo, instant().source.files.front(), testing::LoopbackHub::Mode::Stall);
  env.on_disk = {"orvil-0-8b-q4-k-m", "notes-model"};
  auto shared_env = std::shared_ptr<FakeEnv>(&env, [](FakeEnv*) {});
  auto shared_state = std::make_shared<IncludedDownloads>();
  std::promise<void> halfway;
  // Tells the test once that half of the first file has arrived, because the promise can be set a
  // single time. mutable lets the lambda keep told between calls.
  env.on_emit = [&, told = false](const std::string& json) mutable {
    if (!told && json.find(R"("state":"fetching","percent":50,)") != std::string::npos) {
      told = true;
      halfway.set_value();
    }
  };
  log::ScopedCapture capture;
  start_included_downloads(shared_state, shared_env);
  halfway.get_future().wait();
  shared_state->stop();

  auto rows = shared_state->snapshot();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].fetch, FetchState::failed(std::string(kStoppedEarly)));
  EXPECT_EQ(rows[1].fetch, FetchState::failed(std::string(kStoppedEarly)));
  // A cancelled transfer also comes back as an error; the runner must file it as a stop, with no
  // failure line.
  bool cancelled = false;
  for (const auto& e : capture->events()) {
    if (e.message == "included model download stopped") {
      cancelled = e.field("error").find(hub::kCancelled) != std::string::npos;
    }
  }
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(capture->contains_message("included model download failed"));
  EXPECT_FALSE(is_cached(kInstantModelId));
}

TEST(IncludedDownloadsState, WakeTurnsFailedRowsIntoWaiting) {
  IncludedDownloads state;
  EXPECT_FALSE(state.wait(1ms));
  // With no failed row to change, wake has no rows to hand back.
  EXPECT_EQ(state.wake(), std::nullopt);
  IncludedRow failed{1, "m", "Small", FetchState::failed("x"), false, ModelRole::Cleanup, {}};
  state.replace_rows({failed});
  auto rows = state.wake();
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->at(0).fetch, FetchState::waiting());
  EXPECT_TRUE(state.wait(std::nullopt));  // woken stays set until a wait takes it
  EXPECT_FALSE(state.wait(1ms));
}

}  // namespace
}  // namespace dravo::asr::included
