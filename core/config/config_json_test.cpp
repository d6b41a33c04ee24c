/*
 * Pins the JSON forms of the settings down to exact text and exact error messages. Whole configs
 * are written, compared byte for byte with golden files and read back; the smaller types run
 * through tables of input text and expected message, where an empty message means success.
 * decode_text joins parsing and decoding for those tables, so a case needs just a string. The last
 * test cuts the array form of AppConfig to find the shortest length that still decodes. A new
 * AppConfig field changes the golden files and the count of 47 that two tests spell out.
 */
#include "core/config/config_json.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "core/config/field_defaults.h"

namespace dravo::config {
namespace {

std::string golden(const std::string& name) {
  // Binary mode keeps line endings as stored, which the byte comparison needs. A file that can't
  // be opened gives an empty string, so it shows up as a text mismatch.
  std::ifstream in(std::string(DRAVO_SOURCE_DIR) + "/core/config/testdata/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Starts from the defaults and gives values to optional fields, lists and nested records, so that
// the golden text shows their filled forms.
AppConfig full_record() {
  AppConfig c = AppConfig::defaults();
  c.telemetry_endpoint = "https://collector.example/v1";
  // The quotes and the line break have to be escaped on writing and restored on reading.
  c.cleanup_custom_prompt = "Keep \"quotes\"\nand lines";
  c.cleanup_vocabulary = {"Dravo"};
  // Cleared, these two are written as null, and reading back must give empty again rather than a
  // value from the decoder's base.
  c.cleanup_fallback_provider.reset();
  c.cleanup_fallback_model.reset();
  c.asr_model = "parakeet-tdt-0.6b-v3-int8-prs";
  c.vocabulary = {{"dee ar", "DR"}};
  c.snippets = {{"sig", "Best,\nAda"}};
  c.hold_to_talk_key = HoldToTalkKey::Fn;
  c.repaste_shortcut = "super+shift+KeyV";
  c.local_cleanup_size = LocalCleanupSize::Large;
  c.own_server = *OwnServerConfig::create("http://127.0.0.1:8080", "llama", 8192);
  c.cleanup_primary_context_tokens = 32000;
  // Puts both kinds of entry in one list, with the system default second, so that a change of
  // order would show.
  c.input_device_order = {InputDeviceEntry::of({"usb-1", "Desk Mic", InputTransport::Usb, 1700000000000}),
                          InputDeviceEntry::system_default()};
  c.input_device_order_edited_ms = 1700000000001;
  c.user_name = "Ada";
  c.meeting_assistant_connected = {AssistantClientId::Codex, AssistantClientId::VsCode};
  c.calendar_accounts = {{CalendarProvider::Microsoft, "ada@example.org", {"cal-1", "cal-2"}}};
  c.calendar_muted_series = {{CalendarProvider::Google, "series-9"}};
  c.setup_step = SetupProgress{SetupStep::TryIt, true, true};
  c.dictation_model = DictationModelChoice::pick("parakeet-tdt-0.6b-v3-int8-prs");
  return c;
}

TEST(ConfigWriter, WritesGoldenFilesAndReadsThemBack) {
  struct Case {
    std::string file;
    AppConfig config;
  };
  AppConfig new_install = AppConfig::defaults();
  new_install.telemetry_endpoint = "https://collector.example/v1";  // independent of the build's default
  const Case cases[] = {{"new_install.json", new_install}, {"full.json", full_record()}};
  for (const Case& c : cases) {
    std::string text = write_config_text(c.config);
    // With this variable set, the golden file is replaced before it is compared, so the text check
    // below then passes on whatever was just written; the read-back checks still test something.
    // The unnamed stream is destroyed at the end of its statement, which closes the file before
    // golden() opens it.
    if (std::getenv("DRAVO_WRITE_GOLDEN")) {
      std::ofstream(std::string(DRAVO_SOURCE_DIR) + "/core/config/testdata/" + c.file, std::ios::binary) << text;
    }
    EXPECT_EQ(text, golden(c.file)) << c.file;
    auto tree = json::parse(text);
    ASSERT_TRUE(tree);
    // The number of top-level keys; it has to follow when AppConfig gains or loses a field.
    ASSERT_EQ(tree->size(), 47u);
    EXPECT_EQ(tree->as_object()->front().key, "version");
    auto back = json::decode<AppConfig>(*tree);
    ASSERT_TRUE(back) << back.error().to_string();
    // Holds only while the config's version equals the schema version the writer puts in.
    EXPECT_EQ(*back, c.config) << c.file;
  }
}

// Decodes `text` as T and answers its message ("" on success) and the value.
template <typename T>
std::pair<std::string, std::optional<T>> decode_text(std::string_view text) {
  auto tree = json::parse(text);
  // The prefix keeps malformed test input from passing for an expected decoding error.
  if (!tree) return {"parse: " + tree.error().to_string(), std::nullopt};
  auto v = json::decode<T>(*tree);
  // Only the message is kept, so the positions attached to errors play no part in these
  // comparisons.
  if (!v) return {v.error().message, std::nullopt};
  return {"", std::move(*v)};
}

TEST(EnumerationForms, WordsObjectsAndRefusals) {
  struct Case {
    std::string text;
    std::string error;
    std::optional<CleanupMode> value;
  };
  // A value may be a bare word or a one-key object with a null payload. Words are case-sensitive,
  // and a number is refused even though the enumerators are numbered.
  const Case cases[] = {
      {R"("cloud")", "", CleanupMode::Cloud},
      {R"({"cloud": null})", "", CleanupMode::Cloud},
      {R"({"cloud": 1})", "invalid type: integer `1`, expected unit", std::nullopt},
      {R"({})", "invalid value: map, expected map with a single key", std::nullopt},
      {R"({"cloud": null, "off": null})", "invalid value: map, expected map with a single key", std::nullopt},
      {R"("Cloud")", "unknown variant `Cloud`, expected one of `off`, `local`, `cloud`, `own_server`", std::nullopt},
      {R"(2)", "invalid type: integer `2`, expected string or map", std::nullopt},
  };
  for (const Case& c : cases) {
    auto [error, value] = decode_text<CleanupMode>(c.text);
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  // Two accepted words are joined with "or"; longer lists, as above, read "expected one of".
  EXPECT_EQ(decode_text<LocalCleanupSize>(R"("medium")").first,
            "unknown variant `medium`, expected `small` or `large`");
}

TEST(EnumerationForms, ProviderAliasesReadButNeverWritten) {
  EXPECT_EQ(decode_text<CleanupProvider>(R"("open_router")").second, CleanupProvider::OpenRouter);
  EXPECT_EQ(decode_text<CleanupProvider>(R"("open_ai")").second, CleanupProvider::OpenAi);
  EXPECT_EQ(json::to_string(CleanupProvider::OpenRouter), R"("openrouter")");
  EXPECT_EQ(json::to_string(CleanupProvider::OpenAi), R"("openai")");
  // The list follows enumerator order, with the spellings of one value sorted among themselves:
  // `anthropic` comes last although it would sort first overall.
  EXPECT_EQ(decode_text<CleanupProvider>(R"("mistral")").first,
            "unknown variant `mistral`, expected one of `open_router`, `openrouter`, `open_ai`, "
            "`openai`, `anthropic`");
}

TEST(DictationModelChoiceForm, StringOrOneKeyObject) {
  EXPECT_EQ(decode_text<DictationModelChoice>(R"("follows_release")").second, DictationModelChoice::follows_release());
  EXPECT_EQ(decode_text<DictationModelChoice>(R"({"picked": "m"})").second, DictationModelChoice::pick("m"));
  // The bare word has no payload at all, while the null below is a payload of the wrong type; the
  // two give different messages.
  EXPECT_EQ(decode_text<DictationModelChoice>(R"("picked")").first,
            "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(decode_text<DictationModelChoice>(R"({"picked": null})").first, "invalid type: null, expected a string");
  EXPECT_EQ(json::to_string(DictationModelChoice::follows_release()), R"("follows_release")");
  EXPECT_EQ(json::to_string(DictationModelChoice::pick("m")), R"({"picked":"m"})");
}

TEST(SetupProgressForm, DefaultsAndNulls) {
  auto only_step = decode_text<SetupProgress>(R"({"step": "keys"})");
  EXPECT_EQ(only_step.second, (SetupProgress{SetupStep::Keys, std::nullopt, false}));
  // Fields missing from the input are still written, the empty one as null.
  EXPECT_EQ(json::to_string(*only_step.second), R"({"step":"keys","modelsSkipped":null,"tryCounted":false})");
  EXPECT_EQ(decode_text<SetupProgress>(R"({"step": "welcome", "modelsSkipped": null})").second,
            (SetupProgress{SetupStep::Welcome, std::nullopt, false}));
  // Null stands for "none" in modelsSkipped, but tryCounted is a plain boolean: it may be left
  // out, not set to null.
  EXPECT_EQ(decode_text<SetupProgress>(R"({"step": "welcome", "tryCounted": null})").first,
            "invalid type: null, expected a boolean");
  EXPECT_EQ(decode_text<SetupProgress>(R"(["models"])").second,
            (SetupProgress{SetupStep::Models, std::nullopt, false}));
}

TEST(DeviceEntryForm, TaggedUnion) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Cases 0 and 1 are decoded again below by index, so new cases belong after them. Case 1 has
  // "kind" last, which shows that the tag is found wherever it stands.
  const Case cases[] = {
      {R"({"kind": "system_default", "id": "x", "name": "y"})", ""},
      {R"({"id": "u", "name": "Mic", "transport": "usb", "first_seen_ms": 5, "kind": "device"})", ""},
      {R"({"kind": "device", "id": "u", "name": "Mic", "transport": {"usb": null}, "first_seen_ms": 5})", ""},
      {R"(["device", "u", "Mic", "usb", 5])", ""},
      {R"({"kind": "device", "id": "u", "name": "Mic", "transport": "usb"})", "missing field `first_seen_ms`"},
      {R"({"kind": "device", "id": "u", "name": "Mic", "transport": "usb", "first_seen_ms": -1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"kind": "device", "id": "u", "name": "Mic", "transport": "usb", "first_seen_ms": 1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"kind": "speaker"})", "unknown variant `speaker`, expected `system_default` or `device`"},
      {R"({"kind": 1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind": "device", "kind": "device"})", "duplicate field `kind`"},
      {R"({"id": "u"})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"(["device", "u", "Mic", "usb", 5, 6])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["device", "u", "Mic"])",
       "invalid length 2, expected struct variant InputDeviceEntry::Device with 4 elements"},
      {R"("device")", "invalid type: string \"device\", expected internally tagged enum InputDeviceEntry"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text<InputDeviceEntry>(c.text).first, c.error) << c.text;
  auto default_entry = decode_text<InputDeviceEntry>(cases[0].text).second;
  // The id and name given beside this kind are dropped on reading and do not come back.
  EXPECT_EQ(json::to_string(*default_entry), R"({"kind":"system_default"})");
  // The field defaults spell the default device orders out; they are what the writer writes.
  const std::string written_order = json::to_string(std::vector{InputDeviceEntry::system_default()});
  for (const auto& d : migrate::field_defaults()) {
    if (d.key == "input_device_order" || d.key == "output_device_order") {
      // The defaults hold JSON trees, so the comparison is made on compact text, which also fixes
      // the spelling and key order.
      EXPECT_EQ(json::to_string(d.value), written_order) << d.key;
    }
  }
  auto device = decode_text<InputDeviceEntry>(cases[1].text).second;
  // "kind" was last in the input and is written first.
  EXPECT_EQ(json::to_string(*device), R"({"kind":"device","id":"u","name":"Mic","transport":"usb","first_seen_ms":5})");
}

TEST(RecordForms, ArraysLengthsAndPlainValues) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Three values are needed in array form even when the last is null; short and long arrays have
  // their own messages. 4294967296 is 2^32, one above the largest u32. The unknown `api_key` is
  // skipped. Case 0 is used again below by index.
  const Case cases[] = {
      {R"(["http://h", "m", null])", ""},
      {R"(["http://h", "m"])", "invalid length 2, expected struct OwnServerConfig with 3 elements"},
      {R"(["http://h", "m", 1, 2])", "invalid length 4, expected fewer elements in array"},
      {R"({"base_url": "http://h", "model": "m", "context_tokens": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"base_url": "http://h", "model": "m", "context_tokens": null, "api_key": "x"})", ""},
      {R"({"base_url": "http://h"})", "missing field `model`"},
      {R"({"base_url": "http://h", "base_url": "http://i", "model": "m"})", "duplicate field `base_url`"},
      {R"("http://h")", "invalid type: string \"http://h\", expected struct OwnServerConfig"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text<OwnServerConfig>(c.text).first, c.error) << c.text;
  EXPECT_EQ(decode_text<OwnServerConfig>(cases[0].text).second->context_tokens(), std::nullopt);
  // The first element is fine, but a fault in the second fails the whole list.
  EXPECT_EQ(decode_text<std::vector<VocabularyEntry>>(R"([{"spoken": "a", "written": "b"}, {"spoken": "c"}])").first,
            "missing field `written`");
  // Null is not taken as an empty list.
  EXPECT_EQ(decode_text<std::vector<SeriesKey>>("null").first, "invalid type: null, expected a sequence");
  EXPECT_EQ(decode_text<CalendarAccount>(R"({"provider": "apple", "account": "a", "calendars": [1]})").first,
            "invalid type: integer `1`, expected a string");
}

TEST(AppConfigForm, ArrayFormNeedsTheFirst27Fields) {
  // The written record as an array of its values, cut after own_server's predecessor.
  auto tree = json::parse(write_config_text(AppConfig::defaults()));
  json::Array values;
  // The writer emits keys in declaration order, which is the order the array form is read in, so
  // the values can be lined up without their keys.
  for (const json::Member& m : *tree->as_object()) values.push_back(m.value);
  // Leaves out the last 47 - 27 = 20 values, which the decoder then has to supply itself.
  json::Array first27(values.begin(), values.begin() + 27);
  auto short_form = json::decode<AppConfig>(json::Value(first27));
  ASSERT_TRUE(short_form) << short_form.error().to_string();
  EXPECT_EQ(short_form->input_device_order, std::vector{InputDeviceEntry::system_default()});
  json::Array first26(values.begin(), values.begin() + 26);
  // One value fewer is refused, so the 27th cannot be left out. The message names the full count
  // of 47, not the minimum of 27.
  EXPECT_EQ(json::decode<AppConfig>(json::Value(first26)).error().message,
            "invalid length 26, expected struct AppConfig with 47 elements");
  EXPECT_EQ(json::decode<AppConfig>(json::Value(true)).error().message,
            "invalid type: boolean `true`, expected struct AppConfig");
}

}  // namespace
}  // namespace dravo::config
