// The support bundles: redaction rules, the archives' entries, the repro bundle's two
// trace forms, and how a bundle file reaches the disk.
#include "app/commands/diagnostics_bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <fstream>

#include "core/config/test_files.h"

namespace dravo::commands::bundle {
namespace {

namespace fs = std::filesystem;
using config::testing::ScopedTestDir;

// The archive's entries in order, name and contents.
std::vector<std::pair<std::string, std::string>> entries_of(const Bytes& bytes) {
  // Libzip reports failures of the two opening calls through this structure, which has to be
  // initialised before it is passed to either.
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer: the source only borrows the bytes, so they have to
  // stay alive and unchanged until the archive is closed below.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error);
  // A fatal assertion needs a function returning void, so this one only records the failure and
  // the next check returns an empty list. Callers therefore compare the number or names of the
  // entries before they index into the result.
  EXPECT_NE(z, nullptr);
  std::vector<std::pair<std::string, std::string>> out;
  if (!z) return out;
  // Libzip's index follows the order of the archive's directory, which is what lets the tests
  // check that an entry comes first, last or at a fixed position.
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    // The size here is the uncompressed one, so the buffer has room for the whole entry and a
    // single read can fill it.
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, i, 0);
    zip_fread(f, data.data(), data.size());
    zip_fclose(f);
    // The compression method and the file attributes are checked here rather than in one test, so
    // they are held for the entries of every archive that passes through this helper.
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
    zip_uint8_t os;
    zip_uint32_t attributes;
    zip_file_get_external_attributes(z, i, 0, &os, &attributes);
    EXPECT_EQ(os, ZIP_OPSYS_UNIX);
    // For an entry made on Unix the upper 16 bits of the attributes hold the file mode. 0100644 is
    // a regular file (0100000) that its owner may write and everyone may read (0644).
    EXPECT_EQ(attributes >> 16, 0100644u);
    // The name points into memory owned by the archive. It is copied into a string here, before
    // the archive is closed and that memory goes away.
    out.emplace_back(st.name, std::move(data));
  }
  zip_close(z);
  return out;
}

// Opens and unpacks the whole archive again, so the entry checks above run on each call as well.
std::vector<std::string> names_of(const Bytes& bytes) {
  std::vector<std::string> names;
  for (auto& e : entries_of(bytes)) names.push_back(e.first);
  return names;
}

// Binary mode keeps carriage returns and invalid bytes exactly as given, which the log and
// settings tests depend on. The stream is a temporary, so the file is flushed and closed by the
// end of the statement and a bundle built next reads it complete.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Case does not matter, and the word "key" alone does not make a name sensitive: "api_key" is
// masked, while "hold_to_talk_key" and "keyboard_layout" stay readable. Names such as "own_server"
// and "calendar_accounts" are masked although they contain no word for a secret.
TEST(BundleRedaction, SensitiveNames) {
  const struct {
    std::string_view name;
    bool sensitive;
  } cases[] = {{"api_key", true},           {"Authorization", true},     {"own_server", true},
               {"calendar_accounts", true}, {"VOCABULARY", true},        {"hold_to_talk_key", false},
               {"keyboard_layout", false},  {"dictate_shortcut", false}, {"path", false},
               {"refresh_token", true},     {"Client_SECRET", true}};
  for (const auto& c : cases) EXPECT_EQ(is_sensitive_key(c.name), c.sensitive) << c.name;
}

