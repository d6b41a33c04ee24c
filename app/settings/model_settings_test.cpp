// The model settings over a real settings file and an in-memory local model cache.
#include "app/settings/model_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/state/test_app_state.h"
#include "asr/registry.h"
#include "core/base/log_capture.h"
#include "core/config/test_files.h"

namespace dravo::app::settings {
namespace {

namespace roles = asr::model_roles;

// An engine that only has to exist.
class LoadedEngine : public asr::AsrEngine {
 public:
  explicit LoadedEngine(std::string id) : id_(std::move(id)) {}
  std::string_view name() const override { return "loaded"; }
  std::string model_id() const override { return id_; }
  asr::BackendReport backend_report() const override { return asr::BackendReport::cpu(); }
  std::optional<uint32_t> model_size_mib() const override { return std::nullopt; }
  uint8_t engine_class() const override { return 0; }
  // Returns an empty transcript for any samples. The test that loads this engine looks only at the
  // state shown in its row.
  Result<asr::Transcript, asr::AsrError> transcribe(std::span<const float>) override { return asr::Transcript{}; }

 private:
  std::string id_;
};
using config::testing::read_all;
using config::testing::ScopedTestDir;

// These two ids must equal the small and large clean-up ids of the machine profiles, since the row
// and size tests compare them with what the profiles offer.
constexpr std::string_view kSmall = "orvil-2b-q4-k-m";
constexpr std::string_view kLarge = "gemma-4-e4b-it-qat-ud-q4-k-xl";

// The catalogue knows every local model of the profiles; `cached` ones are on disk.
class FakeFiles final : public LocalModelFiles {
 public:
  std::optional<roles::LocalModel> model(std::string_view id) override {
    // Every id gets an entry, so a refusal seen in these tests comes from the profile or the plan
    // and not from an unknown model. It also means the large flag of a context is never cancelled
    // by a missing catalogue entry.
    return roles::LocalModel{std::string(id), "owner/" + std::string(id), std::string(id) + ".gguf", 1000, "00", true};
  }
  std::optional<LocalModelFacts> facts(std::string_view id) override {
    // The values are in field order: name, license, 1000 download bytes, 3000 MB for the GPU and
    // 4000 MB for the CPU.
    return LocalModelFacts{"Model " + std::string(id), "apache-2.0", 1000, 3000, 4000};
  }
  bool is_cached(std::string_view id) override { return cached.count(std::string(id)) > 0; }
  std::optional<uint64_t> cached_size_bytes(std::string_view id) override {
    if (!is_cached(id)) return std::nullopt;
    return 999;
  }
  Status<std::string> uninstall(std::string_view id) override {
    // A failure returns before either container changes, so the model is still cached and a second
    // attempt can succeed.
    if (fail_removal) return Err(std::string("io"));
    cached.erase(std::string(id));
    removed.push_back(std::string(id));
    return {};
  }
  std::set<std::string> cached;
  // Ids in the order they were removed. An empty list shows that a refusal came before the files
  // were touched.
  std::vector<std::string> removed;
  bool fail_removal = false;
};

// Sets the process-wide profile resolution for one test.
class ScopedResolution {
 public:
  // Profile and hardware class are both set from the same tier, while the large flag is given
  // separately because a Gpu profile can be used with or without it.
  ScopedResolution(config::ProfileTier tier, bool large) {
    config::ProfileResolution r;
    r.profile = &config::machine_profile(tier);
    r.large = large;
    r.hardware_class = tier;
    config::set_resolution(r);
  }
  // Clears the resolution instead of restoring an earlier one, so two of these must not be nested.
  // Without the reset, the tier would leak into later tests that read the role context.
  ~ScopedResolution() { config::set_resolution(std::nullopt); }
};

// Each test gets its own directory and its own state, so settings written by one are not seen by
// the next.
class ModelSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = init_test_app_state(dir_.path());
    // A failed assertion here ends SetUp before `state_` is set and keeps the test body from
    // running with a null state.
    ASSERT_TRUE(made) << made.error();
    state_ = std::move(*made);
  }
  std::filesystem::path config_path() const { return dir_.path() / "data" / "config.json"; }
  // Declared before `state_`, so it is destroyed after it: the state is gone before the directory
  // it writes to is cleaned up.
  ScopedTestDir dir_{"dravo-models-"};
  std::unique_ptr<AppState> state_;
  FakeFiles files_;
};

