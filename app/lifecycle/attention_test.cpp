/*
 * Checks the list builder through its exact JSON, and the publisher through a queue that each test
 * drains by hand. The table cases each change a copy of faultless facts and compare the whole
 * text, so item order, key order and null targets are covered together. The publishing tests count
 * computations, emitted payloads and tray updates to show when a request is served from the cache
 * and when a list is sent. Everything runs on the test's own thread, so the results do not depend
 * on timing.
 */
#include "app/lifecycle/attention.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/lifecycle/attention_publisher.h"

namespace dravo::app::lifecycle {
namespace {

using asr::included::FetchState;
using asr::included::IncludedRow;
using asr::included::ModelRole;
using capture::MicAuthorization;
using pipeline_runner::ClipboardFallbackCause;

// Everything in order: no item at all.
AttentionFacts all_fine() {
  AttentionFacts f;
  // Must be set, because the default is false and would put an accessibility_off item into every
  // case.
  f.accessibility_trusted = true;
  f.microphone = MicAuthorization::Granted;
  return f;
}

// Sets only the role and the fetch state, the two fields attention_items reads from a row.
IncludedRow row(ModelRole role, FetchState fetch) {
  IncludedRow r;
  r.role = role;
  r.fetch = std::move(fetch);
  return r;
}

// One table row: a change applied to the all_fine facts and the complete JSON expected from them.
struct ItemsCase {
  const char* name;
  std::function<void(AttentionFacts&)> change;
  std::string json;
};

class AttentionItems : public ::testing::TestWithParam<ItemsCase> {};

// Compares the text as a whole, so a changed word, a reordered key or an additional item fails the
// case.
TEST_P(AttentionItems, ListIsExactly) {
  AttentionFacts facts = all_fine();
  GetParam().change(facts);
  EXPECT_EQ(attention_json(attention_items(facts)), GetParam().json);
}

// The lambda at the end turns each name into part of the test's name, so names must be unique and
// hold only letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttentionItems,
    ::
        testing::
            Values(ItemsCase{"AllFine", [](AttentionFacts&) {}, "[]"},
                   ItemsCase{
                       "DeniedMicrophoneWithoutDevice",
                       [](AttentionFacts& f) {
                         // Both facts are set to show that a blocked microphone does not hide a
                         // missing one; the blocked one comes first.
                         f.microphone = MicAuthorization::Denied;
                         f.no_microphone = true;
                       },
                       R"([{"kind":"microphone_blocked","sentence":"Microphone is off, so Dravo can't hear you.","short":"Microphone is off","action":"Fix","actionKind":"navigate","page":"settings_devices","target":null,"notice":true},)"
                       R"({"kind":"no_microphone","sentence":"No microphone found.","short":"No microphone found.","action":"Devices","actionKind":"navigate","page":"settings_devices","target":null,"notice":true}])"},
                   ItemsCase{
                       "RestrictedMicrophone", [](AttentionFacts& f) { f.microphone = MicAuthorization::Restricted; },
                       R"([{"kind":"microphone_blocked","sentence":"Microphone is off, so Dravo can't hear you.","short":"Microphone is off","action":"Fix","actionKind":"navigate","page":"settings_devices","target":null,"notice":true}])"},
                   ItemsCase{
                       "AccessibilityOffHidesATimedOutPaste",
                       [](AttentionFacts& f) {
                         // The timed-out paste would give a paste_check item if Accessibility were
                         // trusted. Here only accessibility_off may appear.
                         f.accessibility_trusted = false;
                         f.last_paste_failure = ClipboardFallbackCause::TimedOut;
                       },
                       R"([{"kind":"accessibility_off","sentence":"Accessibility is off, so text goes to the clipboard.","short":"Accessibility is off","action":"Fix","actionKind":"navigate","page":"settings_devices","target":null,"notice":false}])"},
                   ItemsCase{
                       "NoDeliveryThisSession",
                       [](AttentionFacts& f) {
                         // no_delivery is looked at only when Accessibility is not trusted, so
                         // both fields are needed to reach this text.
                         f.accessibility_trusted = false;
                         f.no_delivery = true;
                       },
                       R"([{"kind":"accessibility_off","sentence":"Dictated text can't reach any window this session: )"
                       R"(without XWayland this desktop gives Dravo neither the paste nor the clipboard.",)"
                       R"("short":"Dictated text can't be delivered","action":"Fix","actionKind":"navigate",)"
                       R"("page":"settings_devices","target":null,"notice":false}])"},
                   ItemsCase{"AccessibilityOnWithCauseAccessibilityOff",
                             [](AttentionFacts& f) { f.last_paste_failure = ClipboardFallbackCause::AccessibilityOff; },
                             "[]"},
                   ItemsCase{
                       "AccessibilityOnWithAFailedKeystroke",
                       [](AttentionFacts& f) { f.last_paste_failure = ClipboardFallbackCause::PasteKeystrokeFailed; },
                       R"([{"kind":"paste_check","sentence":"Your last dictation went to the clipboard.","short":"Your last dictation went to the clipboard","action":"Check pasting","actionKind":"open_paste_check","page":"home","target":null,"notice":true}])"},
                   ItemsCase{
                       "HoldKeyWarningWithAccessibilityOff",
                       [](AttentionFacts& f) {
                         // Two items result, and the hold key item leads to settings_devices with
                         // a null target. The next case leaves Accessibility on and gets
                         // dictation_settings with "hold".
                         f.accessibility_trusted = false;
                         f.push_to_talk_warning = "The hold key could not be watched.";
                       },
                       R"([{"kind":"accessibility_off","sentence":"Accessibility is off, so text goes to the clipboard.","short":"Accessibility is off","action":"Fix","actionKind":"navigate","page":"settings_devices","target":null,"notice":false},)"
                       R"({"kind":"hold_key_inactive","sentence":"The hold key could not be watched.","short":"A dictation key isn't working","action":"Fix","actionKind":"navigate","page":"settings_devices","target":null,"notice":true}])"},
                   ItemsCase{
                       "HoldKeyWarningWithAccessibilityOn",
                       [](AttentionFacts& f) { f.push_to_talk_warning = "The hold key could not be watched."; },
                       R"([{"kind":"hold_key_inactive","sentence":"The hold key could not be watched.","short":"A dictation key isn't working","action":"Fix","actionKind":"navigate","page":"dictation_settings","target":"hold","notice":true}])"},
                   ItemsCase{
                       "FirstDictationAndConfigWarning",
                       [](AttentionFacts& f) {
                         // These two kinds stand apart in the order of the checks, with nothing
                         // between them here. Only the second is a notice, and its sentence is the
                         // warning text unchanged.
                         f.first_dictation_pending = true;
                         f.config_warning = "config.json could not be read.";
                       },
                       R"([{"kind":"try_first_dictation","sentence":"Try your first dictation.","short":"Try your first dictation","action":"Try dictation","actionKind":"open_setup_at_try","page":"home","target":null,"notice":false},)"
                       R"({"kind":"config_warning","sentence":"config.json could not be read.","short":"Settings had a problem","action":"Got it","actionKind":"dismiss_config_warning","page":"home","target":null,"notice":true}])"},
                   ItemsCase{
                       "FetchingAt42",
                       [](AttentionFacts& f) {
                         // Two rows are fetching, at 42 and 7 percent. The first in list order is
                         // shown, not the one furthest behind, and the second value given to
                         // fetching() does not appear in the text.
                         f.included_downloads = {row(ModelRole::Dictation, FetchState::fetching(42, 30)),
                                                 row(ModelRole::Cleanup, FetchState::fetching(7, std::nullopt))};
                       },
                       R"([{"kind":"included_model_fetching","sentence":"Getting the dictation model · 42%","short":"Getting the dictation model · 42%","action":"Models","actionKind":"navigate","page":"settings_models","target":"speech","notice":false}])"},
                   ItemsCase{
                       "FetchingWithoutPercentage",
                       [](AttentionFacts& f) {
                         // The ready row is skipped, so the item comes from the second row.
                         // Without a percentage the sentence ends in an ellipsis.
                         f.included_downloads = {
                             row(ModelRole::Dictation, FetchState::ready()),
                             row(ModelRole::MeetingNotes, FetchState::fetching(std::nullopt, std::nullopt))};
                       },
                       R"([{"kind":"included_model_fetching","sentence":"Getting the notes model · …","short":"Getting the notes model · …","action":"Models","actionKind":"navigate","page":"settings_models","target":"meetings","notice":false}])"},
                   ItemsCase{
                       "TwoFailedRowsGiveOneItemForTheFirst",
                       [](AttentionFacts& f) {
                         // The first failed row is Cleanup, so the target is "cleanup" although
                         // MeetingSpeech failed too. The error texts "disk full" and "offline" do
                         // not reach the item.
                         f.included_downloads = {row(ModelRole::Dictation, FetchState::ready()),
                                                 row(ModelRole::Cleanup, FetchState::failed("disk full")),
                                                 row(ModelRole::MeetingSpeech, FetchState::failed("offline"))};
                       },
                       R"([{"kind":"included_model_failed","sentence":"A model didn't download.","short":"A model didn't download.","action":"Try again","actionKind":"retry_downloads","page":"settings_models","target":"cleanup","notice":true}])"},
                   ItemsCase{
                       "OneAssistantOnAnOldCopy",
                       [](AttentionFacts& f) { f.assistant_repairs = {{AssistantClient::Cursor, RepairAction::Repair}}; }, R"([{"kind":"assistant_needs_repair","sentence":"Cursor is set to start an old copy of Dravo.","short":"An assistant can't reach Dravo","action":"Repair","actionKind":"navigate","page":"meetings_settings","target":"connect-cursor:repair","notice":true}])"},
                   ItemsCase{
                       "OneAssistantThatLostDravo",
                       [](AttentionFacts& f) {
                         // Reconnect instead of Repair changes the sentence, the button and the
                         // suffix of the target. The id "vs_code" differs from the shown name "VS
                         // Code".
                         f.assistant_repairs = {{AssistantClient::VsCode, RepairAction::Reconnect}};
                       },
                       R"([{"kind":"assistant_needs_repair","sentence":"VS Code no longer lists Dravo.","short":"An assistant can't reach Dravo","action":"Reconnect","actionKind":"navigate","page":"meetings_settings","target":"connect-vs_code:reconnect","notice":true}])"},
                   ItemsCase{
                       "ThreeAssistants",
                       [](AttentionFacts& f) {
                         // The entries mix both actions. The item counts three, names no client in
                         // its sentence and targets the first one, without a suffix.
                         f.assistant_repairs = {{AssistantClient::ClaudeDesktop, RepairAction::Reconnect},
                                                {AssistantClient::Codex, RepairAction::Repair},
                                                {AssistantClient::Cursor, RepairAction::Reconnect}};
                       },
                       R"([{"kind":"assistant_needs_repair","sentence":"3 assistants can't reach Dravo.","short":"An assistant can't reach Dravo","action":"Fix","actionKind":"navigate","page":"meetings_settings","target":"connect-claude_desktop","notice":true}])"},
                   ItemsCase{
                       "OneCalendarAwaitingApproval",
                       [](AttentionFacts& f) {
                         // NeedsAdmin names the provider but offers the integrations page instead
                         // of a reconnect, so the target has no suffix.
                         f.calendars = {{CalendarProvider::Microsoft, CalendarRowState::NeedsAdmin}};
                       },
                       R"([{"kind":"calendar_reconnect","sentence":"Your organisation has to approve Dravo for Microsoft.","short":"A calendar needs you","action":"Integrations","actionKind":"navigate","page":"settings_integrations","target":"calendar-microsoft","notice":true}])"},
                   ItemsCase{
                       "OneCalendarToSignInAgain",
                       [](AttentionFacts& f) {
                         // The single row in state Reconnect is the calendar case whose target
                         // ends in ":reconnect".
                         f.calendars = {{CalendarProvider::Google, CalendarRowState::Reconnect}};
                       },
                       R"([{"kind":"calendar_reconnect","sentence":"Sign in to Google again to keep reading your calendar.","short":"A calendar needs you","action":"Reconnect","actionKind":"navigate","page":"settings_integrations","target":"calendar-google:reconnect","notice":true}])"},
                   ItemsCase{
                       "ThreeCalendars",
                       [](AttentionFacts& f) {
                         // As with the assistants, several rows give a count and the first
                         // provider's target, whatever their states.
                         f.calendars = {{CalendarProvider::Google, CalendarRowState::Reconnect},
                                        {CalendarProvider::Microsoft, CalendarRowState::NeedsAdmin},
                                        {CalendarProvider::Apple, CalendarRowState::Reconnect}};
                       },
                       R"([{"kind":"calendar_reconnect","sentence":"3 calendars need you.","short":"A calendar needs you","action":"Fix","actionKind":"navigate","page":"settings_integrations","target":"calendar-google","notice":true}])"}),
    [](const auto& info) { return std::string(info.param.name); });

// Publications run from a queue the test drains, so their interleaving is chosen here.
struct PublishRig {
  // Jobs handed over by publish() wait here until drain() runs them.
  std::deque<std::function<void()>> queue;
  std::vector<std::string> emitted;
  // One entry per tray update: the first notice, then the first fetching item.
  std::vector<std::pair<std::optional<TrayNote>, std::optional<TrayNote>>> tray;
  int computations = 0;
  // Declared before the publisher, whose outlets read it through this. A test changes it between
  // publications to change the next list.
  AttentionFacts facts = all_fine();
  // The outlets are given by position: facts, emit, post_to_main, update_tray, spawn_blocking.
  // They capture this, so a rig must stay where it was built.
  AttentionPublisher publisher{AttentionOutlets{
      [this] {
        // Counts the times the facts are gathered; a request served from the cache leaves it
        // unchanged.
        ++computations;
        return facts;
      },
      [this](std::string payload) -> Status<std::string> {
        emitted.push_back(std::move(payload));
        return {};
      },
      [](std::function<void()> work) { work(); },
      [this](std::optional<TrayNote> notice, std::optional<TrayNote> fetching) { tray.emplace_back(notice, fetching); },
      [this](std::function<void()> work) { queue.push_back(std::move(work)); }}};

  // Runs at most n jobs, oldest first; the default runs until the queue is empty.
  void drain(size_t n = SIZE_MAX) {
    while (n-- > 0 && !queue.empty()) {
      // Moved out and popped before it runs, so a job that queues another one does not disturb the
      // entry in use.
      auto job = std::move(queue.front());
      queue.pop_front();
      job();
    }
  }
};

// Both requests compute a list, since the second has a number the first did not cover. The second
// list equals the cached one and is not sent.
TEST(AttentionPublishing, AnUnchangedListIsSentOnce) {
  PublishRig rig;
  // Nothing has been requested yet, so this runs no job.
  rig.drain();
  rig.facts.no_microphone = true;
  rig.publisher.publish();
  rig.drain();
  rig.publisher.publish();
  rig.drain();
  ASSERT_EQ(rig.emitted.size(), 1u);
  EXPECT_NE(rig.emitted[0].find("\"no_microphone\""), std::string::npos);
  ASSERT_EQ(rig.tray.size(), 1u);
  // The tray receives the short text and the page of the item, not its full sentence.
  EXPECT_EQ(rig.tray[0].first, (TrayNote{"No microphone found.", shell::NavTarget::SettingsDevices}));
  EXPECT_EQ(rig.tray[0].second, std::nullopt);
}

// The list is computed once, but it equals the empty list the publisher starts with, so neither
// the windows nor the tray hear of it.
TEST(AttentionPublishing, TheFirstEmptyListSendsNothing) {
  PublishRig rig;
  rig.publisher.publish();
  rig.drain();
  EXPECT_EQ(rig.computations, 1);
  EXPECT_TRUE(rig.emitted.empty());
  EXPECT_TRUE(rig.tray.empty());
}

TEST(AttentionPublishing, ABurstOfTenCostsAtMostTwoComputationsAndNeverGoesBack) {
  PublishRig rig;
  int version = 0;
  // A separate publisher that borrows only the rig's queue and counters. Its facts carry a new
  // version each time, so every computation gives a changed list and must be emitted. The tray
  // outlet is empty, which skips that step.
  AttentionPublisher publisher{
      AttentionOutlets{[&] {
                         ++rig.computations;
                         AttentionFacts f = all_fine();
                         f.config_warning = "v" + std::to_string(++version);
                         return f;
                       },
                       [&](std::string payload) -> Status<std::string> {
                         rig.emitted.push_back(std::move(payload));
                         return {};
                       },
                       [](std::function<void()> work) { work(); },
                       {},
                       [&](std::function<void()> work) { rig.queue.push_back(std::move(work)); }}};
  // Requests 1 to 3 are numbered before any job runs. Job 1 then finds the counter at 3, computes
  // "v1" and records generation 3.
  for (int i = 0; i < 3; ++i) publisher.publish();
  rig.drain(1);  // the first request is served with the three asked so far
  // These raise the counter to 10. Jobs 2 and 3 are already covered by generation 3 and use the
  // cache; job 4 computes "v2" and records 10, so jobs 5 to 10 use the cache as well. That makes
  // two computations for ten requests.
  for (int i = 0; i < 7; ++i) publisher.publish();
  rig.drain();
  EXPECT_LE(rig.computations, 2);
  ASSERT_EQ(rig.emitted.size(), static_cast<size_t>(rig.computations));
  // Payload i must hold version i + 1, which shows that no version was skipped or sent out of
  // order.
  for (size_t i = 0; i < rig.emitted.size(); ++i)
    EXPECT_NE(rig.emitted[i].find("\"v" + std::to_string(i + 1) + "\""), std::string::npos) << rig.emitted[i];
}

TEST(AttentionPublishing, ACommandRequestAlwaysRecomputes) {
  PublishRig rig;
  rig.publisher.publish();
  rig.drain();
  // With use_cache false the generation argument is not compared, so 0 will do and each call
  // gathers the facts again: one job and two calls make three.
  rig.publisher.publish_now(false, 0);
  rig.publisher.publish_now(false, 0);
  EXPECT_EQ(rig.computations, 3);
  rig.facts.first_dictation_pending = true;
  // The call returns the new list to its caller and also sends it out, because it differs from the
  // cached empty one.
  auto items = rig.publisher.publish_now(false, 0);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(rig.emitted.size(), 1u);               // changed since the last publication
  EXPECT_EQ(rig.tray.back().first, std::nullopt);  // not a notice
}

// The list is cached before it is emitted, so an error does not cause a second attempt with the
// same list.
TEST(AttentionPublishing, AFailedEmitStillCachesTheList) {
  PublishRig rig;
  int sends = 0;
  // Gives the same non-empty list at each call, so only the first computation counts as a change.
  AttentionPublisher publisher{AttentionOutlets{[] {
                                                  AttentionFacts f = all_fine();
                                                  f.no_microphone = true;
                                                  return f;
                                                },
                                                [&](std::string) -> Status<std::string> {
                                                  ++sends;
                                                  // The failure is logged by the publisher and goes no
                                                  // further; publish() has no result to check.
                                                  return Err("no web view");
                                                },
                                                {},
                                                {},
                                                [](std::function<void()> work) { work(); }}};
  publisher.publish();
  // The work runs inside publish() here, so request 1 is finished before request 2 is numbered.
  // Request 2 is computed afresh, and the equal list ends it before the emit.
  publisher.publish();
  EXPECT_EQ(sends, 1);
}

}  // namespace
}  // namespace dravo::app::lifecycle
