/*
 * Runs loads, saves and backups against real files in a temporary folder and checks the resulting
 * record, the warning text, the log and what is left on disk. A typical case writes a file as text
 * or as an edited tree of field defaults, loads it through `load_or_default`, and compares the
 * outcome with an expected record or field. Two tests fork a child process to break a save on
 * purpose, one by a file-size limit and one by SIGKILL. Loads also take in the process
 * environment, so the expected results assume no DRAVO__ variables other than those a test sets
 * itself.
 */
#include "core/config/config_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/base/log_capture.h"
#include "core/config/config_json.h"
#include "core/config/migrate.h"
#include "core/config/test_files.h"

namespace dravo::config {
namespace {
namespace fs = std::filesystem;

using testing::read_all;

// gtest builds a new fixture object for each test, so each test works with its own `ScopedTestDir`
// object and its own backup list.
class ConfigFileTest : public ::testing::Test {
 protected:
  // The temporary stream is destroyed at the end of the statement, so the text is flushed before
  // the caller loads the file. Binary mode keeps the bytes exact, which the backup comparisons
  // rely on.
  void write(std::string_view text) { std::ofstream(path_, std::ios::binary) << text; }
  std::vector<std::string> backups() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string name = e.path().filename().string();
      // Matches by prefix alone, so names that pruning does not regard as backups, such as
      // "config.json.bak.12x", are listed too.
      if (name.starts_with("config.json.bak.")) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string shown() const { return path_.string(); }

