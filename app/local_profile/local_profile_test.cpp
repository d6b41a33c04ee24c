// The machine profile: the record file, the matching of stored facts, classification,
// the choice from speed-check verdicts, and resolve/refresh over a real data folder
// with a counted probe.
#include "app/local_profile/local_profile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/log_capture.h"
#include "core/config/test_files.h"
#include "runtime-asset/runtime_asset.h"

namespace dravo::app::local_profile {
namespace {

namespace fs = std::filesystem;
using config::ProfileTier;
using config::testing::ScopedTestDir;
using llm::ComputeBackend;
using llm::SpeedVerdict;

// The build label of the shipped server asset. Records meant to be reused carry it, since a stored
// record counts only for the build that made its probe.
const std::string kRuntime(runtime_asset::kBuildLabel);

llm::BackendProbe vulkan() { return {ComputeBackend::Vulkan, std::string("Radeon"), 8192}; }
llm::BackendProbe cpu() { return {ComputeBackend::Cpu, std::nullopt, std::nullopt}; }

// With the `vulkan()` probe these facts classify as a separate GPU: the first adapter is not
// software and its 8192 MiB clears the 3840 MiB bar. The second has neither name nor memory and is
// software, so it exercises the null name and the adapter that must not count.
MachineFacts two_adapters() {
  return {false, {{std::string("Radeon"), 8192, false}, {std::nullopt, 0, true}}, std::string("Ryzen 7"), 16};
}

// Builds a verdict under the key the lookup will use for this tier, size and probe. The cast
// between the two tier enums goes by number, so both must keep the same values. `large` may be
// true only for a tier that has a large model, because the optional is dereferenced unchecked; the
// tests here ask for it with the gpu tier alone.
llm::StoredVerdict stored(ProfileTier tier, bool large, const llm::BackendProbe& probe, SpeedVerdict v) {
  const llm::MachineProfile p = llm::machine_profile(static_cast<llm::LocalProfileTier>(static_cast<uint8_t>(tier)));
  return {llm::SpeedCheckKey::make(large ? *p->large : p->small, probe), v, {}};
}

// Pins the exact bytes, so reordering the keys or dropping an absent value instead of writing null
// fails here even though the text would still parse back to an equal record.
TEST(MachineRecordFile, TextIsCompactInItsKeyOrder) {
  const MachineRecord r{two_adapters(), vulkan(), "v0.4.0"};
  EXPECT_EQ(record_text(r),
            R"({"facts":{"apple_silicon":false,"adapters":[{"name":"Radeon","dedicated_mib":8192,"software":false},)"
            R"({"name":null,"dedicated_mib":0,"software":true}],"chip":"Ryzen 7","ram_gb":16},)"
            R"("probe":{"backend":"vulkan","device":"Radeon","device_total_mib":8192},"runtime":"v0.4.0"})");
  EXPECT_EQ(parse_record(record_text(r)), r);
}

TEST(MachineRecordFile, ReadsOnlyAWholeValidRecord) {
  const std::string good = record_text({two_adapters(), vulkan(), kRuntime});
  struct Case {
    std::string name;
    std::string text;
    bool reads;
  };
  // Strict about the whole, lenient about the parts: an unknown key, a missing optional such as
  // `chip` or `device`, and the positional array form all read, while a missing required key, a
  // repeated key or anything but whitespace after the value rejects the text. A rejected record
  // just means a new probe, never half-filled facts.
  const std::vector<Case> cases = {
      {"as written", good, true},
      {"trailing whitespace", good + " \n", true},
      {"trailing text", good + "x", false},
      {"unknown key skipped",
       R"({"x":1,"facts":{"apple_silicon":true,"adapters":[]},"probe":{"backend":"metal"},"runtime":"r"})", true},
      {"array form", R"([{"apple_silicon":true,"adapters":[],"chip":null,"ram_gb":null},["cpu",null,null],"r"])", true},
      {"repeated key",
       R"({"facts":{"apple_silicon":true,"adapters":[]},"probe":{"backend":"cpu"},"runtime":"r","runtime":"s"})",
       false},
      {"no runtime", R"({"facts":{"apple_silicon":true,"adapters":[]},"probe":{"backend":"cpu"}})", false},
      {"adapter without software",
       R"({"facts":{"apple_silicon":false,"adapters":[{"dedicated_mib":1}]},"probe":{"backend":"cpu"},"runtime":"r"})",
       false},
      {"unknown backend",
       R"({"facts":{"apple_silicon":true,"adapters":[]},"probe":{"backend":"opencl"},"runtime":"r"})", false},
      {"not an object", "42", false},
      {"invalid json", "{", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_record(c.text).has_value(), c.reads) << c.name;
  EXPECT_FALSE(read_record("/nonexistent/local-machine.json"));
}

TEST(MachineRecordFile, SaveReplacesTheFileWhole) {
  ScopedTestDir dir("dravo-profile-");
  const fs::path path = dir.path() / kRecordFile;
  { std::ofstream(path) << std::string(4096, 'x'); }
  // The file already holds 4096 bytes, far longer than this record. Writing over its start would
  // leave a tail of x, which the comparison of the raw text below would show.
  const MachineRecord r{two_adapters(), vulkan(), kRuntime};
  ASSERT_TRUE(save_record(path, r));
  EXPECT_EQ(read_record(path), r);
  std::ifstream in(path);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), record_text(r));
  // A bare file name has no parent folder, so it is refused with its own message; the next call
  // has a parent that does not exist, and the save fails too.
  EXPECT_EQ(save_record("local-machine.json", r).error(), "the store path has no folder");
  EXPECT_FALSE(save_record(dir.path() / "missing" / "sub" / kRecordFile, r));
}

TEST(StoredFacts, MatchIgnoresAdapterOrderButNotOtherChanges) {
  const MachineFacts current = two_adapters();
  MachineFacts reordered = current;
  std::swap(reordered.adapters[0], reordered.adapters[1]);
  MachineFacts no_chip = current;
  no_chip.chip.reset();
  MachineFacts other_ram = current;
  other_ram.ram_gb = 32;
  MachineFacts no_ram = current;
  no_ram.ram_gb.reset();
  MachineFacts other_vram = current;
  other_vram.adapters[0].dedicated_mib = 4096;
  MachineFacts fewer = current;
  fewer.adapters.pop_back();
  struct Case {
    std::string name;
    MachineFacts stored;
    MachineFacts now;
    std::string runtime;
    bool reused;
  };
  // Absent equals absent ("both without ram"), but a value that appears or disappears is a change.
  // The runtime in each row is the stored one; the current build passed below is `kRuntime`
  // throughout.
  const std::vector<Case> cases = {
      {"same", current, current, kRuntime, true},
      {"reordered", reordered, current, kRuntime, true},
      {"another runtime", current, current, "b11382", false},
      {"chip stored, none now", current, no_chip, kRuntime, false},
      {"both without ram", no_ram, no_ram, kRuntime, true},
      {"ram differs", other_ram, current, kRuntime, false},
      {"vram differs", other_vram, current, kRuntime, false},
      {"an adapter fewer", fewer, current, kRuntime, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(record_reusable({c.stored, vulkan(), c.runtime}, c.now, kRuntime), c.reused) << c.name;
}

TEST(AdapterOrder, AbsentNameFirstThenBytesThenMemoryThenSoftware) {
  // The input is shuffled so that each key decides at least one place: the unnamed adapter leads
  // despite its 5 MiB, the three named "a" fall to memory (1, 1, 9), and the two with 1 MiB fall
  // to software, false before true.
  const std::vector<GpuAdapter> sorted = comparable({false,
                                                     {{std::string("ab"), 1, false},
                                                      {std::string("a"), 9, false},
                                                      {std::string("\xc3\xa9"), 0, false},
                                                      {std::string("a"), 1, true},
                                                      {std::nullopt, 5, false},
                                                      {std::string("a"), 1, false}},
                                                     {},
                                                     {}})
                                             .adapters;
  // The last name starts with byte 0xC3, which sorts after the ASCII letters because strings
  // compare as unsigned bytes; a signed comparison would put it ahead of "a".
  const std::vector<GpuAdapter> want = {{std::nullopt, 5, false},      {std::string("a"), 1, false},
                                        {std::string("a"), 1, true},   {std::string("a"), 9, false},
                                        {std::string("ab"), 1, false}, {std::string("\xc3\xa9"), 0, false}};
  EXPECT_EQ(sorted, want);
}

TEST(Classification, FromBackendFactsAndMemory) {
  struct Case {
    std::string name;
    MachineFacts facts;
    llm::BackendProbe probe;
    ClassReason reason;
  };
  // The rows fix the order of the checks. A CPU backend decides first, and there memory splits the
  // reason at 8 GiB, with unknown memory counted as more. Apple silicon comes next, whatever its
  // memory. Adapters matter last: 3840 MiB counts and 3839 does not, and a software adapter never
  // does, even with 8192 MiB.
  const std::vector<Case> cases = {
      {"cpu, 8 GiB", {false, {}, {}, 8}, cpu(), ClassReason::Cpu8GbOrLess},
      {"cpu, 9 GiB", {false, {}, {}, 9}, cpu(), ClassReason::Cpu},
      {"cpu, memory unknown", {false, {}, {}, {}}, cpu(), ClassReason::Cpu},
      {"cpu beats apple silicon", {true, {}, {}, 8}, cpu(), ClassReason::Cpu8GbOrLess},
      {"apple silicon", {true, {}, {}, 8}, vulkan(), ClassReason::AppleSilicon},
      {"3840 MiB", {false, {{{}, 3840, false}}, {}, {}}, vulkan(), ClassReason::SeparateGpu},
      {"3839 MiB", {false, {{{}, 3839, false}}, {}, {}}, vulkan(), ClassReason::NoSeparateGpu},
      {"software only", {false, {{{}, 8192, true}}, {}, {}}, vulkan(), ClassReason::NoSeparateGpu},
      {"no adapters", {false, {}, {}, 64}, vulkan(), ClassReason::NoSeparateGpu},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.facts, c.probe), c.reason) << c.name;
  EXPECT_EQ(tier_of(ClassReason::Cpu8GbOrLess), ProfileTier::Low);
  EXPECT_EQ(tier_of(ClassReason::NoSeparateGpu), ProfileTier::Base);
  EXPECT_EQ(tier_of(ClassReason::SeparateGpu), ProfileTier::Gpu);
}

TEST(ProfileChoice, VerdictsMoveUpOrHoldToSmall) {
  const auto p = vulkan();
  // These variants each differ from the looked-up key in one part: device, backend or server
  // build. Each carries a MoveUp, so a lookup that ignored that part would wrongly lift base to
  // gpu.
  llm::BackendProbe other_device = p;
  other_device.device = "Other";
  llm::BackendProbe cpu_probe = p;
  cpu_probe.backend = ComputeBackend::Cpu;
  auto other_runtime = stored(ProfileTier::Base, false, p, SpeedVerdict::MoveUp);
  other_runtime.key.runtime = "b11382";
  struct Case {
    std::string name;
    ProfileTier class_tier;
    std::vector<llm::StoredVerdict> verdicts;
    ProfileTier tier;
    bool large;
  };
  // From base, a MoveUp on the small model leads to gpu, and then the verdict on gpu's large model
  // is consulted as well: with CleanupToSmall stored the result is gpu with the small size,
  // otherwise gpu with the large one. The low tier takes no notice of verdicts.
  const std::vector<Case> cases = {
      {"low stays low",
       ProfileTier::Low,
       {stored(ProfileTier::Base, false, p, SpeedVerdict::MoveUp)},
       ProfileTier::Low,
       false},
      {"base, no verdict", ProfileTier::Base, {}, ProfileTier::Base, false},
      {"base, stays",
       ProfileTier::Base,
       {stored(ProfileTier::Base, false, p, SpeedVerdict::Stays)},
       ProfileTier::Base,
       false},
      {"base, move up",
       ProfileTier::Base,
       {stored(ProfileTier::Base, false, p, SpeedVerdict::MoveUp)},
       ProfileTier::Gpu,
       true},
      {"base, move up, large too slow",
       ProfileTier::Base,
       {stored(ProfileTier::Base, false, p, SpeedVerdict::MoveUp),
        stored(ProfileTier::Gpu, true, p, SpeedVerdict::CleanupToSmall)},
       ProfileTier::Gpu,
       false},
      {"gpu, no verdict", ProfileTier::Gpu, {}, ProfileTier::Gpu, true},
      {"gpu, meets",
       ProfileTier::Gpu,
       {stored(ProfileTier::Gpu, true, p, SpeedVerdict::Meets)},
       ProfileTier::Gpu,
       true},
      {"gpu, cleanup to small",
       ProfileTier::Gpu,
       {stored(ProfileTier::Gpu, true, p, SpeedVerdict::CleanupToSmall)},
       ProfileTier::Gpu,
       false},
      {"verdict for another device",
       ProfileTier::Base,
       {stored(ProfileTier::Base, false, other_device, SpeedVerdict::MoveUp)},
       ProfileTier::Base,
       false},
      {"verdict for another backend",
       ProfileTier::Base,
       {stored(ProfileTier::Base, false, cpu_probe, SpeedVerdict::MoveUp)},
       ProfileTier::Base,
       false},
      {"verdict for another runtime", ProfileTier::Base, {other_runtime}, ProfileTier::Base, false},
  };
  for (const Case& c : cases) {
    const auto [tier, large] = choose_profile(c.class_tier, c.verdicts, p);
    EXPECT_EQ(tier, c.tier) << c.name;
    EXPECT_EQ(large, c.large) << c.name;
  }
}

TEST(AdapterDescription, ForTheLog) {
  EXPECT_EQ(describe_adapters({}), "none");
  const MachineFacts f = two_adapters();
  // Adapters appear in the order given, not sorted; sorting would put the unnamed one first.
  EXPECT_EQ(describe_adapters(f.adapters), "Radeon 8192 MiB; unnamed 0 MiB software");
}

TEST(Teardown, WhenTheModelInForceOrTheNotesModelChanges) {
  const auto& low = config::machine_profile(ProfileTier::Low);
  const auto& base = config::machine_profile(ProfileTier::Base);
  const auto& gpu = config::machine_profile(ProfileTier::Gpu);
  using config::LocalCleanupSize;
  EXPECT_TRUE(needs_teardown(low, false, base, false, std::nullopt));             // another small model
  EXPECT_TRUE(needs_teardown(base, false, gpu, false, LocalCleanupSize::Small));  // notes model changes
  // With no configured size the large flag picks the clean-up model, so dropping it changes the
  // model in force. In the next two lines the configured size overrides the flag, and the same
  // change of flag stops nothing.
  EXPECT_TRUE(needs_teardown(gpu, true, gpu, false, std::nullopt));
  EXPECT_FALSE(needs_teardown(gpu, true, gpu, false, LocalCleanupSize::Small));
  EXPECT_FALSE(needs_teardown(gpu, true, gpu, false, LocalCleanupSize::Large));
  EXPECT_FALSE(needs_teardown(base, false, base, false, LocalCleanupSize::Large));
}

TEST(DrmAdapters, ReadsCardsOnly) {
  ScopedTestDir dir("dravo-profile-drm-");
  // Lays out one card folder as the driver would. The streams are temporaries, closed at the end
  // of their statement, so the contents are on disk before `drm_adapters` reads them.
  auto card = [&](const std::string& name, const std::string& uevent, std::optional<std::string> vram) {
    fs::create_directories(dir.path() / name / "device");
    std::ofstream(dir.path() / name / "device" / "uevent") << uevent;
    if (vram) std::ofstream(dir.path() / name / "device" / "mem_info_vram_total") << *vram;
  };
  // The memory file holds bytes: 17163091968 / 1048576 = 16368 MiB.
  card("card1", "DRIVER=amdgpu\nPCI_ID=1002:73BF\n", "17163091968\n");
  card("card0", "DRIVER=simpledrm\n", std::nullopt);
  // A connector entry and, below, a render node: neither is a plain card followed by a number, so
  // neither may add an adapter.
  card("card1-DP-1", "DRIVER=amdgpu\n", std::nullopt);
  fs::create_directories(dir.path() / "renderD128");
  // card0 comes first although it was created second, so the result does not hang on the folder's
  // listing order. Without a memory file the size is 0, and without a PCI id the name is the
  // driver alone.
  const std::vector<GpuAdapter> want = {{std::string("simpledrm"), 0, true},
                                        {std::string("amdgpu (1002:73BF)"), 16368, false}};
  EXPECT_EQ(drm_adapters(dir.path()), want);
  EXPECT_TRUE(drm_adapters(dir.path() / "missing").empty());
}

// Resolve and refresh over a real data folder, with a probe that counts its calls.
class Resolving : public ::testing::Test {
 protected:
  // The resolution is process-wide and would carry over from another test, so it is cleared here
  // and again in `TearDown`. The callbacks capture `this` and read the members when called, which
  // lets a test change `facts_`, `probe_` or `may_stop_` between two resolves.
  void SetUp() override {
    config::set_resolution(std::nullopt);
    env_.data_dir = dir_.path();
    env_.facts = [this] { return facts_; };
    env_.probe = [this]() -> std::optional<llm::BackendProbe> {
      // Counted before the answer is returned, so a probe that finds no runtime counts too.
      ++probes_;
      return probe_;
    };
    env_.speed_store = dir_.path() / "local-speed-check.json";
    // No configured size, so the large flag decides the clean-up model in force.
    env_.configured_size = [] { return std::nullopt; };
    env_.may_stop_models = [this] { return may_stop_; };
    env_.stop_local_models = [this] { ++stops_; };
    env_.changed = [this] { ++changes_; };
  }
  void TearDown() override { config::set_resolution(std::nullopt); }
  fs::path record_path() const { return dir_.path() / kRecordFile; }
  // Writes through the real store file, where refresh looks for verdicts. A failed ASSERT returns
  // from this helper only; the calling test would carry on.
  void store_verdicts(std::vector<llm::StoredVerdict> v) {
    llm::SpeedCheckStore s = llm::SpeedCheckStore::open(env_.speed_store);
    for (auto& r : v) s.record(std::move(r));
    ASSERT_TRUE(s.save());
  }

  ScopedTestDir dir_{"dravo-profile-resolve-"};
  ProfileEnv env_;
  MachineFacts facts_ = two_adapters();
  std::optional<llm::BackendProbe> probe_ = vulkan();
  bool may_stop_ = true;
  int probes_ = 0;
  int stops_ = 0;
  int changes_ = 0;
};

TEST_F(Resolving, AGpuProbeIsSavedAndReusedWhileTheFactsHold) {
  log::ScopedCapture logs;
  // The path is: no record, so probe; 8192 MiB gives a separate GPU; no stored verdict, so gpu
  // with the large model.
  EXPECT_EQ(current_profile(env_), (ProfileInForce{&config::machine_profile(ProfileTier::Gpu), true}));
  EXPECT_EQ(probes_, 1);
  EXPECT_EQ(read_record(record_path()), (MachineRecord{facts_, *probe_, kRuntime}));
  EXPECT_EQ(changes_, 1);  // downloads woken, settings-changed emitted
  const auto classified = logs->events_with("local model profile classified");
  ASSERT_EQ(classified.size(), 1u);
  // Field values come back as JSON text, which is why the expected strings include their quotes.
  EXPECT_EQ(classified[0].field("source"), "\"probed\"");
  EXPECT_EQ(classified[0].field("reason"), "\"separate_gpu\"");
  EXPECT_EQ(classified[0].field("default_size"), "\"large\"");

  // A later launch with the adapters listed the other way round reuses the record.
  config::set_resolution(std::nullopt);
  std::swap(facts_.adapters[0], facts_.adapters[1]);
  probe_ = cpu();  // would give another answer if it were asked
  resolve(env_);
  EXPECT_EQ(probes_, 1);
  EXPECT_EQ(current_profile(env_).profile->tier, ProfileTier::Gpu);
  EXPECT_EQ(logs->events_with("local model profile classified").back().field("source"), "\"stored\"");
}

// Both resolves have to ask the probe, because the first left no record behind. A machine that
// once fell back to the CPU is therefore not held to that answer.
TEST_F(Resolving, ACpuProbeIsNeverWritten) {
  probe_ = cpu();
  facts_.ram_gb = 8;
  EXPECT_EQ(current_profile(env_).profile->tier, ProfileTier::Low);
  EXPECT_FALSE(fs::exists(record_path()));
  config::set_resolution(std::nullopt);
  resolve(env_);
  EXPECT_EQ(probes_, 2);
}

TEST_F(Resolving, AStaleOrBrokenRecordIsReplacedAfterANewProbe) {
  // The first text is valid and its facts match, but it names another server build; its CPU probe
  // would also show in the result if it were reused. The second does not parse. Each must cost
  // exactly one probe.
  for (const std::string& text : {record_text({facts_, cpu(), "b11382"}), std::string("{not json")}) {
    config::set_resolution(std::nullopt);
    { std::ofstream(record_path()) << text; }
    resolve(env_);
    EXPECT_EQ(read_record(record_path()), (MachineRecord{facts_, *probe_, kRuntime})) << text;
  }
  EXPECT_EQ(probes_, 2);
}

TEST_F(Resolving, FirstResolutionToBaseSmallChangesNothing) {
  // No adapters under a Vulkan probe gives class base, and without a verdict the small size. That
  // equals the default in force before anything was resolved, so a resolution is installed but
  // `changed` does not run.
  facts_.adapters.clear();
  EXPECT_EQ(current_profile(env_), ProfileInForce{});
  ASSERT_TRUE(config::resolution());
  EXPECT_EQ(changes_, 0);
  EXPECT_EQ(stops_, 0);
}

// A probe without an answer installs nothing, so the next `current_profile` resolves again: two
// calls, two probes. Callers get the default profile meanwhile, and a clean-up model can still be
// named.
TEST_F(Resolving, AMissingRuntimeLeavesNoResolutionAndTriesAgain) {
  probe_ = std::nullopt;
  EXPECT_EQ(current_profile(env_), ProfileInForce{});
  EXPECT_FALSE(config::resolution());
  EXPECT_EQ(current_profile(env_), ProfileInForce{});
  EXPECT_EQ(probes_, 2);
  EXPECT_EQ(cleanup_model_in_force(env_).model.id, "orvil-2b-q4-k-m");
  EXPECT_EQ(probes_, 2);  // the clean-up model in force never resolves
}

TEST_F(Resolving, WithoutADataFolderNothingIsReadOrSaved) {
  // The probe still classifies the machine; its answer is just not kept.
  env_.data_dir.reset();
  EXPECT_EQ(current_profile(env_).profile->tier, ProfileTier::Gpu);
  EXPECT_FALSE(fs::exists(record_path()));
}

TEST_F(Resolving, ASaveFailureIsLoggedAndTheResolutionHolds) {
  // The folder blocks both reading and replacing the record, so the profile must come from the
  // probe alone.
  fs::create_directories(record_path());  // a folder where the file goes
  log::ScopedCapture logs;
  EXPECT_EQ(current_profile(env_).profile->tier, ProfileTier::Gpu);
  EXPECT_TRUE(logs->contains_message("the machine record was not saved"));
}

TEST_F(Resolving, RefreshActsOnNewVerdictsWithoutProbing) {
  facts_.adapters.clear();  // class base
  resolve(env_);
  ASSERT_EQ(current_profile(env_), ProfileInForce{});
  // Keyed by the same probe the resolution holds; under another device or backend the refresh
  // would not find it.
  store_verdicts({stored(ProfileTier::Base, false, *probe_, SpeedVerdict::MoveUp)});
  log::ScopedCapture logs;
  refresh(env_);
  EXPECT_EQ(current_profile(env_), (ProfileInForce{&config::machine_profile(ProfileTier::Gpu), true}));
  // Only the chosen profile moves up. The class stays base, so each refresh chooses again from the
  // hardware's own class rather than from the last choice.
  EXPECT_EQ(config::resolution()->hardware_class, ProfileTier::Base);
  EXPECT_EQ(probes_, 1);
  EXPECT_EQ(stops_, 1);  // the notes model changes
  EXPECT_EQ(changes_, 1);
  const auto changed = logs->events_with("local model profile changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].field("old"), "\"base\"");
  EXPECT_EQ(changed[0].field("new_size"), "\"large\"");

  store_verdicts({stored(ProfileTier::Gpu, true, *probe_, SpeedVerdict::CleanupToSmall)});
  // Going from large to small changes the clean-up model in force, which would normally stop the
  // running one. While stopping is not allowed the new choice still takes effect and `changed`
  // still runs; just the stop is skipped.
  may_stop_ = false;  // a meeting is capturing
  refresh(env_);
  EXPECT_EQ(current_profile(env_).large, false);
  EXPECT_EQ(stops_, 1);
  EXPECT_EQ(changes_, 2);

  refresh(env_);  // nothing new
  EXPECT_EQ(changes_, 2);
}

// A refresh only re-chooses from an existing resolution. Even with a MoveUp waiting in the store
// it neither probes nor installs one.
TEST_F(Resolving, RefreshWithoutAResolutionDoesNothing) {
  store_verdicts({stored(ProfileTier::Base, false, *probe_, SpeedVerdict::MoveUp)});
  refresh(env_);
  EXPECT_FALSE(config::resolution());
  EXPECT_EQ(probes_, 0);
}

}  // namespace
}  // namespace dravo::app::local_profile
