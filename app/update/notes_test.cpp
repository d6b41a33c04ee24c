/*
 * Tests the two readers of the release notes, the choice of fix lines and the reply about the
 * current notes. One helper builds notes text from a few parts, and tables of cases feed it to the
 * strict check_notes, comparing the refusal text as well as the verdict. The same odd input then
 * goes to the lenient parse_manifest_notes, which must accept it and fall back. The last test runs
 * on the notes bundled with the build, so its expected numbers change with their text.
 */
#include "app/update/bundled_notes.h"

#include <gtest/gtest.h>

#include "notice/notifier.h"

namespace dravo::app::updater {
namespace {

// Nothing is escaped: the headline must be plain text, fixes must be a whole JSON value, and extra
// lands right after it, so it has to start with its own comma, as in ,"extra":1.
std::string notes_text(const std::string& headline, int features, const std::string& fixes = "{}",
                       const std::string& extra = "") {
  std::string f;
  for (int i = 0; i < features; ++i)
    f += std::string(i ? "," : "") + R"({"icon":"mic","title":"t","body":"b","pane":null})";
  return R"({"version":"2.10.0","headline":")" + headline + R"(","features":[)" + f + R"(],"fixes":)" + fixes + extra +
         "}";
}

TEST(ReleaseNotesCheck, TheSheetsLimitsHold) {
  // The limit counts characters: the first letter takes two bytes in UTF-8, so a count of bytes
  // would give 49 and refuse this headline.
  const std::string accents48 = "é" + std::string(47, 'a');  // 48 characters, 49 bytes
  struct Case {
    std::string text;
    std::string error;  // empty: passes
  };
  // Each limit is tried on its last good value and the first bad one: 48 and 49 characters, 4 and
  // 5 features. Three spaces lie within 1-48 yet are refused, so a blank headline counts as
  // missing. A fixes key must share major and minor with the notes' version, here 2.10, and its
  // list may be empty.
  const Case cases[] = {
      {notes_text(std::string(48, 'h'), 1), ""},
      {notes_text(accents48, 4), ""},
      {notes_text(std::string(49, 'h'), 1),
       "headline must be 1-48 characters, not 49: \"" + std::string(49, 'h') + "\""},
      {notes_text("   ", 1), "headline must be 1-48 characters, not 3: \"   \""},
      {notes_text("h", 5), "features must hold 1-4 items, not 5"},
      {notes_text("h", 0), "features must hold 1-4 items, not 0"},
      {notes_text("h", 1, R"({"2.9.3":["x"]})"), "fixes key \"2.9.3\" is not a 2.10.Z"},
      {notes_text("h", 1, R"({"2.10.7":[]})"), ""},
      {notes_text("h", 1, R"({"2.10.7":["a","b","c","d"]})"), "fixes for 2.10.7 must hold at most 3 lines, not 4"},
  };
  for (const auto& c : cases) {
    auto got = check_notes(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.text << ": " << (got ? "" : got.error());
    } else {
      // ASSERT rather than EXPECT, because error() may only be read from a result that failed.
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // Unknown keys, icons and pages fail the strict form; the lenient reader maps them.
  EXPECT_FALSE(check_notes(notes_text("h", 1, "{}", R"(,"extra":1)")));
  // Three oddities at once: an unknown icon, an unknown pane and an extra key. The lenient reader
  // turns the icon into sparkle, drops the pane and passes over the key.
  const std::string odd =
      R"({"version":"2.10.0","headline":"h","features":[{"icon":"rocket","title":"t","body":"b","pane":"about"}],"extra":1})";
  EXPECT_FALSE(check_notes(odd));
  auto lenient = parse_manifest_notes(odd);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->features[0].icon, "sparkle");
  EXPECT_EQ(lenient->features[0].pane, std::nullopt);
  // A fixes entry is kept whole or dropped whole: 2.10.2 holds one good line and a number, and its
  // good line goes too.
  auto object_form = parse_manifest_notes(
      R"({"version":"2.10.0","headline":"h","features":[{"icon":{"bell":null},"title":"t","body":"b","pane":{"home":null}}],)"
      R"("fixes":{"2.10.1":"not a list","2.10.2":["a",3],"2.10.3":["kept"]}})");
  ASSERT_TRUE(object_form);
  EXPECT_EQ(object_form->features[0].icon, "bell");
  EXPECT_EQ(object_form->features[0].pane, "home");
  EXPECT_EQ(object_form->fixes, (std::map<std::string, std::vector<std::string>>{{"2.10.3", {"kept"}}}));
}

// The strict form reads an icon and a pane as one of their words (bare, or a one-key
// object of it with a null value) and refuses any other with every accepted word.
TEST(ReleaseNotesCheck, IconsAndPanesAreTheirWordsAlone) {
  const std::string icons =
      "`server`, `notes`, `check`, `mic`, `bolt`, `sparkle`, `shield`, `bell`, `home`, `calendar`, `record`";
  const std::string pages =
      "`home`, `dictation_history`, `dictation_words`, `dictation_settings`, `meetings_recorder`, `meetings_past`, "
      "`meetings_voices`, `meetings_settings`, `settings_general`, `settings_devices`, `settings_models`, "
      "`settings_integrations`, `settings_privacy`, `settings_about`";
  // An empty pane leaves the key out, while the text null writes it with a null value; both must
  // read as no pane.
  auto feature = [](const std::string& icon, const std::string& pane) {
    return R"({"version":"2.10.0","headline":"h","features":[{"icon":)" + icon + R"(,"title":"t","body":"b")" +
           (pane.empty() ? "" : R"(,"pane":)" + pane) + "}]}";
  };
  struct Case {
    std::string icon, pane;
    std::string read_icon;
    std::optional<std::string> read_pane;
    std::string error{};  // a part of the refusal; empty: reads
  };
  std::vector<Case> cases;
  for (const auto icon : kFeatureIcons) cases.push_back({'"' + std::string(icon) + '"', "null", std::string(icon), {}});
  // Walks the page codes from 0 to the first one without a name, so pages are covered only while
  // their codes run without a gap.
  for (uint8_t code = 0; auto page = notice::page_name(code); ++code)
    cases.push_back({R"("mic")", '"' + std::string(*page) + '"', "mic", std::string(*page)});
  // Words are matched with their case, so Mic is refused. An object form must carry null:
  // {"mic":1} fails on its value although its key is known.
  const Case odd[] = {
      {R"({"bell":null})", R"({"home":null})", "bell", "home"},
      {R"("sparkle")", "", "sparkle", std::nullopt},
      {R"("rocket")", "null", "", {}, "unknown variant `rocket`, expected one of " + icons},
      {R"("Mic")", "null", "", {}, "unknown variant `Mic`, expected one of " + icons},
      {R"("mic")", R"("about")", "", {}, "unknown variant `about`, expected one of " + pages},
      {R"("mic")", R"({"about":null})", "", {}, "unknown variant `about`, expected one of " + pages},
      {R"({"mic":1})", "null", "", {}, "invalid type: integer `1`, expected unit"},
      {"5", "null", "", {}, "invalid type: integer `5`, expected string or map"},
      {R"("mic")", "3", "", {}, "invalid type: integer `3`, expected string or map"},
  };
  cases.insert(cases.end(), std::begin(odd), std::end(odd));
  for (const auto& c : cases) {
    const std::string text = feature(c.icon, c.pane);
    auto got = check_notes(text);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << text << ": " << got.error();
      EXPECT_EQ(got->features[0].icon, c.read_icon) << text;
      EXPECT_EQ(got->features[0].pane, c.read_pane) << text;
    } else {
      ASSERT_FALSE(got) << text;
      // Only a part is compared, which leaves the text around the refusal free.
      EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
    }
  }
  // A key given twice is refused by name.
  auto twice = check_notes(
      R"({"version":"2.10.0","headline":"h","features":[{"icon":"mic","icon":"bell","title":"t","body":"b"}]})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("duplicate field `icon`"), std::string::npos) << twice.error();
}

// The lower bound is left out and the upper one included: from 2.10.3 to 2.10.5 gives the lines of
// 2.10.5 and 2.10.4. A line listed under two keys appears once, at its newest place, as "three a"
// does. The pre-release 2.10.5-rc.1 sorts before 2.10.5, so that key's fix stays out.
TEST(ReleaseNotesFixes, NewestKeyFirstUpToTheRunningVersion) {
  ReleaseNotes n;
  n.version = "2.10.0";
  n.fixes = {{"2.10.3", {"three a", "three b"}}, {"2.10.4", {"four a", "four b", "three a"}}, {"2.10.5", {"five"}}};
  EXPECT_EQ(n.fixes_between(std::nullopt, "2.10.4"),
            (std::vector<std::string>{"four a", "four b", "three a", "three b"}));
  EXPECT_EQ(n.fixes_between(std::nullopt, "2.10.5-rc.1"),
            (std::vector<std::string>{"four a", "four b", "three a", "three b"}));
  EXPECT_EQ(n.fixes_between("2.10.3", "2.10.5"), (std::vector<std::string>{"five", "four a", "four b", "three a"}));
  // Ten lines are on offer and six come back: all five of 2.10.2, then the first of 2.10.1.
  n.fixes = {{"2.10.1", {"a", "b", "c", "d", "e"}}, {"2.10.2", {"f", "g", "h", "i", "j"}}};
  EXPECT_EQ(n.fixes_between(std::nullopt, "2.10.4"), (std::vector<std::string>{"f", "g", "h", "i", "j", "a"}));
}

TEST(ReleaseNotesOfThisBuild, PassTheCheckAndListTheRunningFixes) {
  auto notes = bundled();
  ASSERT_TRUE(notes) << check_notes(bundled_text()).error();
  EXPECT_EQ(notes->headline.size(), 48u);
  const CurrentNotes current = current_notes(notes, std::nullopt, "2.10.4");
  EXPECT_EQ(current.label, "2.10");
  EXPECT_EQ(current.running_label, "2.10.4");
  EXPECT_FALSE(current.seen);
  EXPECT_EQ(current.fixes.size(), 3u);
  EXPECT_TRUE(current_notes(notes, "2.10.0", "2.10.4").seen);
  // Without notes the reply says seen, so there is nothing to point the user to. The running label
  // drops a zero patch: 2.10.0 becomes 2.10, while 2.10.4 above stays in full.
  const CurrentNotes none = current_notes(std::nullopt, std::nullopt, "2.10.0");
  EXPECT_EQ(json::to_string(current_notes_reply(none)),
            R"({"notes":null,"label":null,"runningLabel":"2.10","fixes":[],"seen":true})");
}

}  // namespace
}  // namespace dravo::app::updater