  // Members are initialised in the order they are declared: the folder must exist before `dir_`
  // takes its path, and `path_` is built from `dir_`.
  testing::ScopedTestDir scoped_{"dravo-config-"};
  fs::path dir_ = scoped_.path();
  fs::path path_ = dir_ / "config.json";
};

// A version-28 file holding every field default, with `edit` applied to its tree.
std::string current_file(const std::function<void(json::Value&)>& edit = {}) {
  json::Value tree = migrate::current_field_defaults();
  // Calling an empty `std::function` throws, so the default argument has to be skipped.
  if (edit) edit(tree);
  return json::to_string(tree, json::Style::Pretty);
}

// A missing file gives `defaults()`, which runs onboarding, and not the `fallback()` record that
// follows a failed load. No log event is allowed on this path.
TEST_F(ConfigFileTest, NoFileIsANewInstallWithoutWarningOrLog) {
  log::ScopedCapture capture;
  LoadedConfig loaded = load_or_default(path_);
  EXPECT_EQ(loaded.config, AppConfig::defaults());
  EXPECT_FALSE(loaded.warning);
  EXPECT_FALSE(loaded.newer_config);
  EXPECT_TRUE(capture->events().empty());
  EXPECT_TRUE(backups().empty());
}

TEST_F(ConfigFileTest, CleanCurrentFileLoadsWithoutWarning) {
  AppConfig c = AppConfig::defaults();
  c.user_name = "Ada";
  // `write_config_text` has to emit each field for this to pass, since a missing key would be
  // backfilled and reported as a warning.
  write(write_config_text(c));
  LoadedConfig loaded = load_or_default(path_);
  EXPECT_EQ(loaded.config, c);
  EXPECT_FALSE(loaded.warning);
}

// Files that cannot be used: the warning, one backup, the fallback record.
TEST_F(ConfigFileTest, UnusableFilesFallBackWithBackupAndWarning) {
  struct Case {
    std::string text;
    std::string inner;  // the Read error's message
  };
  // These failures condemn the whole file. The last one shows the limit of field repair: a wrong
  // type in `launch_at_login` is not replaced by its default but reaches the decoder, which
  // refuses the tree.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"version": "27"})", "config version field is not a valid non-negative integer: \"27\""},
      {R"({"version": -1})", "config version field is not a valid non-negative integer: -1"},
      {R"({"version": 27.5})", "config version field is not a valid non-negative integer: 27.5"},
      {R"({"version": null})", "config version field is not a valid non-negative integer: null"},
      {"[1, 2]", "invalid type: sequence, expected a map at line 1 column 0"},
      {current_file([](json::Value& t) { t.set("launch_at_login", "yes"); }),
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const Case& c : cases) {
    // Clears the copies of the previous case, so that the count of one below belongs to this case
    // alone.
    for (const auto& b : backups()) fs::remove(dir_ / b);
    write(c.text);
    log::ScopedCapture capture;
    LoadedConfig loaded = load_or_default(path_);
    EXPECT_EQ(loaded.config, AppConfig::fallback()) << c.text;
    EXPECT_FALSE(loaded.newer_config);
    // The text could be read and was copied aside, so later saves in this run may replace the
    // file.
    EXPECT_FALSE(loaded.file_unreadable);
    ASSERT_TRUE(loaded.warning);
    EXPECT_TRUE(
        loaded.warning->starts_with("config at " + shown() + " could not be loaded (could not read/parse config: "))
        << *loaded.warning;
    EXPECT_TRUE(loaded.warning->ends_with("); using defaults")) << *loaded.warning;
    EXPECT_NE(loaded.warning->find(c.inner), std::string::npos) << *loaded.warning << " / " << c.inner;
    EXPECT_TRUE(capture->contains_message("config load failed, falling back to defaults"));
    EXPECT_TRUE(capture->contains_message("backed up an unparseable config file before falling back to defaults"));
    ASSERT_EQ(backups().size(), 1u) << c.text;
    // The copy must equal the file byte for byte, and that includes the empty file of the first
    // case.
    EXPECT_EQ(read_all(dir_ / backups()[0]), c.text);
  }
}

TEST_F(ConfigFileTest, NewerFileIsRefusedAndNeverWritten) {
  // 29 is one above the schema version of 28, the smallest version that has to be refused.
  std::string text = current_file([](json::Value& t) { t.set("version", 29); });
  write(text);
  log::ScopedCapture capture;
  LoadedConfig loaded = load_or_default(path_);
  EXPECT_EQ(loaded.newer_config, (NewerVersion{29, 28}));
  EXPECT_EQ(loaded.config, AppConfig::fallback());
  EXPECT_EQ(*loaded.warning,
            "config at " + shown() +
                " is from a newer version of Dravo (config v29) than this build supports (up to "
                "v28). This build is OLDER than the one that last saved your settings. Your settings on disk are "
                "untouched, but this session is running on defaults and cannot change settings until you install a "
                "newer build.");
  auto events = capture->events();
  ASSERT_FALSE(events.empty());
  // The version warning is logged before the backup is made, so it is the first event captured.
  EXPECT_EQ(events[0].field("found_version"), "29");
  EXPECT_EQ(backups().size(), 1u);

  // Passing on `newer_config` is what makes `save` refuse. The file is compared afterwards to show
  // that it still holds the version 29 text.
  auto saved = save(path_, loaded.config, loaded.newer_config);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(),
            "config version 29 is newer than this build supports (max 28); this looks like an older build running "
            "against a newer config, not a corrupt file");
  EXPECT_EQ(read_all(path_), text);
}

TEST_F(ConfigFileTest, UnreadableFileIsKeptAndNotBackedUp) {
  // A folder where the file should be: it exists, so this is no new install.
  fs::create_directory(path_);
  // `stat` succeeds on a folder, so this passes the new-install check and fails in `read_file`
  // with EISDIR. That is an OS refusal, hence no backup and `file_unreadable` set.
  LoadedConfig folder = load_or_default(path_);
  EXPECT_TRUE(folder.file_unreadable);
  EXPECT_EQ(folder.config, AppConfig::fallback());
  EXPECT_NE(folder.warning->find("Is a directory"), std::string::npos) << *folder.warning;
  EXPECT_TRUE(backups().empty());
  // The folder has to go before a regular file can be written under the same name.
  fs::remove(path_);

  if (::geteuid() == 0) return;  // root reads any file
  std::string text = current_file();
  write(text);
  fs::permissions(path_, fs::perms::none);
  LoadedConfig loaded = load_or_default(path_);
  // Access is given back before the checks, because `read_all` at the end has to open the file.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(loaded.file_unreadable);
  EXPECT_NE(loaded.warning->find("Permission denied"), std::string::npos) << *loaded.warning;
  EXPECT_TRUE(backups().empty());
  EXPECT_EQ(read_all(path_), text);
}

// Paths that are no regular file of at most 16 MiB load promptly on the unusable-file
// path: a device would never end, a FIFO would wait for a writer, a huge file would
// exhaust memory. The backup reads by the same rule, so it declines them all.
TEST_F(ConfigFileTest, OnlyARegularFileOfAtMost16MiBIsRead) {
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string reason;
    bool file_unreadable;
  };
  // `file_unreadable` differs by kind: a device or FIFO holds no settings, so saves may replace
  // it, while the oversized file may hold some and must be left alone. The link counts as a device
  // because `stat` follows it to its target.
  const Case cases[] = {
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path_); }, " is not a regular file", false},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); }, " is not a regular file", false},
      {"17 MiB file",
       [&] {
         std::ofstream(path_) << current_file();
         // Growing the file pads it with zero bytes to 17 MiB, which is 17825792 bytes against a
         // limit of 16777216. The size check refuses it before any content is read.
         fs::resize_file(path_, 17u * 1024 * 1024);
       },
       " is larger than 16 MiB", true},
  };
  for (const Case& c : cases) {
    // Removes what the previous case made; for the symbolic link this deletes the link and not its
    // target. In the first round there is nothing to remove, which is no error.
    fs::remove(path_);
    c.make();
    log::ScopedCapture capture;
    LoadedConfig loaded = load_or_default(path_);
    EXPECT_EQ(loaded.config, AppConfig::fallback()) << c.name;
    EXPECT_EQ(loaded.file_unreadable, c.file_unreadable) << c.name;
    ASSERT_TRUE(loaded.warning) << c.name;
    EXPECT_EQ(*loaded.warning, "config at " + shown() + " could not be loaded (could not read/parse config: " +
                                   shown() + c.reason + "); using defaults");
    EXPECT_TRUE(capture->contains_message("config load failed, falling back to defaults")) << c.name;
    EXPECT_TRUE(backups().empty()) << c.name;

    // Called directly because the load does not ask for a backup of the oversized file, so the
    // backup's own refusal would otherwise go untested in that case.
    backup_unparseable_config(path_);
    EXPECT_TRUE(backups().empty()) << c.name;
  }
  fs::remove(path_);
}