// A quoted value is masked up to its closing quote, spaces included, and an escaped quote does not
// close it. Without a closing quote the rest of the line is masked, and the opening quote goes
// too. A quote at the very end of the line does close the value, even after a space. An empty
// value stays empty, a query parameter is masked only up to the next "&", and repeated spaces
// survive.
TEST(BundleRedaction, LogLines) {
  const struct {
    std::string_view line;
    std::string_view masked;
  } cases[] = {
      {R"(INFO x: call api_key="sk one two" model="m" n=3)", R"(INFO x: call api_key="***REDACTED***" model="m" n=3)"},
      {"token=abc123 n=1", "token=***REDACTED*** n=1"},
      {R"(secret="never closed and the rest)", "secret=***REDACTED***"},
      {R"(secret="never closed ends ")", R"(secret="***REDACTED***")"},
      {"api_key= n=1", "api_key= n=1"},
      {"url=https://h/p?a=1&access_token=xyz&b=2", "url=https://h/p?a=1&access_token=***REDACTED***&b=2"},
      {"hold_to_talk_key=right_ctrl", "hold_to_talk_key=right_ctrl"},
      {"a  b", "a  b"},
      {R"(auth="x\" y" z=1)", R"(auth="***REDACTED***" z=1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_log_line(c.line), c.masked) << c.line;
}

// A missing log folder and a missing settings file are no errors. Their entries are left out, and
// the bundle still carries the manifest and the note.
TEST(DebugBundle, NothingToReadGivesTheManifestAndTheNote) {
  ScopedTestDir dir("dravo-bundle-");
  auto bytes = build(dir.path() / "no-logs", dir.path() / "no-config.json", "1.2.3+abcdef0", 1700000000);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  auto entries = entries_of(*bytes);
  ASSERT_EQ(names_of(*bytes), (std::vector<std::string>{"manifest.json", "traces/README.txt"}));
  // The whole text is compared, so the two-space indent, the key order and the missing final line
  // feed are all part of what is held here.
  EXPECT_EQ(entries[0].second, "{\n  \"build\": \"1.2.3+abcdef0\",\n  \"generated_at_unix_s\": 1700000000\n}");
  EXPECT_TRUE(entries[1].second.starts_with("This general debug bundle does not include dictation traces"));
  EXPECT_EQ(entries[1].second.back(), '\n');
}

// Covers the path from files on disk to entries: log lines are masked one by one, and settings are
// masked, sorted and indented.
TEST(DebugBundle, LogsAndSettingsAreRedacted) {
  ScopedTestDir dir("dravo-bundle-");
  const fs::path logs = dir.path() / "logs";
  // The carriage returns are dropped on the way into the bundle, so "two\r\n" is expected back as
  // "two\n". The next file has no final line feed, and none may be added.
  write(logs / "dravo.log", "one api_key=\"a b\" x=1\r\ntwo\r\n");
  write(logs / "dravo.log.1", "no final line feed");
  write(logs / "crashes" / "crash.json", "{}");  // a folder: skipped
  write(
      dir.path() / "config.json",
      R"({"own_server":{"base_url":"http://h","model":"m"},"hold_to_talk_key":"fn","cleanup_mode":"local","nested":{"b":1,"a_token":"t"}})");
  auto bytes = build(logs, dir.path() / "config.json", "v", 1);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  std::map<std::string, std::string> by_name;
  // The map loses the archive's order, so the first and last entries are checked separately
  // through the list of names.
  for (auto& [n, d] : entries_of(*bytes)) by_name[n] = d;
  // Uses a count because indexing the map with a missing name would insert an empty entry.
  EXPECT_EQ(by_name.count("logs/crashes"), 0u);
  EXPECT_EQ(by_name["logs/dravo.log"], "one api_key=\"***REDACTED***\" x=1\ntwo\n");
  EXPECT_EQ(by_name["logs/dravo.log.1"], "no final line feed");
  // "own_server" is an object in the file but comes out as one masked string, so its address and
  // model are gone together. "a_token" shows that masking and sorting reach nested objects.
  EXPECT_EQ(by_name["config.json"],
            "{\n  \"cleanup_mode\": \"local\",\n  \"hold_to_talk_key\": \"fn\",\n  \"nested\": {\n    \"a_token\": "
            "\"***REDACTED***\",\n    \"b\": 1\n  },\n  \"own_server\": \"***REDACTED***\"\n}");
  EXPECT_EQ(names_of(*bytes).front(), "manifest.json");
  EXPECT_EQ(names_of(*bytes).back(), "traces/README.txt");
}

// Settings that cannot be used do not fail the bundle. The entry then holds an object with the
// reason, the file's length and its hash. The first case is cut off after the colon, and the
// second holds the byte 0xff, which never occurs in UTF-8.
TEST(DebugBundle, UnusableSettingsBecomeTheErrorObject) {
  ScopedTestDir dir("dravo-bundle-");
  const struct {
    std::string bytes;
    std::string error_starts;
  } cases[] = {
      {"{\"a\":", "config unreadable/corrupt: not valid JSON: "},
      {"{\"a\":\"\xff\"}", "config unreadable/corrupt: not valid UTF-8: "},
  };
  for (const auto& c : cases) {
    write(dir.path() / "config.json", c.bytes);
    auto bytes = build(dir.path() / "none", dir.path() / "config.json", "v", 1);
    ASSERT_TRUE(bytes);
    // With no logs to add, the settings entry comes directly after the manifest, at index 1. That
    // it parses at all shows the replacement is valid JSON even when the source was not.
    auto config = json::parse(entries_of(*bytes)[1].second);
    ASSERT_TRUE(config);
    // The length counts the bytes of the file as read: 5 in the first case and 9 in the second,
    // where the invalid byte counts as one.
    EXPECT_EQ(*config->find("byte_length"), json::Value(uint64_t(c.bytes.size())));
    EXPECT_EQ(config->find("error")->as_string()->substr(0, c.error_starts.size()), c.error_starts);
    // A SHA-256 hash is 32 bytes, which makes 64 hexadecimal digits.
    EXPECT_EQ(config->find("sha256")->as_string()->size(), 64u);
  }
}

// The own server's model appears both in the engine fields and in the first attempt, so a test
// that searches the whole trace for it covers both places. The second attempt names another
// provider, whose model has to survive the masking.
pipeline_runner::HistoryEntry entry(std::string id, float level) {
  pipeline_runner::HistoryEntry e;
  e.trace.trace_id = std::move(id);
  e.trace.outcome = pipeline_runner::DictationOutcome::Pasted;
  e.trace.audio.rms_dbfs = level;
  e.trace.engine.llm_provider = "own_server";
  e.trace.engine.llm_model = "my-private-model";
  e.trace.cost.attempts.push_back({"own_server", "my-private-model", true, 1, 2, 0.0, 3});
  e.trace.cost.attempts.push_back({"openai", "gpt-x", true, 1, 2, 0.0, 3});
  e.raw_text = "what was said";
  e.inserted_at_unix_ms = 42;
  return e;
}

// Without content the texts are null, the keys are sorted and the own server's model is hidden.
// Audio is passed in on purpose: it must appear neither as an entry nor in the manifest's
// "audio_included".
TEST(ReproBundle, TextFreeTracesAreSortedMaskedAndWidened) {
  ScopedTestDir dir("dravo-bundle-");
  ReproInput input{{entry("t1", -42.3f), entry("t2", -10.5f), entry("t3", -1.0f)}, "t2", false, Bytes("RIFF")};
  auto bytes = build_repro(dir.path() / "none", dir.path() / "none.json", "v", input, 7);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  auto entries = entries_of(*bytes);
  ASSERT_EQ(names_of(*bytes),
            (std::vector<std::string>{"manifest.json", "traces/t1.json", "traces/t2.json", "traces/t3.json"}));
  EXPECT_EQ(entries[0].second,
            "{\n  \"audio_included\": false,\n  \"build\": \"v\",\n  \"bundle_type\": \"repro\",\n  "
            "\"content_included\": false,\n  \"generated_at_unix_s\": 7,\n  \"provenance\": \"repro\",\n  "
            "\"subject_trace_id\": \"t2\",\n  \"trace_count\": 3\n}");
  const std::string& t1 = entries[1].second;
  EXPECT_TRUE(t1.starts_with("{\n  \"cleaned_text\": null,")) << t1;
  EXPECT_NE(t1.find("\"raw_text\": null"), std::string::npos);
  // The level is a float widened to a double before it is printed. The float nearest to -42.3 is
  // slightly off, and the extra digits show it, whereas the full form below prints the short
  // "-42.3".
  EXPECT_NE(t1.find("-42.29999923706055"), std::string::npos);
  EXPECT_EQ(t1.find("my-private-model"), std::string::npos);
  EXPECT_NE(t1.find("gpt-x"), std::string::npos);
  // The closing quote in the search keeps it from matching "trace_id", so this compares the
  // positions of the two keys themselves.
  EXPECT_LT(t1.find("\"content_included\""), t1.find("\"trace\""));
}

// With content the trace keeps its own key order, the dictated text and the real model name, and
// the audio is stored under the subject's trace id.
TEST(ReproBundle, FullTracesKeepOrderTextsAndModels) {
  ScopedTestDir dir("dravo-bundle-");
  ReproInput input{{entry("t1", -42.3f)}, "t1", true, Bytes("RIFF")};
  auto bytes = build_repro(dir.path() / "none", dir.path() / "none.json", "v", input, 7);
  ASSERT_TRUE(bytes);
  auto entries = entries_of(*bytes);
  ASSERT_EQ(names_of(*bytes), (std::vector<std::string>{"manifest.json", "traces/t1.json", "audio/t1.wav"}));
  const std::string& t1 = entries[1].second;
  EXPECT_TRUE(t1.starts_with("{\n  \"trace\": {")) << t1;
  EXPECT_NE(t1.find("\"raw_text\": \"what was said\""), std::string::npos);
  EXPECT_NE(t1.find("my-private-model"), std::string::npos);
  // The comma pins the end of the number, so a longer rendering with more digits would not match.
  EXPECT_NE(t1.find("-42.3,"), std::string::npos);
  EXPECT_TRUE(t1.ends_with("\"content_included\": true\n}")) << t1;
  EXPECT_EQ(entries[2].second, "RIFF");
}

// Two entries with one trace id would need the same name in the archive, and the second is
// refused. A level that is not a number has no form in JSON. Either one fails the whole build
// instead of leaving a trace out unnoticed.
TEST(ReproBundle, FailuresNameTheEntry) {
  ScopedTestDir dir("dravo-bundle-");
  ReproInput twice{{entry("same", -1.0f), entry("same", -2.0f)}, std::nullopt, false, std::nullopt};
  auto dup = build_repro(dir.path(), dir.path() / "none.json", "v", twice, 1);
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().to_string().starts_with("could not build zip archive: start traces/same.json: "));
  ReproInput nan{{entry("n", std::numeric_limits<float>::quiet_NaN())}, std::nullopt, false, std::nullopt};
  auto bad = build_repro(dir.path(), dir.path() / "none.json", "v", nan, 1);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("could not build zip archive: trace record serialize: "))
      << bad.error().to_string();
}