TEST(CheckOffered, KnownButNotOfferedAndUnknownIdsHaveTheirOwnWords) {
  // Only the instant model is offered, which makes the standard one known but not offered. That is
  // the case that gets the "not yet available" wording.
  const std::vector<roles::ModelRef> only_instant{roles::ModelRef::recognition(*asr::find_model(asr::kInstantModelId))};
  const struct {
    std::string_view id;
    // None means the id is accepted. The capitalised id and the empty one are refused, which shows
    // that matching is exact.
    std::optional<std::string> refusal;
  } cases[] = {
      {"nemotron-speech-streaming-en-0.6b", std::nullopt},
      {"parakeet-tdt-0.6b-v3-int8-prs", "\"parakeet-tdt-0.6b-v3-int8-prs\" is not yet available for selection"},
      {"whisper-small", "\"whisper-small\" is not a known ASR model id"},
      {"Nemotron-speech-streaming-en-0.6b", "\"Nemotron-speech-streaming-en-0.6b\" is not a known ASR model id"},
      {"", "\"\" is not a known ASR model id"},
  };
  for (const auto& c : cases) {
    auto r = check_offered(only_instant, c.id);
    // Turns success into none and a failure into its text, so one comparison covers accepted and
    // refused cases.
    EXPECT_EQ(r ? std::nullopt : std::optional<std::string>(r.error()), c.refusal) << c.id;
  }
}

TEST_F(ModelSettings, ChoosingAModelSetsTheChoiceAndTheLoadedModelOnlyWhenOnDisk) {
  const struct {
    std::string_view id;
    bool on_disk;
    std::optional<std::string> picked;  // none: follows the release
    std::optional<std::string> asr_model;
  } cases[] = {
      {asr::kStandardModelId, false, std::string(asr::kStandardModelId), std::nullopt},
      {asr::kStandardModelId, true, std::string(asr::kStandardModelId), std::string(asr::kStandardModelId)},
      {asr::kInstantModelId, false, std::nullopt, std::string(asr::kStandardModelId)},
      {asr::kInstantModelId, true, std::nullopt, std::string(asr::kInstantModelId)},
  };
  // The cases share one state and their order matters. The third chooses the instant model with no
  // files on disk and expects the standard id, which the second case left in `asr_model`.
  for (const auto& c : cases) {
    ASSERT_TRUE(apply_asr_model(*state_, c.id, c.on_disk, nullptr)) << c.id;
    const config::AppConfig now = state_->config();
    EXPECT_EQ(now.dictation_model.picked, c.picked) << c.id << " " << c.on_disk;
    EXPECT_EQ(now.asr_model, c.asr_model) << c.id << " " << c.on_disk;
  }
  const std::string saved = read_all(config_path());
  // The id is refused even though it is said to be on disk, and the file must stay byte for byte
  // the same, which shows that nothing was saved again.
  auto refused = apply_asr_model(*state_, "whisper-small", true, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "\"whisper-small\" is not a known ASR model id");
  EXPECT_EQ(read_all(config_path()), saved);
}

TEST_F(ModelSettings, ARefusedWriteLeavesTheSettings) {
  // From here on the state refuses writes. The choice itself is valid and offered, so the error
  // can only come from taking the write guard.
  state_->close_for_removal();
  auto r = apply_asr_model(*state_, asr::kStandardModelId, true, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kRemovingData);
  EXPECT_EQ(state_->config().asr_model, std::nullopt);
  // The switch is on in fresh settings, so turning it off would show if the refused write had gone
  // through.
  EXPECT_FALSE(apply_vad_auto_stop_enabled(*state_, false));
  EXPECT_TRUE(state_->config().vad_auto_stop_enabled);
}

