// The diagnostics snapshot's facts and the three diagnostics commands over a fake
// permission guidance, fixed devices and an in-memory history.
#include "app/commands/diagnostics.h"

#include <gtest/gtest.h>

#include "app/base/golden_test_support.h"
#include "app/base/neighbours.h"
#include "app/commands/router_test_support.h"
#include "app/hotkey/hotkey_state.h"
#include "app/settings/devices.h"

namespace dravo::commands {
namespace {

namespace fs = std::filesystem;
using capture::DeviceEntry;
using capture::EnumeratedDevice;
using diagnostics::MicDeviceFacts;
using pipeline_runner::HistoryEntry;
using testing::err_text;
using testing::RouterRig;

// The limit itself is not quiet: -35.0 gives no hint, -35.1 does. The peak is printed with one
// decimal, and without a measured peak there is no hint.
TEST(DiagnosticsFacts, LowLevelHintBelowMinus35) {
  const struct {
    std::optional<float> peak;
    std::optional<std::string> hint;
  } cases[] = {
      {-35.0f, std::nullopt},
      {-35.1f, "Mic input looks quiet (peak -35.1 dBFS). Try moving closer to the mic or raising its input gain."},
      {-40.0f, "Mic input looks quiet (peak -40.0 dBFS). Try moving closer to the mic or raising its input gain."},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostics::low_level_hint(c.peak), c.hint);
}

// Goes through the written text and back, so the tests look at the JSON a reader would get. Text
// that does not parse is recorded as a failure and gives a null value.
json::Value summary_of(const HistoryEntry& e) {
  json::Writer w;
  diagnostics::write_trace_summary(w, e);
  auto v = json::parse(w.text());
  EXPECT_TRUE(v) << w.text();
  return v ? *v : json::Value();
}

// A lost device or a stop on silence marks a finished dictation as partly lost, while a stop for
// lack of signal does not. The failed outcome overrides both: the first case has a lost device and
// a stop on silence, and still expects false.
TEST(DiagnosticsFacts, PartialLossNeverForAFailedDictation) {
  using pipeline_runner::AutoStopReason;
  using pipeline_runner::DictationOutcome;
  const struct {
    DictationOutcome outcome;
    bool device_lost;
    std::optional<AutoStopReason> auto_stop;
    bool partial;
  } cases[] = {
      {DictationOutcome::Failed, true, AutoStopReason::Silence, false},
      {DictationOutcome::Pasted, true, std::nullopt, true},
      {DictationOutcome::Pasted, false, AutoStopReason::Silence, true},
      {DictationOutcome::Pasted, false, AutoStopReason::NoSignal, false},
      {DictationOutcome::NoSpeech, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    HistoryEntry e;
    e.trace.outcome = c.outcome;
    e.trace.audio.device_lost = c.device_lost;
    e.trace.auto_stop = c.auto_stop;
    EXPECT_EQ(*summary_of(e).find("partialLoss"), json::Value(c.partial)) << int(c.outcome);
  }
}

// Compares the exact text, so key order and number format count too. Timings that were not set are
// written as null rather than left out.
TEST(DiagnosticsFacts, SummaryKeysAndValues) {
  HistoryEntry e;
  e.trace.trace_id = "t1";
  e.trace.outcome = pipeline_runner::DictationOutcome::Failed;
  e.trace.failed_stage = "asr";
  e.trace.timings_ms.e2e = 1200;
  // This level and the next are exact in binary, so they print without stray digits. At -50.0 the
  // peak is under the -35 limit, which is why the hint appears in the expected text.
  e.trace.audio.peak_dbfs = -50.0f;
  e.trace.audio.rms_dbfs = -60.25f;
  e.trace.failure = pipeline_runner::StageFailureReport{};
  e.trace.failure->error = "the engine stopped";
  e.trace.words_dictated = 3;
  // Only the cleaned text is set, and "hasText" is still expected to be true: one of the two texts
  // is enough.
  e.cleaned_text = "x";
  e.inserted_at_unix_ms = 99;
  json::Writer w;
  diagnostics::write_trace_summary(w, e);
  EXPECT_EQ(
      w.text(),
      R"({"traceId":"t1","insertedAtUnixMs":99,"outcome":"failed","failedStage":"asr","timingsMs":{"hotkey":null,)"
      R"("capture":null,"vadTrim":null,"asr":null,"normalize":null,"cleanup":null,"inject":null,"e2e":1200},)"
      R"("costUsd":0.0,"hasText":true,"rmsDbfs":-60.25,"peakDbfs":-50.0,"lowLevelHint":"Mic input looks quiet )"
      R"((peak -50.0 dBFS). Try moving closer to the mic or raising its input gain.","inputDevice":null,)"
      R"("failureError":"the engine stopped","partialLoss":false,"deviceReboundByName":false,)"
      R"("deviceFellBack":false,"wordsDictated":3})");
}

// The first entry of the order that matches a listed device decides. In the second case the saved
// USB microphone wins although the system default is the built-in one. When nothing is listed, not
// even the system default at the end of the order can give a name.
TEST(DiagnosticsFacts, MicrophoneFactsFollowTheOrder) {
  const EnumeratedDevice usb{"pulse:usb", "USB Mic", std::nullopt, std::nullopt};
  const EnumeratedDevice built_in{"pulse:builtin", "Built-in", std::nullopt, std::nullopt};
  const DeviceEntry saved_usb{"pulse:usb", "USB Mic", capture::InputTransport::Usb, 1};
  // Shares only its name with the listed device: "pulse:old-id" is not there, but "USB Mic" is
  // listed as "pulse:new-id". The match can therefore come only from the name, and it is reported
  // differently from a match by id.
  const DeviceEntry renamed{"pulse:old-id", "USB Mic", capture::InputTransport::Usb, 1};
  const struct {
    std::string what;
    capture::DeviceOrder order;
    app::settings::DeviceSnapshot devices;
    MicDeviceFacts facts;
  } cases[] = {
      {"system default",
       capture::default_input_device_order(),
       {{usb, built_in}, "pulse:builtin"},
       {"Built-in", true, false, false, false}},
      {"pinned by id",
       {saved_usb, capture::InputDeviceEntry::system_default()},
       {{usb, built_in}, "pulse:builtin"},
       {"USB Mic", true, true, false, false}},
      {"found again by name",
       {renamed, capture::InputDeviceEntry::system_default()},
       {{EnumeratedDevice{"pulse:new-id", "USB Mic", std::nullopt, std::nullopt}}, std::nullopt},
       {"USB Mic", true, false, true, false}},
      {"nothing listed",
       {saved_usb, capture::InputDeviceEntry::system_default()},
       {{}, std::nullopt},
       {std::nullopt, false, false, false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostics::mic_device_facts(c.order, c.devices), c.facts) << c.what;
}

// ---- the commands ----

class FixedGuidance final : public PermissionGuidance {
 public:
  // The third item, "meetingAudio", is there to be left out: the snapshot is expected to carry
  // only the microphone, under the shorter key "mic", and accessibility.
  Result<std::string, std::string> snapshot() override {
    return std::string(
        R"({"items":[{"kind":"microphone","copy":{"state":"granted","headline":"Mic","detail":"","fixes":[]}},)"
        R"({"kind":"accessibility","copy":{"state":"denied","headline":"Acc","detail":"d","fixes":["openSettings"]}},)"
        R"({"kind":"meetingAudio","copy":{"state":"unknown","headline":"M","detail":"","fixes":[]}}]})");
  }
};

class FixedDevices final : public app::settings::DeviceSource {
 public:
  // Answers the same for either kind of device. The default id names the single listed device, so
  // the system default resolves to "Built-in".
  app::settings::DeviceSnapshot snapshot(app::settings::DeviceKind) override {
    return {{EnumeratedDevice{"pulse:builtin", "Built-in", std::nullopt, std::nullopt}}, "pulse:builtin"};
  }
};

// The time decides which entries count as newest, so tests that care about the order pass a larger
// one for each later entry.
HistoryEntry stored(std::string id, uint64_t at) {
  HistoryEntry e;
  e.trace.trace_id = std::move(id);
  e.trace.outcome = pipeline_runner::DictationOutcome::Pasted;
  e.raw_text = "hello";
  e.inserted_at_unix_ms = at;
  return e;
}

// Runs the commands through the router against fixed neighbours. The push-to-talk state is not
// registered during setup, so a test starts as if hotkeys had failed to start, until it calls the
// history helper.
class DiagnosticsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The interface is named explicitly because state is looked up by type. Deduced from the
    // pointer, the type would be the fake's own class, and a command asking for the interface
    // would not find it.
    rig_.states->manage<PermissionGuidance>(std::make_shared<FixedGuidance>());
    rig_.states->manage<app::settings::DeviceSource>(std::make_shared<FixedDevices>());
  }
  // Registering the state is what makes push-to-talk available to the commands, so even a call
  // with 0 entries changes their answers: the history then exists but is empty.
  void with_history(size_t entries) {
    auto state = std::make_shared<app::hotkey::HotkeyState>();
    state->history = history_;
    // Entry i has the id "t" plus i and the time 1000 + i, so the highest number is the newest. A
    // failed insert leaves only this helper, before the state is registered.
    for (size_t i = 0; i < entries; ++i) ASSERT_TRUE(history_->insert(stored("t" + std::to_string(i), 1000 + i)));
    rig_.states->manage(state);
  }
  std::string data_dir() const { return rig_.config_path().parent_path().string(); }

  RouterRig rig_;
  // Shared with the registered state, so a test can still add entries after the commands have
  // started using the history.
  std::shared_ptr<pipeline_runner::InMemoryTraceStore> history_ =
      std::make_shared<pipeline_runner::InMemoryTraceStore>();
};

// The snapshot does not depend on push-to-talk. Without it the history is empty and the cost is
// zero, while permissions and microphone are still answered from their own sources.
TEST_F(DiagnosticsCommands, ASnapshotWithoutPushToTalkAnswersZeros) {
  auto a = rig_.call("get_diagnostics_snapshot");
  ASSERT_TRUE(a.ok) << a.json;
  auto v = json::parse(a.json);
  ASSERT_TRUE(v);
  std::vector<std::string> keys;
  for (const auto& m : *v->as_object()) keys.push_back(m.key);
  // The keys are collected in the order they were written, so a moved key fails this as much as a
  // missing one.
  EXPECT_EQ(keys, (std::vector<std::string>{"permissions", "sessionCostUsdSinceLaunch", "historyTraces",
                                            "orphanedStageThreads", "notificationEmitFailures", "machineGpu",
                                            "machineCpu", "micDeviceName", "micDeviceFound", "micDevicePinned",
                                            "micDeviceReboundByName", "micDeviceFellBack"}));
  EXPECT_EQ(
      *v->find("permissions"),
      *json::parse(R"({"mic":{"state":"granted","headline":"Mic","detail":"","fixes":[]},)"
                   R"("accessibility":{"state":"denied","headline":"Acc","detail":"d","fixes":["openSettings"]}})"));
  EXPECT_EQ(v->find("historyTraces")->size(), 0u);
  EXPECT_EQ(*v->find("sessionCostUsdSinceLaunch"), json::Value(0.0));
  EXPECT_EQ(*v->find("micDeviceName"), json::Value("Built-in"));
}

// Of the 25 entries, t0 to t24, only 20 are answered, and the newest, t24, comes first.
TEST_F(DiagnosticsCommands, ASnapshotListsTheTwentyNewest) {
  with_history(25);
  auto a = rig_.call("get_diagnostics_snapshot");
  ASSERT_TRUE(a.ok) << a.json;
  const json::Value traces = testing::view_key(a, "historyTraces");
  ASSERT_EQ(traces.size(), 20u);
  EXPECT_EQ(*traces.as_array()->front().find("traceId"), json::Value("t24"));
  // The golden file has to be the same on every machine. The hardware names are therefore replaced
  // by fixed ones, and one trace stands for the list to keep the file short.
  json::Value golden = *json::parse(a.json);
  golden.set("historyTraces", json::Value(json::Array{traces.as_array()->front()}));
  golden.set("machineGpu", json::Value("Example GPU"));
  golden.set("machineCpu", json::Value("Example CPU · 8 threads"));
  testing::write_golden("diagnostics-snapshot.json", [&] {
    json::Writer w;
    w.value(golden);
    return w.text();
  }());
}

// Walks through the three states in turn: no push-to-talk at all, a history that is empty, and a
// filled one. The order matters because registered state stays for the rest of the test.
TEST_F(DiagnosticsCommands, ReproReportsChooseTheirSubject) {
  EXPECT_EQ(rig_.call("export_repro_bundle", R"({"includeContent":false})"),
            err_text("push-to-talk is not available this session (hotkey initialisation failed at startup); no history "
                     "to export"));
  with_history(0);
  EXPECT_EQ(rig_.call("export_repro_bundle", R"({"includeContent":false})"),
            err_text("no dictation history to export yet"));
  // With a trace id an empty history still gives a report.
  auto empty = rig_.call("export_repro_bundle", R"({"includeContent":false,"traceId":"gone"})");
  ASSERT_TRUE(empty.ok) << empty.json;

  // The times run from 2000 to 2011, so the ten newest are t2 to t11, and both t0 and t1 fall
  // outside.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(history_->insert(stored("t" + std::to_string(i), 2000 + i)));
  auto a = rig_.call("export_repro_bundle", R"({"includeContent":true,"traceId":"t0"})");
  ASSERT_TRUE(a.ok) << a.json;
  // The answer is a JSON string holding the path, so it has to be parsed to lose its quotes and
  // escapes.
  const std::string path = *json::parse(a.json)->as_string();
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(data_dir()) / "repro-bundles");
  EXPECT_TRUE(fs::path(path).filename().string().starts_with("dravo-repro-"));
  // t0 is older than the ten newest, and found by its id: eleven traces.
  std::ifstream in(path, std::ios::binary);
  // A ZIP archive stores entry names uncompressed in its headers, so a plain search of the bytes
  // finds them without unpacking anything.
  const std::string zip((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(zip.find("traces/t0.json"), std::string::npos);
  EXPECT_NE(zip.find("traces/t11.json"), std::string::npos);
  // t1 is just as far outside the ten newest as t0 but was not asked for, so only the subject gets
  // in by its id. The ".json" keeps the search from matching t10 or t11.
  EXPECT_EQ(zip.find("traces/t1.json"), std::string::npos);
}

// Needs no push-to-talk state, unlike the repro report. The two calls usually fall in the same
// second, and the paths must differ even then.
TEST_F(DiagnosticsCommands, DebugBundlesGoToTheDataFolder) {
  auto first = rig_.call("export_debug_bundle");
  auto second = rig_.call("export_debug_bundle");
  ASSERT_TRUE(first.ok && second.ok) << first.json << second.json;
  const fs::path a = *json::parse(first.json)->as_string(), b = *json::parse(second.json)->as_string();
  EXPECT_EQ(a.parent_path(), fs::path(data_dir()) / "debug-bundles");
  EXPECT_NE(a, b);
  EXPECT_TRUE(fs::is_regular_file(a) && fs::is_regular_file(b));
}

}  // namespace
}  // namespace dravo::commands
