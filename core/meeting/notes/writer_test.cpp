/*
 * Runs write against a meeting store opened in a temporary directory and reads the rows back
 * through the store. SetUp stores one meeting with four utterances that form three turns; the
 * helpers build answers and expected references from them. Several tests write a good pass first,
 * then check what a second pass changes or leaves.
 */
#include "core/meeting/notes/writer.h"

#include <gtest/gtest.h>

#include "core/meeting/notes/notes_test_support.h"
#include "core/meeting_records/timeline.h"

namespace dravo::meeting::notes {
namespace {

// Turn and seq numbers differ from turn 2 on (turn 2 is seq 3), so mixing them up fails the tests.
class Writer : public ::testing::Test {
 protected:
  void SetUp() override {
    set_owner_name(std::nullopt);
    // A fatal failure here keeps gtest from running the test body, which uses store_ unchecked.
    ASSERT_TRUE(store_);
    ASSERT_TRUE(store_->insert_meeting(meeting::testing::row(id_, 1000)));
    // Turns: 1 Me (seqs 1, 2), 2 Speaker 1 (seq 3), 3 Me (seq 4).
    utterances_ = testing::lines_of(id_, {{"mic", "I'll send the budget."},
                                          {"mic", "And the slides."},
                                          {"sys-4", "Priya owns the vendor contract."},
                                          {"mic", "Noted."}});
    ASSERT_TRUE(store_->write_utterance_batch(utterances_));
  }
  // The clock and the context revision are constants, so a stored NotesRecord can be compared
  // whole.
  NotesWriter writer(NotesScope scope) const {
    return NotesWriter(
        id_, store_, [] { return uint64_t{1'700'000'000'123}; }, 7, scope);
  }
  // seq runs from 1 to 4, while utterances_ is indexed from 0. The range covers the whole text, as
  // the writer's own references do.
  UtteranceRef ref(uint64_t seq) const {
    const auto& u = utterances_[seq - 1];
    return {u.id, {0, u.text.size()}};
  }
  // said_by and evidence are turn numbers, not seqs.
  static NotesItem item(std::string text, uint32_t said_by, std::vector<uint32_t> evidence,
                        std::optional<std::string> assignee = {}) {
    return {std::move(text), said_by, std::move(assignee), std::move(evidence), "Friday", "flag: x"};
  }
  static NotesResult with_summary(std::vector<NotesItem> items) {
    return {Summary{"Title", "Short", "Long"}, "meeting-summary/v4", "model-x", std::move(items)};
  }

  // Declared before store_, whose initializer reads its path; members are destroyed in reverse
  // order, so the fixture lets go of the store first.
  llm::testing::TempDir dir_;
  std::shared_ptr<MeetingStore> store_ = meeting::testing::open_store(dir_.path);
  std::string id_ = meeting::testing::id_at(1000);
  std::vector<Utterance> utterances_;
};

TEST_F(Writer, ItemsAreTiedToTheUtterancesOfTheirTurns) {
  // Three turns exist. The second item names turns 9, 0 and 7, so nothing ties it to an utterance
  // and it is skipped; the third also says 9 but cites turn 2, which is enough. That leaves 4 rows
  // of 5.
  const auto result = with_summary({
      item("Send the budget", 1, {1, 1, 2}, "Me"),
      item("Nothing to stand on", 9, {0, 7}),
      item("Draft the contract", 9, {2}, "Priya"),
      item("Ask someone", 3, {3}, "Omar"),
      item("Other letter case", 2, {2}, "speaker 1"),
  });
  auto report = writer(NotesScope::Full).write(result, utterances_, {});
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(*report, (NotesWriteReport{4, true}));
  auto items = store_->action_items(id_);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 4u);
  const auto& a = (*items)[0];
  EXPECT_EQ(a.seq, 1u);
  EXPECT_EQ(a.said_by, ref(1));
  EXPECT_EQ(a.evidence, (std::vector<UtteranceRef>{ref(1), ref(2), ref(3)}));  // each utterance once, in order met
  ASSERT_TRUE(a.assignee);
  // "Me" is the shown name of the mic track, so the owner is stored as that speaker and not as
  // text.
  EXPECT_EQ(a.assignee->kind, Assignee::Kind::Speaker);
  EXPECT_EQ(a.assignee->speaker, Attribution::attributed("mic"));
  EXPECT_EQ(a.due, "Friday");
  EXPECT_EQ(a.flagged, "flag: x");
  EXPECT_EQ(a.state, ActionItemState::Candidate);
  EXPECT_FALSE(a.edited);
  const auto& c = (*items)[1];
  EXPECT_EQ(c.seq, 3u);          // item 2 could not be tied to anything: its number stays unused
  EXPECT_EQ(c.said_by, ref(3));  // no turn 9: the first evidence
  ASSERT_TRUE(c.assignee);
  // "Priya" is no shown name, but turn 2 says it, so the owner is kept as text.
  EXPECT_EQ(c.assignee->kind, Assignee::Kind::Text);
  EXPECT_EQ(c.assignee->text, "Priya");
  EXPECT_FALSE((*items)[2].assignee);  // neither a shown name nor in the transcript
  EXPECT_FALSE((*items)[3].assignee);  // "speaker 1" is no shown name, and "speaker" is not in the transcript
  EXPECT_EQ((*items)[3].seq, 5u);
  auto notes = store_->notes(id_);
  ASSERT_TRUE(notes && *notes);
  EXPECT_EQ(**notes,
            (NotesRecord{id_, "Title", "Short", "Long", "meeting-summary/v4", "model-x", 1'700'000'000'123, 7}));
  // The writer makes no call of its own for this state; it changes along with the stored notes.
  EXPECT_EQ((*store_->meeting(id_))->notes, NotesState::Written);
}

TEST_F(Writer, AResultWithoutASummaryKeepsTheStoredNotes) {
  ASSERT_TRUE(writer(NotesScope::Full).write(with_summary({}), utterances_, {}));
  const auto before = *store_->notes(id_);
  // The item stays in the answer, so the full pass still has a row to write while the notes come
  // from the store.
  NotesResult none = with_summary({item("Send the budget", 1, {1})});
  none.summary.reset();
  auto report = writer(NotesScope::Full).write(none, utterances_, {});
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (NotesWriteReport{1, false}));
  EXPECT_EQ(*store_->notes(id_), before);
  EXPECT_EQ(store_->action_items(id_)->size(), 1u);

