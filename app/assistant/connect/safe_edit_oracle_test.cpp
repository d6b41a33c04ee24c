// The settings-file editor against an independent reader: every file of a corpus
// (comments, trailing commas, CRLF, duplicate keys elsewhere, look-alike members) has
// Dravo's entry added or replaced and removed; jsonc-parser (tools/jsonc_oracle) must read
// each result as the original with only that change, every byte outside the object
// holding the change must stay, and it must see the same entry in the original as
// Dravo's reader does.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/assistant/assistant_test_support.h"
#include "app/assistant/connect/real_tools_test_support.h"
#include "app/assistant/connect/safe_edit.h"
#include "core/base/json.h"

namespace dravo::app::assistant::connect {
namespace {

// The space and the apostrophe need no escape in JSON. One corpus text holds this same command
// with "args": ["--mcp", 2]; the number makes it a different entry, so adding still has to rewrite
// it.
const ServerEntry kEntry{"/opt/it's here/dravo-app", {"--mcp"}};

// Each text must be one the reader accepts, because the test stops at the first refusal: no text
// may have dravo twice inside mcpServers. The "/top" and "/nested" entries sit outside the root's
// mcpServers, so they count as no entry and must survive both edits.
const char* const kCorpus[] = {
    "",
    " \n",
    "// nothing yet\n",
    "/* a block */ {}",
    "{}",
    "{\n  \"theme\": \"dark\", // the look\n  /* servers */\n  \"mcpServers\": {\n    \"other\": {\"command\": \"x\"},\n  },\n}\n",
    "{\r\n  \"mcpServers\": {\r\n    \"a\": 1,\r\n    \"dravo\": {\"command\": \"/old\", \"args\": []}, // mine\r\n  }\r\n}\r\n",
    "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"dravo\": {\"command\": \"/old\"}\n  }\n}\n",
    "{\n  \"mcpServers\": {\n    \"dravo\": {},\n    \"a\": 1\n  }\n}\n",
    "{\n  \"mcpServers\": {\n    \"dravo\": {\"command\": \"/old\", \"args\": [\"--mcp\",],},\n  },\n}",
    "{\"mcpServers\":{}}",
    "{\"mcpServers\": {\"dravo\": {\"command\": \"/opt/it's here/dravo-app\", \"args\": [\"--mcp\", 2]}}}",
    R"({"a": 1, "a": 2, "mcpServers": {"x": {}, "x": {}}})",
    "{\n\t\"a\": 1\n}\n",
    "{\n  \"dravo\": {\"command\": \"/top\"},\n  \"projects\": {\"mcpServers\": {\"dravo\": {\"command\": \"/nested\"}}}\n}\n",
    "{\"note\": \"// not a comment, {\\\"mcpServers\\\": 1}\", \"url\": \"http://x/*y*/\"}",
    "{\"ü\": \"caf\\u00e9 ☕\", \"mcpServers\": {\"zeta\": {\"args\": [\"a\\\\b\"]}} /* end */}\n// tail\n",
    "{\r\n  // first\r\n  \"mcpServers\": { // servers\r\n    \"dravo\": { \"command\": \"/old\", \"args\": [ \"--mcp\" ] } // old\r\n  } // done\r\n}",
    "{\n    \"globalShortcut\": \"\",\n    \"mcpServers\": {\n        \"fs\": {\n            \"command\": \"npx\",\n"
    "            \"args\": [\"-y\", \"server\"],\n        },\n        \"dravo\": {\"command\": \"/a\", \"args\": [\"--mcp\"]},\n"
    "    },\n}\n",
};

// One edit that changed something. With `wanted` empty, `after` must hold no entry.
struct Case {
  std::string before;
  std::string after;
  std::optional<ServerEntry> wanted;
};

// Goes through text and back to get a parsed value that can be compared. An entry without
// arguments still gets "args": [], so a missing list and an empty one look the same.
json::Value entry_json(const ServerEntry& e) {
  json::Writer w;
  w.begin_object().key("command").value(e.command).key("args").begin_array();
  for (const std::string& a : e.args) w.value(a);
  w.end_array().end_object();
  return *json::parse(w.text());
}

TEST(SafeEditOracle, JsoncParserReadsEveryEditAsTheOriginalWithOnlyDravosEntryChanged) {
  // Without the parser on this machine the test is skipped, not failed.
  const auto oracle = testing::real_tool(testing::kJsoncParser);
  if (!oracle) GTEST_SKIP() << testing::missing(testing::kJsoncParser);

  std::vector<Case> cases;
  // Runs parallel to `cases`: both are pushed together, so index i means the same edit in each.
  std::vector<std::optional<ServerEntry>> read_by_us;
  for (const char* text : kCorpus) {
    auto present = entry_in(text, "x.json");
    ASSERT_TRUE(present) << text << ": " << present.error();
    // A text holding another entry gives two cases, one replaced and one removed. A text without
    // one, such as "{}", gives a single case, since removing from it changes nothing.
    for (const auto& wanted : {std::optional<ServerEntry>(kEntry), std::optional<ServerEntry>()}) {
      auto edited = apply(text, "x.json", wanted);
      ASSERT_TRUE(edited) << text << ": " << edited.error();
      if (!*edited) {
        // Nothing to change: the entry is already as wanted.
        EXPECT_EQ(*present, wanted) << text;
        continue;
      }
      cases.push_back({text, **edited, wanted});
      read_by_us.push_back(*present);
    }
  }
  // With no cases the loop at the end would pass without having checked anything.
  ASSERT_FALSE(cases.empty());

  testing::TempDir dir;
  const auto file = dir.path() / "cases.json";
  {
    json::Writer w;
    w.begin_array();
    for (const Case& c : cases) {
      w.begin_object().key("before").value(c.before).key("after").value(c.after).key("wanted");
      if (c.wanted) w.value(entry_json(*c.wanted));
      else w.null();
      w.end_object();
    }
    w.end_array();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before node opens it.
    std::ofstream(file) << w.text();
  }
  // A single node process judges the whole batch.
  const auto ran =
      testing::run_shell("node " + testing::sh_quoted(DRAVO_SOURCE_DIR "/tools/jsonc_oracle/check_edits.cjs") + " " +
                         testing::sh_quoted(oracle->string()) + " " + testing::sh_quoted(file.string()));
  ASSERT_EQ(ran.status, 0) << ran.out;
  auto verdicts = json::parse(ran.out);
  ASSERT_TRUE(verdicts) << ran.out;
  // Verdicts are matched to cases by position, so a count that differs would pair them wrongly or
  // run past the end.
  ASSERT_EQ(verdicts->size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const json::Value& v = verdicts->as_array()->at(i);
    SCOPED_TRACE("before:\n" + cases[i].before + "\nafter:\n" + cases[i].after);
    // The streamed part is evaluated only when the expectation fails, so "why" is needed only
    // beside a verdict that is not ok.
    EXPECT_EQ(v.find("ok")->as_bool(), true) << *v.find("why")->as_string();
    const json::Value* seen = v.find("seen");
    // Both sides must be equally lenient: for "args": ["--mcp", 2] our reader gives no arguments,
    // so the script has to report "args": [] too.
    if (read_by_us[i]) EXPECT_EQ(*seen, entry_json(*read_by_us[i]));
    else EXPECT_TRUE(seen->is_null()) << json::to_string(*seen);
  }
}

}  // namespace
}  // namespace dravo::app::assistant::connect