TEST_F(ModelSettings, SpeechRowsFollowTheOfferedOrderWithOneRecommended) {
  std::vector<roles::ModelRef> offered;
  // Offers the whole registry in its own order, so row i can be checked against registry entry i
  // below.
  for (const auto& row : asr::registry()) offered.push_back(roles::ModelRef::recognition(row));
  offered.push_back(roles::ModelRef::local(*files_.model(kSmall)));  // not a speech model: left out
  const auto rows = asr_model_infos(offered, kRecommendedAsrModel, std::string(asr::kStandardModelId));
  // The offered list is one longer than the registry because of the local model; equal sizes show
  // that exactly that entry was dropped. The assertion also guards the indexing in the loop.
  ASSERT_EQ(rows.size(), asr::registry().size());
  int recommended = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const asr::AsrModelSpec& spec = asr::registry()[i];
    EXPECT_EQ(rows[i].id, spec.id);
    EXPECT_EQ(rows[i].display_name, spec.label);
    EXPECT_EQ(rows[i].is_streaming, spec.kind == asr::EngineKind::NemotronStreaming);
    EXPECT_EQ(rows[i].wanted, spec.id == asr::kStandardModelId);
    // Adds one for each true flag, so the check after the loop catches both a missing
    // recommendation and a second one.
    recommended += rows[i].recommended;
  }
  EXPECT_EQ(recommended, 1);
  const std::string json = asr_model_infos_json({rows[0]});
  // Position 0 holds the array's opening bracket, so the first object, with `id` as its first key,
  // starts at 1.
  EXPECT_EQ(json.find(R"({"id":)"), 1u) << json;
  // The search text spans two neighbouring keys, so it checks their order as well as the null for
  // a missing size. The next check does the same for the last key by including the closing brace.
  EXPECT_NE(json.find(R"("sizeBytes":null,"recommended":)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("engineState":null})"), std::string::npos) << json;

  // The row of the model whose dictation engine is loaded says so; the others say nothing.
  auto residency = std::make_shared<engines::EngineResidency>();
  // The loader is wrapped so that the residency learns of the load, and is then called once with
  // the standard id. The result stays in a variable through the loop below, so the rows are built
  // while the engine exists.
  auto loaded = residency->wrap([](const std::string& id) -> Result<std::unique_ptr<asr::AsrEngine>, asr::AsrError> {
    return std::unique_ptr<asr::AsrEngine>(std::make_unique<LoadedEngine>(id));
  })(std::string(asr::kStandardModelId));
  ASSERT_TRUE(loaded);
  // No model is wanted here, so the state shown in a row comes from the residency and not from the
  // user's choice.
  for (const AsrModelInfo& r : asr_model_infos(offered, kRecommendedAsrModel, std::nullopt, residency.get()))
    EXPECT_EQ(r.engine_state, r.id == asr::kStandardModelId ? std::optional<std::string>("ready") : std::nullopt)
        << r.id;
}

TEST_F(ModelSettings, CleanupRowsPerProfile) {
  // With 4 GiB the meeting-notes model is not planned; with 16 the "gpu" one is the
  // large clean-up model, so the plan keeps it too.
  const struct {
    config::ProfileTier tier;
    bool large;
    uint32_t memory_gib;
    std::vector<std::string> ids;
    // Also serves as the expected `in_use` column, because with no configured size the size in
    // force is the recommended one.
    std::vector<bool> recommended;
    // Differs from the recommendation only in the last case: Gpu without the large flag recommends
    // small, yet at 16 GiB the large model is included for the meeting notes.
    std::vector<bool> included;
  } cases[] = {
      {config::ProfileTier::Base, false, 4, {std::string(kSmall)}, {true}, {true}},
      {config::ProfileTier::Gpu, false, 4, {std::string(kSmall), std::string(kLarge)}, {true, false}, {true, false}},
      {config::ProfileTier::Gpu, true, 4, {std::string(kSmall), std::string(kLarge)}, {false, true}, {false, true}},
      {config::ProfileTier::Gpu, false, 16, {std::string(kSmall), std::string(kLarge)}, {true, false}, {true, true}},
  };
  // Only the large model is on disk, so in each Gpu case one row is installed with 999 bytes and
  // the other has no size at all.
  files_.cached.insert(std::string(kLarge));
  for (const auto& c : cases) {
    // The context is built by hand, so the rows do not depend on the memory of the computer
    // running the tests.
    const RoleContext context{c.memory_gib, &config::machine_profile(c.tier), c.large};
    // `in_use` is passed as true, which leaves the size comparison alone to decide the flag of
    // each row.
    const auto rows = cleanup_infos(state_->config(), context, std::nullopt, true, true, &files_);
    ASSERT_EQ(rows.size(), c.ids.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].model_id, c.ids[i]);
      EXPECT_EQ(rows[i].recommended, c.recommended[i]) << i;
      // In use: the size in force, which is the recommended one with no configured size.
      EXPECT_EQ(rows[i].in_use, c.recommended[i]) << i;
      EXPECT_EQ(rows[i].included, c.included[i]) << i << " " << c.memory_gib;
      EXPECT_EQ(rows[i].installed, rows[i].model_id == kLarge);
      EXPECT_EQ(rows[i].installed_bytes, rows[i].installed ? std::optional<uint64_t>(999) : std::nullopt);
    }
  }
  // A configured size the profile offers wins over the recommendation.
  ASSERT_TRUE(
      state_->update_config([](config::AppConfig& s) { s.local_cleanup_size = config::LocalCleanupSize::Large; }));
  // The large flag is off, so the configured Large and the recommended Small point at different
  // rows: row 1 is in use while row 0 is still recommended.
  const RoleContext gpu{4, &config::machine_profile(config::ProfileTier::Gpu), false};
  const auto rows = cleanup_infos(state_->config(), gpu, std::nullopt, true, true, &files_);
  EXPECT_FALSE(rows[0].in_use);
  EXPECT_TRUE(rows[1].in_use);
  EXPECT_TRUE(rows[0].recommended);
}