// One leading byte-order mark is skipped; a second one is no JSON.
TEST_F(ConfigFileTest, LeadingByteOrderMarkIsSkippedOnce) {
  AppConfig c = AppConfig::defaults();
  c.user_name = "Ada";
  const std::string bom = "\xEF\xBB\xBF";
  write(bom + write_config_text(c));
  LoadedConfig loaded = load_or_default(path_);
  EXPECT_EQ(loaded.config, c);
  EXPECT_FALSE(loaded.warning);

  const std::string twice = bom + bom + write_config_text(c);
  // The loader strips the first mark, the second one reaches the JSON parser, and the parse fails.
  write(twice);
  LoadedConfig refused = load_or_default(path_);
  EXPECT_EQ(refused.config, AppConfig::fallback());
  ASSERT_TRUE(refused.warning);
  EXPECT_TRUE(refused.warning->ends_with("; using defaults")) << *refused.warning;
  ASSERT_EQ(backups().size(), 1u);
  // Both marks are still in the backup, since it is copied from the raw file and not from the
  // stripped text.
  EXPECT_EQ(read_all(dir_ / backups()[0]), twice);
}

// Repairs of a version-28 file: each case's tree edit, warning parts and result.
TEST_F(ConfigFileTest, RepairsOneFieldAtATimeWithOneWarning) {
  // An entry edits the tree of field defaults, so whatever differs from a default after the load
  // comes from that edit or from its repair.
  struct Case {
    std::string name;
    std::function<void(json::Value&)> edit;
    std::string parts;  // "" for a clean read
    std::function<void(const AppConfig&)> check;
  };
  const Case cases[] = {
      {"missing keys",
       [](json::Value& t) {
         // Erased in one order and reported in the other: the warning follows the order of the
         // field defaults, where `hold_to_talk_key` comes before `home_stats_visible`.
         t.erase("home_stats_visible");
         t.erase("hold_to_talk_key");
       },
       "missing field(s) [hold_to_talk_key, home_stats_visible] (used defaults for those fields only)",
       [](const AppConfig& c) {
         EXPECT_EQ(c.hold_to_talk_key, HoldToTalkKey::RightCtrl);
         EXPECT_TRUE(c.home_stats_visible);
       }},
      {"malformed enums",
       [](json::Value& t) {
         t.set("paste_combo", "ctrl_v");
         t.set("cleanup_primary_provider", 3);
         // A model name has meaning just for its provider. The text itself is valid, but with the
         // provider replaced by its default the model is replaced and reported as well.
         t.set("cleanup_primary_model", "kept-if-provider-were-valid");
       },
       "malformed field(s) [paste_combo, cleanup_primary_provider, cleanup_primary_model] (used defaults for those "
       "fields only)",
       [](const AppConfig& c) { EXPECT_EQ(c.cleanup_primary_model, "gpt-5.6-luna"); }},
      {"both parts",
       [](json::Value& t) {
         // With one missing and two malformed fields, the warning has both parts joined by " and
         // ". The fallback model is listed although it was not edited, because it is reset along
         // with its provider.
         t.erase("user_name");
         t.set("cleanup_fallback_provider", "x");
       },
       "missing field(s) [user_name] (used defaults for those fields only) and malformed field(s) "
       "[cleanup_fallback_provider, cleanup_fallback_model] (used defaults for those fields only)",
       [](const AppConfig& c) { EXPECT_EQ(c.cleanup_fallback_model, "openai/gpt-5.6-luna"); }},
      {"own_server mode without server", [](json::Value& t) { t.set("cleanup_mode", "own_server"); },
       "malformed field(s) [cleanup_mode] (used defaults for those fields only)",
       [](const AppConfig& c) { EXPECT_EQ(c.cleanup_mode, CleanupMode::Off); }},
      {"own_server normalised silently",
       [](json::Value& t) {
         // A stored address without a scheme is completed with https, whereas `normalize_base_url`
         // refuses such input. The trailing slash goes, " m " becomes "m" and a context of 0
         // becomes none, and none of this counts as a repair.
         t.set("cleanup_mode", "own_server");
         t.set("own_server", *json::parse(R"({"base_url": "box.lan:8080/v1/", "model": " m ", "context_tokens": 0})"));
       },
       "",
       [](const AppConfig& c) {
         EXPECT_EQ(c.cleanup_mode, CleanupMode::OwnServer);
         EXPECT_EQ(c.own_server->base_url(), "https://box.lan:8080/v1");
         EXPECT_EQ(c.own_server->model(), "m");
         EXPECT_EQ(c.own_server->context_tokens(), std::nullopt);
       }},
      {"own_server refused",
       [](json::Value& t) {
         // An ftp address cannot be normalised, so the whole server entry is dropped and reported,
         // not just its address.
         t.set("own_server", *json::parse(R"({"base_url": "ftp://h", "model": "m", "context_tokens": null})"));
       },
       "malformed field(s) [own_server] (used defaults for those fields only)",
       [](const AppConfig& c) { EXPECT_FALSE(c.own_server); }},
      {"context tokens capped", [](json::Value& t) { t.set("cleanup_primary_context_tokens", 500000); }, "",
       [](const AppConfig& c) { EXPECT_EQ(c.cleanup_primary_context_tokens, 131072u); }},
      {"context tokens negative", [](json::Value& t) { t.set("cleanup_primary_context_tokens", -1); },
       "malformed field(s) [cleanup_primary_context_tokens] (used defaults for those fields only)",
       [](const AppConfig& c) { EXPECT_FALSE(c.cleanup_primary_context_tokens); }},
      {"muted series over 200",
       [](json::Value& t) {
         // Ids 0 to 249 are 50 more than the limit of 200. The newest entries at the end are kept,
         // so the list starts at id "50", and the cut gives no warning.
         json::Value list = json::Value::array();
         for (int i = 0; i < 250; ++i) {
           json::Value k = json::Value::object();
           k.set("provider", "google");
           k.set("series_id", std::to_string(i));
           list.push_back(std::move(k));
         }
         t.set("calendar_muted_series", std::move(list));
       },
       "",
       [](const AppConfig& c) {
         ASSERT_EQ(c.calendar_muted_series.size(), 200u);
         EXPECT_EQ(c.calendar_muted_series.front().series_id, "50");
       }},
      {"every other repaired field",
       [](json::Value& t) {
         // 1.5 has the wrong type for each of these fields, including the millisecond counters,
         // which refuse a fraction. All the repairs have to happen in one load and be listed in a
         // single warning.
         for (const char* key : {"hold_to_talk_key",
                                 "meeting_audio_retention",
                                 "meeting_notes_use_cleanup_provider",
                                 "show_in_dock_while_open",
                                 "home_stats_visible",
                                 "home_intro_dismissed",
                                 "input_device_order",
                                 "input_device_order_edited_ms",
                                 "output_device_order",
                                 "output_device_order_edited_ms",
                                 "user_name",
                                 "meeting_assistant_access",
                                 "meeting_assistant_transcripts",
                                 "meeting_assistant_connected",
                                 "calendar_prompts",
                                 "calendar_accounts",
                                 "calendar_muted_series",
                                 "local_cleanup_size",
                                 "setup_step",
                                 "first_dictation_pending",
                                 "dictation_model"})
           t.set(key, 1.5);
       },
       "malformed field(s) [hold_to_talk_key, meeting_audio_retention, meeting_notes_use_cleanup_provider, "
       "show_in_dock_while_open, home_stats_visible, home_intro_dismissed, input_device_order, "
       "input_device_order_edited_ms, output_device_order, output_device_order_edited_ms, user_name, "
       "meeting_assistant_access, meeting_assistant_transcripts, meeting_assistant_connected, calendar_prompts, "
       "calendar_accounts, calendar_muted_series, local_cleanup_size, setup_step, first_dictation_pending, "
       "dictation_model] (used defaults for those fields only)",
       [](const AppConfig& c) {
         // `defaults()` describes a new install, so its two onboarding fields are turned back to
         // the field defaults, which is what a repaired file receives.
         AppConfig field_defaults = AppConfig::defaults();
         field_defaults.first_dictation_pending = false;
         field_defaults.setup_step.reset();
         EXPECT_EQ(c, field_defaults);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(current_file(c.edit));
    log::ScopedCapture capture;
    LoadedConfig loaded = load_or_default(path_);
    if (c.parts.empty()) {
      // The message after `<<` is evaluated just when the check fails, and then a warning is
      // present, so the dereference is valid.
      EXPECT_FALSE(loaded.warning) << *loaded.warning;
    } else {
      ASSERT_TRUE(loaded.warning);
      EXPECT_EQ(*loaded.warning, "config at " + shown() + " had " + c.parts + "; the rest of the file was kept");
      EXPECT_TRUE(capture->contains_message(
          "config had missing and/or malformed field(s) at the current schema version; backfilled/defaulted those "
          "fields only, kept the rest"));
    }
    // A file that could be repaired is not a failed load, so no copy is made of it.
    EXPECT_TRUE(backups().empty());
    c.check(loaded.config);
  }
}

// Older files: each migration step's effect, through the whole load.
TEST_F(ConfigFileTest, MigratesEveryOlderVersion) {
  struct Case {
    std::string text;
    std::string malformed;  // warning's malformed part, "" for none
    std::function<void(const AppConfig&, const json::Value& tree)> check;
  };
  // Runs the migration alone, without the environment overlay or decoding. The decoded record has
  // no place for retired keys, so checks that a key was removed or kept need this tree.
  auto upgraded_tree = [](const std::string& text) { return migrate::upgrade(*json::parse(text))->tree; };
  // The chosen versions sit around steps that rename, convert or remove something. A file without
  // a `version` key is treated as version 0 and passes through the whole chain.
  const Case cases[] = {
      {R"({"telemetry_enabled": false})", "",
       [](const AppConfig& c, const json::Value&) {
         AppConfig expected = AppConfig::defaults();
         expected.first_dictation_pending = false;
         expected.setup_step.reset();
         expected.telemetry_enabled = false;
         expected.cleanup_mode = CleanupMode::Off;
         EXPECT_EQ(c, expected);
       }},
      {R"({"version": 7, "asr_model": "parakeet-tdt-0.6b-v3-int8"})", "",
       [](const AppConfig& c, const json::Value&) {
         // The old model id is rewritten to the "-prs" one, and the later step that adds
         // `dictation_model` turns it into an explicit pick. Both results depend on the steps
         // running in version order.
         EXPECT_EQ(c.asr_model, "parakeet-tdt-0.6b-v3-int8-prs");
         EXPECT_EQ(c.dictation_model, DictationModelChoice::pick("parakeet-tdt-0.6b-v3-int8-prs"));
       }},
      {R"({"version": 9, "cloud_cleanup_enabled": true})", "",
       [](const AppConfig& c, const json::Value& t) {
         // The old switch decides the new mode, true becoming Cloud, and the old key itself stays
         // in the migrated tree. The next two cases show that a malformed switch ends as Off and
         // that a mode already in the file wins over the switch.
         EXPECT_EQ(c.cleanup_mode, CleanupMode::Cloud);
         EXPECT_TRUE(t.find("cloud_cleanup_enabled"));
       }},
      {R"({"version": 9, "cloud_cleanup_enabled": "yes", "paste_combo": 1})", "cloud_cleanup_enabled, paste_combo",
       [](const AppConfig& c, const json::Value&) { EXPECT_EQ(c.cleanup_mode, CleanupMode::Off); }},
      {R"({"version": 9, "cloud_cleanup_enabled": false, "cleanup_mode": "local"})", "",
       [](const AppConfig& c, const json::Value&) { EXPECT_EQ(c.cleanup_mode, CleanupMode::Local); }},
      {R"({"version": 6})", "",
       [](const AppConfig&, const json::Value& t) {
         // The keys are not in this file to begin with, so the checks make sure that a migration
         // from version 6 does not leave them in the finished tree.
         EXPECT_FALSE(t.find("input_profile"));
         EXPECT_FALSE(t.find("segmentation_enabled"));
         EXPECT_FALSE(t.find("meeting_custom_prompt"));
         EXPECT_FALSE(t.find("local_cleanup_model_id"));
         EXPECT_FALSE(t.find("input_device_id"));
         EXPECT_FALSE(t.find("meeting_output_device_name"));
       }},
      {R"({"version": 13, "input_profile": "hand-added"})", "",
       [](const AppConfig&, const json::Value& t) { EXPECT_EQ(*t.find("input_profile"), json::Value("hand-added")); }},
      {R"({"version": 22, "input_device_id": "usb-1", "input_device_name": "Desk Mic"})", "",
       [](const AppConfig& c, const json::Value& t) {
         // The old device id is not carried over into the new order list: the key disappears and
         // the list holds the system default alone.
         EXPECT_FALSE(t.find("input_device_id"));
         EXPECT_EQ(c.input_device_order, std::vector{InputDeviceEntry::system_default()});
       }},
      {R"({"version": 26, "local_cleanup_model_id": "orvil-0-8b-q4-k-m"})", "",
       [](const AppConfig& c, const json::Value& t) {
         EXPECT_FALSE(t.find("local_cleanup_model_id"));
         EXPECT_FALSE(c.local_cleanup_size);
       }},
      {R"({"version": 27, "asr_model": null, "setup_step": {"step": "models"}})", "",
       [](const AppConfig& c, const json::Value&) {
         // A null `asr_model` gives a choice that follows, in contrast to the version 7 case,
         // where a named model became a pick. The setup step already in the file is kept, not
         // overwritten by the step that adds the field.
         EXPECT_TRUE(c.dictation_model.follows());
         EXPECT_EQ(c.setup_step->step, SetupStep::Models);
         EXPECT_FALSE(c.first_dictation_pending);
       }},
      {R"({"version": 14})", "",
       [](const AppConfig& c, const json::Value&) { EXPECT_EQ(c.hold_to_talk_key, HoldToTalkKey::RightCtrl); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    LoadedConfig loaded = load_or_default(path_);
    // Fields that steps before the file's version added are reported missing; the
    // first case starts at version 0, so nothing is.
    if (&c == &cases[0]) {
      EXPECT_FALSE(loaded.warning) << *loaded.warning;
    }
    std::string warning = loaded.warning.value_or("");
    // Bare files at later versions lack many fields, so a warning about missing ones is expected
    // and not checked here. The malformed part is what each case pins.
    if (c.malformed.empty()) {
      EXPECT_EQ(warning.find("malformed"), std::string::npos) << warning;
    } else {
      // The expected text runs on to the end of the warning, so no further field can follow the
      // listed ones unnoticed.
      EXPECT_NE(warning.find("malformed field(s) [" + c.malformed +
                             "] (used defaults for those fields only); the "
                             "rest of the file was kept"),
                std::string::npos)
          << warning;
    }
    // The migration is run a second time on the same text to get the tree, separate from the load
    // that produced the record.
    c.check(loaded.config, upgraded_tree(c.text));
  }
}

// A file at version v holding nothing else: every field that steps v..27 add is not
// reported; the others are reported missing, in field-defaults order.
TEST(Migration, EachStepAddsItsFields) {
  // The number is the version a step starts from. Together the lists name 46 fields, which with
  // `version` make the 47 keys of the defaults tree, so a new field needs an entry here. Starting
  // versions without an entry, such as 6 to 8, add none.
  const std::vector<std::pair<uint32_t, std::vector<std::string>>> added_by = {
      {0, {"launch_at_login"}},
      {1, {"asr_idle_unload_minutes"}},
      {2, {"history_retention_days"}},
      {3,
       {"paste_combo", "dictate_shortcut", "vad_auto_stop_enabled", "cleanup_custom_prompt", "cleanup_vocabulary",
        "cleanup_primary_provider", "cleanup_primary_model", "cleanup_fallback_provider", "cleanup_fallback_model"}},
      {4, {"asr_model"}},
      {5, {"telemetry_enabled", "telemetry_endpoint"}},
      {9, {"cleanup_mode", "vocabulary"}},
      {10, {"markdown_enabled", "markdown_shortcut"}},
      {13, {"snippets"}},
      {14, {"hold_to_talk_key"}},
      {15, {"repaste_shortcut"}},
      {18, {"meeting_shortcut", "meeting_audio_retention", "meeting_remember_voices"}},
      {21, {"own_server"}},
      {22, {"meeting_notes_use_cleanup_provider", "cleanup_primary_context_tokens"}},
      {23,
       {"show_in_dock_while_open", "home_stats_visible", "home_intro_dismissed", "input_device_order",
        "input_device_order_edited_ms", "output_device_order", "output_device_order_edited_ms", "user_name"}},
      {24, {"meeting_assistant_access", "meeting_assistant_transcripts", "meeting_assistant_connected"}},
      {25, {"calendar_prompts", "calendar_accounts", "calendar_muted_series"}},
      {26, {"local_cleanup_size"}},
      {27, {"setup_step", "first_dictation_pending", "dictation_model"}},
  };
  // A file at version v does not run the steps below v, so their fields are the missing ones.
  // Version 0 runs them all and reports nothing, version 1 reports just `launch_at_login`, version
  // 27 reports 43 fields, and version 28 runs no step and reports all 46.
  for (uint32_t version = 0; version <= 28; ++version) {
    std::set<std::string> skipped;
    for (const auto& [step, keys] : added_by)
      if (step < version) skipped.insert(keys.begin(), keys.end());
    std::vector<std::string> expected;
    // Walks the field defaults and uses the set for lookup alone, because the set is sorted by
    // name and the report follows the order of the defaults.
    for (const auto& d : migrate::field_defaults())
      if (skipped.contains(std::string(d.key))) expected.emplace_back(d.key);
    json::Value tree = json::Value::object();
    tree.set("version", version);
    auto up = migrate::upgrade(std::move(tree));
    ASSERT_TRUE(up);
    EXPECT_EQ(up->missing_fields, expected) << "version " << version;
    EXPECT_EQ(*up->tree.find("version"), json::Value(28));
    EXPECT_TRUE(json::decode<AppConfig>(up->tree)) << "version " << version;
  }
  EXPECT_EQ(migrate::upgrade(json::Value(true)).error().to_string(), "config root is not a JSON object");
}

TEST_F(ConfigFileTest, SaveWritesEveryKeyAndDropsUnknownOnes) {
  // An unknown key in a current file is tolerated by the load but has no member in `AppConfig`. As
  // the save writes from the record, the key is gone afterwards.
  write(current_file([](json::Value& t) { t.set("retired_key", 1); }));
  LoadedConfig loaded = load_or_default(path_);
  // Neither "new" nor "nested" exists yet; the save creates them, and the folder checked below
  // must grant access to its owner alone.
  ASSERT_TRUE(save(dir_ / "new" / "nested" / "config.json", loaded.config, std::nullopt));
  ASSERT_TRUE(save(path_, loaded.config, std::nullopt));
  EXPECT_EQ(read_all(path_), write_config_text(loaded.config));
  EXPECT_EQ(read_all(path_).find("retired_key"), std::string::npos);
  EXPECT_EQ(fs::status(dir_ / "new").permissions() & fs::perms::all, fs::perms::owner_all);
  // The last part of this path is "..", which is not an empty file name, so the error comes from
  // the atomic write and not from the name check. Either way the kind is Write.
  auto no_name = save(dir_ / "..", loaded.config, std::nullopt);
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().kind, ConfigError::Kind::Write);
}

TEST_F(ConfigFileTest, FailedSaveLeavesTheOldFile) {
  // A child whose file-size limit stops the write half-way (works for root too).
  std::string text = current_file();
  write(text);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The limit applies just to the child, so the parent can go on writing files. Going over it
  // raises SIGXFSZ, which would end the process by default; with the signal ignored, the write
  // fails with an error that `save` can return.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto saved = save(path_, AppConfig::defaults(), std::nullopt);
    // A failed gtest check in the child would not reach the parent, so the verdict travels as the
    // exit status. `_exit` skips destructors, which keeps the child from running the fixture's
    // cleanup on the shared folder.
    bool ok = !saved && saved.error().to_string().starts_with("could not write config: ");
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_all(path_), text);
}

TEST_F(ConfigFileTest, BackupRotationKeepsTheThreeNewestAndLeavesLookAlikes) {
  // Four names carry usable numbers: 100, 200 (a leading plus is allowed), 300 and 400. The others
  // are left alone: 12x, the empty suffix and 1.5 are not plain digits, the last one does not fit
  // 128 bits, and other.json has a different prefix.
  for (const char* name : {"config.json.bak.100", "config.json.bak.+200", "config.json.bak.300", "config.json.bak.400",
                           "config.json.bak.12x", "config.json.bak.", "config.json.bak.1.5", "other.json.bak.1",
                           "config.json.bak.999999999999999999999999999999999999999999"})
    std::ofstream(dir_ / name) << "x";
  // The failed parse adds a fifth backup, numbered with the current time in milliseconds and so
  // the largest. Pruning then removes 100 and +200.
  write("{broken");
  load_or_default(path_);
  std::vector<std::string> left = backups();
  // Seven are left: 300, 400 and the new copy, plus four look-alikes that share the prefix.
  EXPECT_EQ(left.size(), 7u);
  for (const char* gone : {"config.json.bak.100", "config.json.bak.+200"})
    EXPECT_EQ(std::count(left.begin(), left.end(), gone), 0) << gone;
  for (const char* kept : {"config.json.bak.300", "config.json.bak.400", "config.json.bak.12x", "config.json.bak.",
                           "config.json.bak.1.5", "config.json.bak.999999999999999999999999999999999999999999"})
    EXPECT_EQ(std::count(left.begin(), left.end(), kept), 1) << kept;
  EXPECT_TRUE(fs::exists(dir_ / "other.json.bak.1"));
}

// Sets a variable for the whole process and removes it at the end of the scope. It does not
// restore an earlier value, so it suits names that were not set before.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() { ::unsetenv(name_.c_str()); }

 private:
  std::string name_;
};

TEST_F(ConfigFileTest, EnvironmentOverridesTheFile) {
  // The file gets a complete `own_server` entry, so that overriding its model alone still leaves a
  // valid server.
  write(current_file([](json::Value& t) {
    t.set("own_server", *json::parse(R"({"base_url": "http://h", "model": "m", "context_tokens": null})"));
  }));
  // The prefix and the key match in either case, and "FALSE" is read as a boolean. The type
  // follows the field: "30" becomes a number for the retention, while "true", "42" and "1.5" stay
  // text for text fields. A double underscore after the prefix leads into a nested object.
  ScopedEnv telemetry("DRAVO__TELEMETRY_ENABLED", "FALSE");
  ScopedEnv retention("dravo__history_retention_days", "30");
  ScopedEnv shortcut("DRAVO__DICTATE_SHORTCUT", "true");  // text stays text
  ScopedEnv name("DRAVO__USER_NAME", "42");
  ScopedEnv nested("DRAVO__OWN_SERVER__MODEL", "1.5");
  // The prefix must match as a whole. If this variable were taken, it would compete with the FALSE
  // set above.
  ScopedEnv other("DRAVOX__TELEMETRY_ENABLED", "true");
  LoadedConfig loaded = load_or_default(path_);
  ASSERT_FALSE(loaded.warning) << *loaded.warning;
  EXPECT_FALSE(loaded.config.telemetry_enabled);
  EXPECT_EQ(loaded.config.history_retention_days, 30u);
  EXPECT_EQ(loaded.config.dictate_shortcut, "true");
  EXPECT_EQ(loaded.config.user_name, "42");
  EXPECT_EQ(loaded.config.own_server->model(), "1.5");
  ASSERT_TRUE(save(path_, loaded.config, std::nullopt));
  // The override is part of the loaded record, so a save writes it into the file, where it
  // outlasts the variable.
  EXPECT_NE(read_all(path_).find("\"telemetry_enabled\": false"), std::string::npos);
}

TEST_F(ConfigFileTest, EnvironmentNumberThatIsNotFiniteMakesTheFileUnusable) {
  write(current_file());
  // "inf" is taken as a number, but JSON has no way to hold it. The overlay reports an error,
  // which fails the whole load instead of repairing the one field.
  ScopedEnv bad("DRAVO__ASR_IDLE_UNLOAD_MINUTES", "inf");
  LoadedConfig loaded = load_or_default(path_);
  ASSERT_TRUE(loaded.warning);
  EXPECT_NE(loaded.warning->find("is not a finite number"), std::string::npos) << *loaded.warning;
}

// A child process saves two different records in a loop and is killed mid-write: the
// file must always read back whole as one of them.
TEST_F(ConfigFileTest, KilledSaveLeavesOldOrNewFileNeverAMixture) {
  AppConfig a = AppConfig::defaults();
  AppConfig b = AppConfig::defaults();
  // The two records also differ greatly in length, so leftovers of the long text after the short
  // one would show up in the comparison.
  b.user_name = std::string(20000, 'b');  // a long write widens the window
  b.cleanup_vocabulary.assign(500, "term");
  // Puts a complete file in place first, so there is one to read even if a child is killed before
  // it finishes its first save.
  ASSERT_TRUE(save(path_, a, std::nullopt));
  // The fixed seed gives the same series of delays in each run, though where the kill lands still
  // depends on scheduling.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child does not leave this loop, so it cannot return into the test code. It starts with
      // `b` and then alternates.
      for (uint64_t i = 0;; ++i) (void)save(path_, i % 2 ? a : b, std::nullopt);
    }
    // Waits between 500 and 4499 microseconds, so that the kills fall at different points of a
    // save.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 4000));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Shows that the child was still running when the signal came and had not ended by itself.
    ASSERT_TRUE(WIFSIGNALED(status));
    std::string text = read_all(path_);
    // The whole text is compared with both records, so a shortened or mixed file matches neither.
    // The two need no particular order, since the kill may come before or after the file is
    // replaced.
    EXPECT_TRUE(text == write_config_text(a) || text == write_config_text(b)) << "round " << round;
  }
}

}  // namespace
}  // namespace dravo::config