// Covers the choice of a free name, the permissions of folder and file, and that nothing but the
// finished bundles stays behind.
TEST(BundleFile, TwoInOneSecondGetTwoNamesAndAPlantedLinkIsNotFollowed) {
  ScopedTestDir dir("dravo-bundle-");
  // Neither of the two levels exists yet, so the first write has to create both.
  const fs::path folder = dir.path() / "data" / "repro-bundles";
  auto first = write_new_bundle(folder, "dravo-repro", 1700000000, "one");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->filename(), "dravo-repro-1700000000.zip");
  auto second = write_new_bundle(folder, "dravo-repro", 1700000000, "two");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->filename(), "dravo-repro-1700000000-2.zip");

  // A link planted where the next name would go: neither followed nor replaced.
  const fs::path target = dir.path() / "elsewhere.zip";
  // The link's target does not exist. A check that follows links would take the name for free, and
  // writing through it would create the target, which is what the check for the target below would
  // catch.
  fs::create_symlink(target, folder / "dravo-repro-1700000001.zip");
  auto third = write_new_bundle(folder, "dravo-repro", 1700000001, "three");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->filename(), "dravo-repro-1700000001-2.zip");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(folder / "dravo-repro-1700000001.zip"));

  struct stat st {};
  ASSERT_EQ(::stat(third->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Four names are expected: the two bundles of the first second, the planted link and the third
  // bundle. The iterator lists the link as an entry of its own without following it.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 4u);  // no temporary file is left
  std::ifstream in(*second);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "two");
}

}  // namespace
}  // namespace dravo::commands::bundle
