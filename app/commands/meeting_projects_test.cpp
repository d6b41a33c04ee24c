/*
 * Drives the project, tag, description, project-export and prompt-preview commands through a
 * MeetingRig and compares their JSON replies with the expected text. Stored meetings come from
 * rig.add, which puts a row in the rig's store, while go_live marks an id as the running meeting
 * without giving it a row. The tables of cases run in order against one store, so a later case can
 * depend on what an earlier one saved. The export tests answer the folder dialog with a fake and
 * then look at what landed on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/commands/meeting_test_support.h"
#include "app/shell/file_dialogs_test_support.h"
#include "core/base/atomic_file.h"
#include "core/meeting/export/export.h"

namespace dravo::commands::testing {
namespace {

std::string id_arg(const std::string& id) { return "{\"meetingId\":" + json_text(id) + "}"; }

// Collects paths relative to the folder, subfolders included, so a stray file at any depth shows
// up in a comparison. A folder that does not exist gives an empty set, because the directory
// iterator would throw on it.
std::set<std::string> entries(const std::filesystem::path& folder) {
  std::set<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    names.insert(std::filesystem::relative(e.path(), folder).string());
  return names;
}

// The id is checked before the store is opened, and opening the store is what makes the meetings
// folder. The missing folder at the end therefore shows that the order of those two steps held for
// all five commands.
TEST(MeetingIdCheck, IdsThatAreNotMeetingIdsAreRefusedBeforeTheStoreOpens) {
  MeetingRig rig;
  const std::string gone = err_text("That meeting is no longer here.").json;
  const std::string full = meeting_id_at(1);
  // An empty id, a path out of the folder, an id cut to 25 characters, one with a character too
  // many, and one in lower case.
  const std::string bad_ids[] = {"", "../x", full.substr(0, 25), full + "0", "01hzzzzzzzzzzzzzzzzzzzzzzz"};
  for (const std::string& id : bad_ids) {
    const std::string q = json_text(id);
    const std::pair<const char*, std::string> calls[] = {
        {"get_meeting_project", "{\"meetingId\":" + q + "}"},
        {"set_meeting_project", "{\"meetingId\":" + q + ",\"project\":\"p\"}"},
        {"set_meeting_tags", "{\"meetingId\":" + q + ",\"tags\":[\"a\"]}"},
        {"get_meeting_context", "{\"meetingId\":" + q + "}"},
        {"set_meeting_context", "{\"meetingId\":" + q + ",\"text\":\"t\"}"},
    };
    // The other arguments are valid in each call, so the id alone can be the cause of the refusal.
    for (const auto& [name, args] : calls) EXPECT_EQ(rig.call(name, args), err(gone)) << name << " " << id;
  }
  // No call opened the store, so the meetings folder was never made.
  EXPECT_FALSE(std::filesystem::exists(rig.meetings_dir()));
}

// A name is cleaned first and then matched, ignoring case, against the names already in use; a
// match takes the spelling that is stored.
TEST(MeetingProjectCommands, NamesAreCleanedAndTakeTheStoredSpelling) {
  MeetingRig rig;
  const auto a = rig.add(1'000);
  const auto b = rig.add(2'000);
  struct Case {
    std::string id;
    std::string project;
    Answer want;
  };
  // Order matters here: the third case stores "Alpha", which the fourth then meets as "alpha" and
  // gets back in the stored spelling. In the first case the JSON escape \t becomes a tab, and the
  // tab with its three spaces shrinks to one space. A blank name clears the project and answers
  // null. The 61 letters are one over the limit, and the last id is well formed but has no row.
  const Case cases[] = {
      {a.id, "\"Q3\\t   plan\"", ok("\"Q3 plan\"")},
      {a.id, "\"   \"", ok("null")},
      {a.id, "\"Alpha\"", ok("\"Alpha\"")},
      {b.id, "\"alpha\"", ok("\"Alpha\"")},
      {b.id, "\"" + std::string(61, 'x') + "\"", err_text("Keep a project name to 60 characters or fewer.")},
      {meeting_id_at(3'000), "\"p\"", err_text("That meeting is no longer here.")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rig.call("set_meeting_project", "{\"meetingId\":" + json_text(c.id) + ",\"project\":" + c.project + "}"),
              c.want)
        << c.project;
  }
  // The refused 61-letter name did not disturb the project that meeting b already had.
  EXPECT_EQ(rig.call("get_meeting_project", id_arg(b.id)), ok("\"Alpha\""));
  // Both meetings count under one name, and "Q3 plan" is not listed because no meeting holds it
  // any more.
  EXPECT_EQ(rig.call("meeting_projects"), ok(R"([{"name":"Alpha","meetings":2,"openItems":0}])"));

  // The live meeting has no row yet: it is still starting.
  const std::string live = meeting_id_at(4'000);
  // An id without a row gets two different answers: the one at 3'000 above is "no longer here",
  // while the live one is told to try again.
  rig.go_live(live);
  EXPECT_EQ(rig.call("get_meeting_project", id_arg(live)),
            err_text("This meeting is still starting. Try again in a moment."));
}

// A null meetingId addresses the draft for a meeting that has not started, where any other value
// names a stored one.
TEST(MeetingProjectCommands, DraftsAreKeptUntilAMeetingStarts) {
  MeetingRig rig;
  const auto a = rig.add(1'000);
  // Puts the spelling "Roadmap" into the store, so that the draft " roadmap " below has something
  // to match after it is trimmed.
  ASSERT_EQ(rig.call("set_meeting_project", "{\"meetingId\":" + json_text(a.id) + ",\"project\":\"Roadmap\"}"),
            ok("\"Roadmap\""));
  EXPECT_EQ(rig.call("set_meeting_project", R"({"meetingId":null,"project":" roadmap "})"), ok("\"Roadmap\""));
  EXPECT_EQ(rig.call("get_meeting_project", R"({"meetingId":null})"), ok("\"Roadmap\""));
  EXPECT_EQ(rig.call("set_meeting_context", R"({"meetingId":null,"text":"  Plan Q3  "})"),
            ok(R"({"text":"Plan Q3","changed":false,"wordLimit":150,"charLimit":1000})"));
  EXPECT_EQ(rig.call("get_meeting_context", R"({"meetingId":null})"),
            ok(R"({"text":"Plan Q3","changed":false,"wordLimit":150,"charLimit":1000})"));

  // From here on a draft can still be read but not written. The last read proves that the refused
  // "other" did not replace "Plan Q3".
  rig.go_live(meeting_id_at(2'000));
  const Answer refused = err_text("A meeting has started, so this was not saved.");
  EXPECT_EQ(rig.call("set_meeting_context", R"({"meetingId":null,"text":"other"})"), refused);
  EXPECT_EQ(rig.call("set_meeting_project", R"({"meetingId":null,"project":"other"})"), refused);
  EXPECT_EQ(rig.call("get_meeting_context", R"({"meetingId":null})"),
            ok(R"({"text":"Plan Q3","changed":false,"wordLimit":150,"charLimit":1000})"));
}

// Tags follow the same pattern as project names: trimmed, compared without regard to case, and
// given the spelling already stored. The limit counts the tags left after repeats are dropped.
TEST(MeetingProjectCommands, TagsFollowTheFilingRules) {
  MeetingRig rig;
  const auto a = rig.add(1'000);
  const auto b = rig.add(2'000);
  // Ten tags, t0 to t9, are shared by two lists. One is closed with "T3", which repeats t3 and
  // leaves ten; the other is closed with "t10" and has eleven different tags. The copy has to be
  // taken before "t10" is appended.
  std::string eleven = "[";
  for (int i = 0; i < 10; ++i) eleven += "\"t" + std::to_string(i) + "\",";
  const std::string with_repeat = eleven + "\"T3\"]";
  eleven += "\"t10\"]";
  struct Case {
    std::string id;
    std::string tags;
    Answer want;
  };
  // Meeting a must come first, since its "Ops" is the spelling that b's "OPS" receives. A list
  // with one bad tag is refused whole, even when "ok" stands before it. An empty list is valid and
  // clears the tags.
  const Case cases[] = {
      {a.id, R"(["Ops", "ops", " q3 "])", ok(R"(["Ops","q3"])")},
      {b.id, R"(["OPS"])", ok(R"(["Ops"])")},
      {b.id, eleven, err_text("A meeting can have up to 10 tags.")},
      {b.id, with_repeat, ok(R"(["t0","t1","t2","t3","t4","t5","t6","t7","t8","t9"])")},
      {b.id, R"(["ok", "   "])", err_text("Type a tag.")},
      {b.id, "[\"ok\",\"" + std::string(33, 'x') + "\"]", err_text("Keep a tag to 32 characters or fewer.")},
      {b.id, "[]", ok("[]")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rig.call("set_meeting_tags", "{\"meetingId\":" + json_text(c.id) + ",\"tags\":" + c.tags + "}"), c.want)
        << c.tags;
}

TEST(MeetingProjectCommands, DescriptionsOfStoredMeetings) {
  MeetingRig rig;
  const auto a = rig.add(1'000);
  const std::string set = "{\"meetingId\":" + json_text(a.id) + ",\"text\":";
  // 151 words of one letter and a space are 302 characters, well under 1000, so the word limit
  // must be what refuses them. The next text is the reverse: one word of 1001 characters.
  std::string words151;
  for (int i = 0; i < 151; ++i) words151 += "a ";
  EXPECT_EQ(rig.call("set_meeting_context", set + json_text(words151) + "}"),
            err_text("Keep the description to 150 words or fewer."));
  EXPECT_EQ(rig.call("set_meeting_context", set + json_text(std::string(1001, 'x')) + "}"),
            err_text("Keep the description to 1000 characters or fewer."));
  EXPECT_EQ(rig.call("set_meeting_context", set + "\" Launch review \"}"),
            ok(R"({"text":"Launch review","changed":false,"wordLimit":150,"charLimit":1000})"));

  // Until notes exist, a new description reports changed as false. These notes are marked as made
  // from description revision 1, which gives later saves something to differ from.
  dm::NotesRecord notes;
  notes.meeting_id = a.id;
  notes.title = "n";
  notes.context_rev = 1;
  ASSERT_TRUE(rig.store().insert_notes(notes));
  // Saving the same words again does not count as a change; the different text after it does, and
  // the flag is still set when the description is read back.
  EXPECT_EQ(rig.call("set_meeting_context", set + "\"Launch review\"}"),
            ok(R"({"text":"Launch review","changed":false,"wordLimit":150,"charLimit":1000})"));
  EXPECT_EQ(rig.call("set_meeting_context", set + "\"Launch and hiring\"}"),
            ok(R"({"text":"Launch and hiring","changed":true,"wordLimit":150,"charLimit":1000})"));
  EXPECT_EQ(rig.call("get_meeting_context", id_arg(a.id)),
            ok(R"({"text":"Launch and hiring","changed":true,"wordLimit":150,"charLimit":1000})"));
  EXPECT_EQ(rig.call("set_meeting_context", "{\"meetingId\":" + json_text(meeting_id_at(9)) + ",\"text\":\"x\"}"),
            err_text("That meeting is no longer here."));
}

// Two meetings in project "Ops" with everything that goes into an export file name in common, and
// a fake folder dialog that a test sets before it calls the command.
class ProjectExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cast registers the fake under the dialog's base type rather than its own.
    rig.states->manage(std::static_pointer_cast<shell::FolderDialog>(dialog));
    // Two meetings of one minute with one title: one export name.
    for (uint64_t start : {120'000, 121'000}) {
      // 120'000 ms and 121'000 ms are 00:02:00 and 00:02:01, the same minute, so with the title
      // "X" both meetings want the same file name.
      rig.add(start, dm::MeetingState::complete(), "X");
      ASSERT_TRUE(
          rig.store().update_meeting(meeting_id_at(start), [](dm::MeetingRecord& r) { r.filing.project = "Ops"; }));
    }
    std::filesystem::create_directories(folder);
  }
  // The rig has to be declared before the folder, whose initializer calls rig.root(); members are
  // built in the order they are declared.
  MeetingRig rig;
  std::shared_ptr<shell::testing::FakeFolderDialog> dialog = std::make_shared<shell::testing::FakeFolderDialog>();
  std::filesystem::path folder = rig.root() / "out";
};

TEST_F(ProjectExport, TwoExportsIntoOneFolderNumberTheSecondSet) {
  dialog->answer = std::optional<std::filesystem::path>(folder);
  const std::string args = R"({"project":"ops","withTranscript":false})";
  const std::string reply = "{\"folder\":" + json_text(folder.string()) + ",\"files\":2}";
  EXPECT_EQ(rig.call("export_project_folder", args), ok(reply));
  EXPECT_EQ(rig.call("export_project_folder", args), ok(reply));
  // The project is found without regard to case, but the dialog title shows the name as the caller
  // wrote it, not the stored "Ops".
  EXPECT_EQ(dialog->titles, (std::vector<std::string>{"Choose a folder for ops", "Choose a folder for ops"}));
  const auto row = rig.store().meeting(meeting_id_at(120'000)).value().value();
  const std::string file = dm::markdown::export_file_name(row, std::nullopt);
  // Drops the three characters of ".md" so that a number can go before the extension.
  const std::string name = file.substr(0, file.size() - 3);
  // The first export takes the plain name and (2), and the second goes on with (3) and (4) instead
  // of replacing them. Comparing the whole folder also shows that no temporary file stays behind.
  EXPECT_EQ(entries(folder),
            (std::set<std::string>{name + ".md", name + " (2).md", name + " (3).md", name + " (4).md"}));
}

TEST_F(ProjectExport, CancelsRefusalsAndTheClipboardText) {
  // The fake has not been given an answer yet, which counts as a cancel: the reply is a successful
  // null, not an error.
  EXPECT_EQ(rig.call("export_project_folder", R"({"project":"Ops","withTranscript":true})"), ok("null"));
  dialog->answer = Err(std::string("not a local file: sftp://host/x"));
  EXPECT_EQ(rig.call("export_project_folder", R"({"project":"Ops","withTranscript":true})"),
            err_text("That location could not be used: not a local file: sftp://host/x"));
  // An empty project is refused before the dialog opens, which is why four export calls leave
  // three titles below.
  EXPECT_EQ(rig.call("export_project_folder", R"({"project":"none","withTranscript":true})"),
            err_text("No meetings are in that project."));
  // The chosen folder is not created when it is missing; the write fails with ENOENT and the reply
  // carries the system's message.
  dialog->answer = std::optional<std::filesystem::path>(rig.root() / "missing");
  EXPECT_EQ(rig.call("export_project_folder", R"({"project":"Ops","withTranscript":true})"),
            err_text("Could not save the files: " + os_error_message(ENOENT)));
  EXPECT_TRUE(entries(folder).empty());
  EXPECT_EQ(dialog->titles.size(), 3u);

  auto copied = rig.call("copy_project_markdown", R"({"project":"OPS","withTranscript":false})");
  ASSERT_TRUE(copied.ok) << copied.json;
  std::vector<dm::query::MeetingDocument> docs;
  // Newest meeting first: the bundle's text depends on the order of the documents, so this list
  // has to match the command's.
  for (uint64_t start : {121'000, 120'000})
    docs.push_back(dm::query::MeetingDocument::read(rig.store(), meeting_id_at(start)).value().value());
  EXPECT_EQ(copied, ok(json_text(dm::markdown::render_project_bundle("OPS", docs, false))));
}

// The preview returns the prompt itself, so the sample conversation must appear in its user part
// word for word, speaker labels included.
TEST(MeetingPromptPreview, TheSampleLinesAreThePromptsTranscript) {
  MeetingRig rig;
  const Answer a = rig.call("get_meeting_prompt_preview");
  ASSERT_TRUE(a.ok) << a.json;
  auto v = json::parse(a.json).value();
  EXPECT_EQ(*v.find("promptVersion")->as_string(), "meeting-summary/v4");
  const std::string user = *v.find("user")->as_string();
  for (const char* line : {"Me: Right, shall we start with the release?",
                           "Speaker 1: The build went up last night, so the notes are the only thing left.",
                           "Me: Then I'll write the release note tomorrow morning."})
    EXPECT_NE(user.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace dravo::commands::testing