TEST_F(ModelSettings, SizeOnThisMachine) {
  const auto& base = config::machine_profile(config::ProfileTier::Base);
  const auto& gpu = config::machine_profile(config::ProfileTier::Gpu);
  // Asserted first because the next line reads through the result, which needs a value.
  ASSERT_TRUE(size_on_this_machine(base, kSmall));
  EXPECT_EQ(size_on_this_machine(base, kSmall)->first, config::LocalCleanupSize::Small);
  EXPECT_EQ(size_on_this_machine(gpu, kLarge)->first, config::LocalCleanupSize::Large);
  // The same id is accepted for the Gpu profile one line up, so the refusal depends on the profile
  // and not on the id being unknown.
  EXPECT_EQ(size_on_this_machine(base, kLarge).error(), kSizeNotOffered);
  // A trailing space is enough to be refused; ids are not trimmed.
  EXPECT_EQ(size_on_this_machine(gpu, "orvil-2b-q4-k-m ").error(), kSizeNotOffered);
}

TEST_F(ModelSettings, UninstallRemovesOnlyWhatThePlanDoesNotKeep) {
  ScopedResolution resolved(config::ProfileTier::Gpu, false);
  // The two contexts differ only in memory. At 4 GiB no meeting-notes model is planned and the
  // large model may go; at 16 GiB the plan keeps it.
  const RoleContext small_memory{4, &config::machine_profile(config::ProfileTier::Gpu), false};
  const RoleContext notes_memory{16, &config::machine_profile(config::ProfileTier::Gpu), false};
  files_.cached = {std::string(kSmall), std::string(kLarge)};
  // Must be in place before the calls it observes. The Info level lets it catch the success
  // message as well as the warning.
  log::ScopedCapture logs(log::Level::Info);

  // The small model is the clean-up model in force; with enough memory the large one
  // writes the meeting notes.
  for (auto [id, context] : {std::pair{kSmall, small_memory}, std::pair{kLarge, notes_memory}}) {
    auto kept = uninstall_local_model(*state_, id, &files_, context);
    ASSERT_FALSE(kept) << id;
    EXPECT_EQ(kept.error(), kKeptByPlan);
  }
  // Both refusals came before the removal call, so the cache was not touched.
  EXPECT_TRUE(files_.removed.empty());

  // The fake catalogue knows this id too, so the refusal shows that a model must be one of the
  // profile's clean-up sizes to be removed here.
  auto other = uninstall_local_model(*state_, "qwen3-5-4b-q4-k-m", &files_, small_memory);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), kSizeNotOffered);

  files_.fail_removal = true;
  // The large model passes the size and plan checks at 4 GiB, so the call reaches the files and
  // fails there. The caller sees the fixed sentence, while the word "io" appears only in the log.
  auto failed = uninstall_local_model(*state_, kLarge, &files_, small_memory);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kRemovalFailed);
  auto warned = logs->events_with("local cleanup model uninstall failed");
  // Exactly one warning: the refusals above return before anything is logged.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("reason"), "\"io\"");

  files_.fail_removal = false;
  // The same call now succeeds, since the failed attempt left the cache as it was.
  ASSERT_TRUE(uninstall_local_model(*state_, kLarge, &files_, small_memory));
  EXPECT_EQ(files_.removed, std::vector<std::string>{std::string(kLarge)});
  EXPECT_TRUE(logs->contains_message("local cleanup model uninstalled"));
}

TEST_F(ModelSettings, UninstallOfTheLargeIdOnABaseComputer) {
  ScopedResolution resolved(config::ProfileTier::Base, false);
  files_.cached = {std::string(kLarge)};
  // The overload without a context takes the one in force, so the resolution set above decides the
  // outcome. The large model is on disk, but the Base profile does not offer it, so its files
  // stay.
  auto r = uninstall_local_model(*state_, kLarge, &files_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kSizeNotOffered);
  EXPECT_TRUE(files_.removed.empty());
}

TEST_F(ModelSettings, AutoStopSwitchIsSaved) {
  ASSERT_TRUE(apply_vad_auto_stop_enabled(*state_, false));
  EXPECT_FALSE(state_->config().vad_auto_stop_enabled);
  // Reads the file itself, because the check above would also pass if only the settings in memory
  // had changed.
  EXPECT_NE(read_all(config_path()).find("\"vad_auto_stop_enabled\": false"), std::string::npos)
      << read_all(config_path());
}

}  // namespace
}  // namespace dravo::app::settings