  // The same answer in summary-only scope leaves nothing to write, which is an error and not an
  // empty success.
  auto only = writer(NotesScope::SummaryOnly).write(none, utterances_, {});
  ASSERT_FALSE(only);
  EXPECT_EQ(only.error().code(), "no_summary");
  EXPECT_EQ(*store_->notes(id_), before);
}

TEST_F(Writer, SummaryOnlyLeavesTheItemsAlone) {
  ASSERT_TRUE(writer(NotesScope::Full).write(with_summary({item("Send the budget", 1, {1})}), utterances_, {}));
  auto report = writer(NotesScope::SummaryOnly).write(with_summary({}), utterances_, {});
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (NotesWriteReport{0, true}));
  EXPECT_EQ(store_->action_items(id_)->size(), 1u);
  // A full pass replaces the item list, so an answer without items empties it.
  ASSERT_TRUE(writer(NotesScope::Full).write(with_summary({}), utterances_, {}));
  EXPECT_TRUE(store_->action_items(id_)->empty());
}

TEST_F(Writer, BlankNotesAreAFailedPassThatStoresNothing) {
  ASSERT_TRUE(writer(NotesScope::Full).write(with_summary({item("Send the budget", 1, {1})}), utterances_, {}));
  const auto notes_before = *store_->notes(id_);
  const auto items_before = *store_->action_items(id_);
  // Both scopes give the same error, as the blank check comes before they part.
  for (NotesScope scope : {NotesScope::Full, NotesScope::SummaryOnly}) {
    // This item could be stored by itself in a full pass; unchanged items show that write returns
    // before storing rows.
    NotesResult blank = with_summary({item("Draft the contract", 3, {2})});
    // Spaces, line breaks and tabs count as blank, like the empty string.
    blank.summary = Summary{" ", "\n\t", ""};
    auto report = writer(scope).write(blank, utterances_, {});
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().code(), "empty_notes");
    EXPECT_EQ(report.error().message(), "the notes model answered an empty title, TL;DR and details");
    EXPECT_EQ(*store_->notes(id_), notes_before);
    EXPECT_EQ(*store_->action_items(id_), items_before);
  }
  // One part written is notes.
  NotesResult titled = with_summary({});
  titled.summary = Summary{"", "", "Long"};
  EXPECT_TRUE(writer(NotesScope::Full).write(titled, utterances_, {}));
}

TEST_F(Writer, AFailedActionItemCallIsReported) {
  NotesResult failed = with_summary({});
  failed.items_failed = true;
  auto report = writer(NotesScope::Full).write(failed, utterances_, {});
  ASSERT_TRUE(report);
  // A failed item call is still a successful write: the summary is stored and the third field
  // passes the failure on.
  EXPECT_EQ(*report, (NotesWriteReport{0, true, true}));
}

TEST_F(Writer, AGoneMeetingIsAStoreError) {
  // The answer below has a summary, so no stored notes are read and the error comes from the final
  // replace call.
  ASSERT_TRUE(store_->delete_meeting(id_));
  auto report = writer(NotesScope::Full).write(with_summary({}), utterances_, {});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().code(), "store_error");
  // The rest of the message is the store's own error text.
  EXPECT_TRUE(report.error().message().starts_with("the notes pass could not write to the meeting store: "));
}

}  // namespace
}  // namespace dravo::meeting::notes
