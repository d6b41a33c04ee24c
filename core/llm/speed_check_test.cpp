// The speed check's verdict rule, its decision, its store file and the power source.
#include "core/llm/speed_check.h"

#include <gtest/gtest.h>

#include "core/llm/local_runtime/test_support.h"

namespace dravo::llm {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

struct VerdictCase {
  bool large;
  LocalProfileTier tier;
  SpeedTiming timing;
  SpeedVerdict verdict;
};

TEST(SpeedCheckVerdict, FollowsTheLimitsOfEachSize) {
  using T = LocalProfileTier;
  // The rows sit on the edges of the limits: 3500 passes and 3501 fails for the large size, 521
  // passes and 522 fails for the scaled small size. A missing timing fails in both sizes, and the
  // last row shows that even very fast times do not move a small model up outside the Base tier.
  const VerdictCase cases[] = {
      {true, T::Base, {1200, 3500}, SpeedVerdict::Meets},
      {true, T::Gpu, {1200, 3501}, SpeedVerdict::CleanupToSmall},
      {true, T::Base, {std::nullopt, 100}, SpeedVerdict::CleanupToSmall},
      {false, T::Base, {521, 1521}, SpeedVerdict::MoveUp},  // 1198.3 and 3498.3
      {false, T::Base, {522, 1521}, SpeedVerdict::Stays},   // 1200.6
      {false, T::Base, {521, std::nullopt}, SpeedVerdict::Stays},
      {false, T::Gpu, {10, 10}, SpeedVerdict::Stays},
  };
  // A missing timing is printed as 0 in the failure message, so 0 there need not be a measured
  // time.
  for (const VerdictCase& c : cases)
    EXPECT_EQ(verdict_of(c.large, c.tier, c.timing), c.verdict)
        << c.large << " " << c.timing.short_ms.value_or(0) << " " << c.timing.long_ms.value_or(0);
}

struct DecisionCase {
  const char* name;
  SpeedCheckFacts facts;
  SpeedCheckDecision decision;
};

TEST(SpeedCheckDecision, TakesTheFirstRuleThatApplies) {
  using T = LocalProfileTier;
  using D = SpeedCheckDecision;
  // Filled by position, so it depends on the member order of `SpeedCheckFacts`: the four flags
  // after the backend are verdict stored, engine reachable, model on disk and busy. Inserting a
  // member in the header shifts these values.
  const SpeedCheckFacts ready{T::Base, false, ComputeBackend::Vulkan, false, true, true, false, OnBattery::No};
  // Each case edits its own copy of `ready`, so a row states just what differs from a check that
  // would run.
  const auto with = [&](auto change) {
    SpeedCheckFacts f = ready;
    change(f);
    return f;
  };
  // Most rows change one fact. "cpu and busy" changes two that lead to different answers and so
  // fixes the order of the rules, and "gpu tier, large" shows that the tier alone does not rule a
  // check out.
  const DecisionCase cases[] = {
      {"ready on mains", ready, D::Run},
      {"power unknown", with([](auto& f) { f.on_battery = OnBattery::Unknown; }), D::Run},
      {"verdict stored", with([](auto& f) { f.verdict_stored = true; }), D::WillNotRun},
      {"cpu backend", with([](auto& f) { f.backend = ComputeBackend::Cpu; }), D::WillNotRun},
      {"low tier", with([](auto& f) { f.tier = T::Low; }), D::WillNotRun},
      {"gpu tier, small", with([](auto& f) { f.tier = T::Gpu; }), D::WillNotRun},
      {"gpu tier, large", with([](auto& f) { f.tier = T::Gpu, f.large = true; }), D::Run},
      {"cpu and busy", with([](auto& f) { f.backend = ComputeBackend::Cpu, f.busy = true; }), D::WillNotRun},
      {"no backend yet", with([](auto& f) { f.backend.reset(); }), D::Wait},
      {"model not on disk", with([](auto& f) { f.model_on_disk = false; }), D::Wait},
      {"local model unused", with([](auto& f) { f.engine_reachable = false; }), D::Wait},
      {"busy", with([](auto& f) { f.busy = true; }), D::Wait},
      {"on battery", with([](auto& f) { f.on_battery = OnBattery::Yes; }), D::Wait},
  };
  for (const DecisionCase& c : cases) EXPECT_EQ(decide(c.facts), c.decision) << c.name;
}

// Setting the id is enough, because the key takes nothing else from the model.
LocalModelSpec model_spec(std::string id) {
  LocalModelSpec s;
  s.id = std::move(id);
  return s;
}

// Prompt, backend and runtime are fixed, so two records from this helper have equal keys exactly
// when model and device agree. The runtime text has to equal the build label that
// `SpeedCheckKey::make` uses, or the `verdict_for` lookups below that expect a verdict find none.
StoredVerdict stored(const std::string& model, std::optional<std::string> device, SpeedVerdict v, SpeedTiming t = {}) {
  return {{model, "cleanup/v3", ComputeBackend::Vulkan, std::move(device), "v0.4.0"}, v, t};
}

TEST(SpeedCheckStore, WritesTheCompactArrayAndReadsItBack) {
  TempDir dir;
  SpeedCheckStore store = SpeedCheckStore::open(dir.path / "local-speed-check.json");
  store.record(stored("m", "GPU", SpeedVerdict::Meets, {812, 2301}));
  store.record(stored("n", std::nullopt, SpeedVerdict::Stays, {std::nullopt, std::nullopt}));
  ASSERT_TRUE(store.save());
  // Compares the exact bytes: keys in the order of the field lists, no white space, and an absent
  // device or timing written as null instead of being left out.
  EXPECT_EQ(testing::read_file(dir.path / "local-speed-check.json"),
            R"([{"key":{"model":"m","prompt":"cleanup/v3","backend":"vulkan","device":"GPU","runtime":"v0.4.0"},)"
            R"("verdict":"meets","short_ms":812,"long_ms":2301},)"
            R"({"key":{"model":"n","prompt":"cleanup/v3","backend":"vulkan","device":null,"runtime":"v0.4.0"},)"
            R"("verdict":"stays","short_ms":null,"long_ms":null}])");
  // Reopening reads the file afresh, so equality covers the whole round trip, including the nulls
  // that must come back as empty optionals.
  EXPECT_EQ(SpeedCheckStore::open(dir.path / "local-speed-check.json").records, store.records);
}

// `records` is how many records the opened store should hold; 0 stands for a rejected file, since
// opening reports no error.
struct FileCase {
  const char* name;
  std::string text;
  size_t records;
};

TEST(SpeedCheckStore, ReadsOnlyAWholeArrayAndKeepsTheLastEight) {
  // Builds an array of ten, more than a store keeps. Recording them one by one would already trim
  // to eight, so the text is joined by hand.
  std::string joined = "[";
  for (int i = 0; i < 10; ++i) {
    const std::string one = store_text(std::vector{stored("m" + std::to_string(i), std::nullopt, SpeedVerdict::Stays)});
    // `store_text` gives "[{...}]" for a single record; cutting the first and last character
    // leaves the object, and a comma goes before each one but the first.
    joined += (i ? "," : "") + one.substr(1, one.size() - 2);
  }
  joined += "]";
  // Reads despite its reversed field order, an unknown "extra" key, and a missing device and
  // timings.
  const std::string minimal =
      R"([{"verdict":"move_up","key":{"runtime":"v0.4.0","backend":"cuda","prompt":"p","model":"m","extra":1}}])";
  // The rejected rows each hold one defect, and several still contain a complete record before it,
  // such as the trailing comma and the text after the array. Their 0 shows that nothing is
  // salvaged from a malformed file.
  const FileCase cases[] = {
      {"ten records", joined, 8},
      {"trailing white space", joined + " \t\r\n", 8},
      {"missing optional fields, any order", minimal, 1},
      {"a trailing comma", R"([{"key":{"model":"m","prompt":"p","backend":"cpu","runtime":"r"},"verdict":"stays"},])",
       0},
      {"text after the array", joined + "x", 0},
      {"a duplicate key",
       R"([{"key":{"model":"m","model":"n","prompt":"p","backend":"cpu","runtime":"r"},"verdict":"stays"}])", 0},
      {"a missing runtime", R"([{"key":{"model":"m","prompt":"p","backend":"cpu"},"verdict":"stays"}])", 0},
      {"an unknown backend", R"([{"key":{"model":"m","prompt":"p","backend":"tpu","runtime":"r"},"verdict":"stays"}])",
       0},
      {"a capitalised backend",
       R"([{"key":{"model":"m","prompt":"p","backend":"Metal","runtime":"r"},"verdict":"stays"}])", 0},
      {"a backend as a one-key object",
       R"([{"key":{"model":"m","prompt":"p","backend":{"metal":null},"runtime":"r"},"verdict":"stays"}])", 1},
      {"a key as an array", R"([{"key":["cpu","m","p","r",null],"verdict":"stays"}])", 1},
      {"a key array too short", R"([{"key":["cpu","m","p","r"],"verdict":"stays"}])", 0},
  };
  TempDir dir;
  for (const FileCase& c : cases) {
    // Every case rewrites the same file, and the store is opened anew after each write.
    write_file(dir.path / "s.json", c.text);
    const SpeedCheckStore store = SpeedCheckStore::open(dir.path / "s.json");
    ASSERT_EQ(store.records.size(), c.records) << c.name;
    // The path must survive a rejected file too, or a later save would have nowhere to write.
    EXPECT_EQ(store.path, dir.path / "s.json") << c.name;
  }
  write_file(dir.path / "s.json", joined);
  // The records are named m0 to m9; keeping the last eight drops m0 and m1, so m2 comes first.
  EXPECT_EQ(SpeedCheckStore::open(dir.path / "s.json").records.front().key.model, "m2");
  EXPECT_TRUE(SpeedCheckStore::open(dir.path / "absent.json").records.empty());

  // The array form's places: backend, model, prompt, runtime, device.
  write_file(dir.path / "s.json", R"([{"key":["cuda","m","p","r","GPU"],"verdict":"stays"}])");
  // Copies the key, because the opened store is a temporary that ends with this statement.
  const SpeedCheckKey key = SpeedCheckStore::open(dir.path / "s.json").records.at(0).key;
  EXPECT_EQ(key.backend, ComputeBackend::Cuda);
  EXPECT_EQ(key.model, "m");
  EXPECT_EQ(key.prompt, "p");
  EXPECT_EQ(key.runtime, "r");
  EXPECT_EQ(key.device, "GPU");
}

TEST(Backends, OneReaderForTheStoredRecords) {
  // A backend may be a plain word or an object with that word as its one key and null as its
  // value. Any other value in the object, another letter case or a number is refused.
  for (const auto& [text, backend] :
       std::vector<std::pair<const char*, std::optional<ComputeBackend>>>{{R"("metal")", ComputeBackend::Metal},
                                                                          {R"({"metal":null})", ComputeBackend::Metal},
                                                                          {R"("rocm")", ComputeBackend::Rocm},
                                                                          {R"("Metal")", std::nullopt},
                                                                          {R"({"metal":1})", std::nullopt},
                                                                          {"3", std::nullopt}}) {
    auto got = decode_backend(*json::parse(text));
    EXPECT_EQ(got ? std::optional(*got) : std::nullopt, backend) << text;
  }
  auto unknown = decode_backend(*json::parse(R"("tpu")"));
  ASSERT_FALSE(unknown);
  // Looks for the list of accepted words inside the message, so the wording around it may change
  // but the names and their order may not.
  EXPECT_NE(unknown.error().message.find("`cpu`, `vulkan`, `metal`, `cuda`, `rocm`"), std::string::npos)
      << unknown.error().message;
}

TEST(SpeedCheckStore, ARecordedKeyMovesLastAndDevicesMustAgree) {
  SpeedCheckStore store = SpeedCheckStore::open(std::nullopt);
  store.record(stored("m", "GPU", SpeedVerdict::Stays));
  store.record(stored("n", "GPU", SpeedVerdict::Stays));
  // Has the same key as the first record, so it replaces that one: the order goes from m, n to n,
  // m with the new verdict.
  store.record(stored("m", "GPU", SpeedVerdict::MoveUp));
  ASSERT_EQ(store.records.size(), 2u);
  EXPECT_EQ(store.records.back().key.model, "m");
  EXPECT_EQ(store.records.back().verdict, SpeedVerdict::MoveUp);
  EXPECT_TRUE(store.save());  // no path: nothing to write

  // The choice holds a pointer to this spec, so the spec must stay alive for all the lookups
  // below.
  const LocalModelSpec m = model_spec("m");
  const LocalModelChoice choice{&m, "cleanup/v3", "markdown/v1"};
  // The same model is looked up with one part of the key changed at a time: first as stored, then
  // without the device, then with another backend.
  EXPECT_EQ(store.verdict_for(choice, BackendProbe{ComputeBackend::Vulkan, "GPU", 1}), SpeedVerdict::MoveUp);
  EXPECT_EQ(store.verdict_for(choice, BackendProbe{ComputeBackend::Vulkan, std::nullopt, 1}), std::nullopt);
  EXPECT_EQ(store.verdict_for(choice, BackendProbe{ComputeBackend::Cuda, "GPU", 1}), std::nullopt);
  // The reverse case: a record without a device matches a probe without one and does not stand in
  // for "GPU".
  store.records = {stored("m", std::nullopt, SpeedVerdict::Stays)};
  EXPECT_EQ(store.verdict_for(choice, BackendProbe{ComputeBackend::Vulkan, "GPU", 1}), std::nullopt);
  EXPECT_EQ(store.verdict_for(choice, BackendProbe{ComputeBackend::Vulkan, std::nullopt, 1}), SpeedVerdict::Stays);

  // Recording works without a usable folder; the error appears at the save.
  SpeedCheckStore nowhere = SpeedCheckStore::open(fs::path("local-speed-check.json"));
  nowhere.record(stored("m", std::nullopt, SpeedVerdict::Stays));
  EXPECT_EQ(nowhere.save().error(), "the store path has no folder");
}

// Each supply is a folder name with its files, and each file is a name with its text.
struct SupplyCase {
  const char* name;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> supplies;
  OnBattery expected;
};

TEST(PowerSource, MainsOrUsbOnlineIsMainsElseADischargingBatteryElseUnknown) {
  // Covers both directions of precedence: an offline mains supply does not hide a discharging
  // battery, while an online USB supply outranks one. A battery that is charging proves neither
  // answer, so with no online supply it gives Unknown.
  const SupplyCase cases[] = {
      {"no supply", {}, OnBattery::Unknown},
      {"mains online", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, OnBattery::No},
      {"battery discharging", {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}}, OnBattery::Yes},
      {"mains offline, battery discharging",
       {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}},
       OnBattery::Yes},
      {"usb online beats the battery",
       {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}, {"usb", {{"type", "USB"}, {"online", "1"}}}},
       OnBattery::No},
      {"battery charging", {{"BAT0", {{"type", "Battery"}, {"status", "Charging"}}}}, OnBattery::Unknown},
  };
  for (const SupplyCase& c : cases) {
    TempDir root;
    // The added newline makes `read_flag` trim the text before comparing. The folder is new for
    // each case, so supplies from an earlier row cannot affect the result.
    for (const auto& [name, files] : c.supplies)
      for (const auto& [file, text] : files) write_file(root.path / name / file, text + "\n");
    EXPECT_EQ(power_source(root.path), c.expected) << c.name;
  }
  // A folder that does not exist must give an answer, not an exception.
  EXPECT_EQ(power_source("/nonexistent/power_supply"), OnBattery::Unknown);
}

// The sizes are byte counts and include the newline that ends the short and the long sample; an
// accidental edit that changes a length fails here.
TEST(SpeedSamples, HaveTheirLengths) {
  EXPECT_EQ(speed_sample_warmup().size(), 40u);
  EXPECT_EQ(speed_sample_short().size(), 377u);
  EXPECT_EQ(speed_sample_long().size(), 1154u);
}

}  // namespace
}  // namespace dravo::llm
