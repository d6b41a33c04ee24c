/*
 * Runs one set of behaviour tests against both the in-memory store and the LMDB store, so that
 * either can stand in for the other. A typed fixture builds a new store in its own temporary
 * folder for each test and talks to it through the TraceStore interface. The tests pass explicit
 * times to entry and prune_at, which makes order and cutoffs exact; the stamping test alone uses
 * the real clock. The last tests check the text helpers and the error sentences without a store.
 */
#include "core/pipeline_runner/history_store.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/pipeline_runner/history_test_support.h"
#include "core/pipeline_runner/lmdb_trace_store.h"

namespace dravo::pipeline_runner {
namespace {

using testing::entry;

// The behaviour both stores share, run against each.
struct MemoryKind {
  // Takes the folder only to match LmdbKind, so the fixture can call either kind in the same way.
  static std::unique_ptr<TraceStore> make(const std::filesystem::path&) {
    return std::make_unique<InMemoryTraceStore>();
  }
};
struct LmdbKind {
  static std::unique_ptr<TraceStore> make(const std::filesystem::path& dir) {
    auto s = LmdbTraceStore::open(dir / "history.redb");
    EXPECT_TRUE(s) << s.error().to_string();
    return std::move(*s);
  }
};

template <typename Kind>
class BothStores : public ::testing::Test {
 protected:
  // Must be declared before store_: members are built in order and destroyed in reverse, so the
  // folder exists before the store opens and outlives it.
  testing::TempDir dir_;
  std::unique_ptr<TraceStore> store_ = Kind::make(dir_.path());

  // A failed ASSERT leaves this helper but not the test that called it, so the test carries on
  // after recording the failure.
  void insert(HistoryEntry e) { ASSERT_TRUE(store_->insert(std::move(e))); }
  std::vector<std::string> recent_ids(size_t limit) {
    std::vector<std::string> ids;
    auto entries = store_->recent(limit);
    // EXPECT, because ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(entries);
    for (const auto& e : *entries) ids.push_back(e.trace.trace_id);
    return ids;
  }
};

using Kinds = ::testing::Types<MemoryKind, LmdbKind>;
// Instantiates each TYPED_TEST below once per kind. Their bodies reach fixture members through
// `this->` because the base class depends on the type parameter.
TYPED_TEST_SUITE(BothStores, Kinds);

TYPED_TEST(BothStores, RecentIsNewestFirstWithinLimit) {
  EXPECT_TRUE(this->store_->recent(5)->empty());
  this->insert(entry("a", 100));
  // Inserted out of time order on purpose: a store that returned plain insertion order would
  // answer a, c, b.
  this->insert(entry("c", 300));
  this->insert(entry("b", 200));
  EXPECT_TRUE(this->store_->recent(0)->empty());
  EXPECT_EQ(this->recent_ids(5), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(this->recent_ids(2), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(*this->store_->first_inserted_at_unix_ms(), 100u);
  EXPECT_EQ(this->store_->by_id("b")->value(), entry("b", 200));
  // The star unwraps the result and leaves the optional: an unknown id is a successful answer with
  // no entry, not an error.
  EXPECT_FALSE(*this->store_->by_id("zzz"));
}

TYPED_TEST(BothStores, ReinsertReplacesTheWholeEntry) {
  EXPECT_FALSE(*this->store_->first_inserted_at_unix_ms());
  this->insert(entry("a", 100));
  this->insert(entry("b", 200));
  // The later time must also move the entry: "a" goes from behind "b" at 200 to in front of it at
  // 300.
  HistoryEntry again = entry("a", 300);
  again.raw_text = "new raw";
  this->insert(again);
  this->insert(entry("b", 200));  // same time: still one key
  EXPECT_EQ(this->recent_ids(10), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(this->store_->by_id("a")->value(), again);
}

TYPED_TEST(BothStores, TextsSurviveOnlyOnTheTwentyNewest) {
  // Times run from 10 to 210. The 21st insert pushes e1 out of the window, and e2 becomes the
  // oldest entry with texts.
  for (uint64_t i = 1; i <= 21; ++i) this->insert(entry("e" + std::to_string(i), i * 10));
  auto oldest = this->store_->by_id("e1")->value();
  EXPECT_FALSE(oldest.raw_text);
  EXPECT_FALSE(oldest.cleaned_text);
  EXPECT_EQ(oldest.trace, entry("e1", 10).trace);
  EXPECT_TRUE(this->store_->by_id("e2")->value().raw_text);
  auto all = *this->store_->recent(50);
  ASSERT_EQ(all.size(), 21u);
  EXPECT_FALSE(all.back().raw_text);
  // Each insert has already applied the bound, so an explicit sweep finds nothing left to clear.
  EXPECT_EQ(*this->store_->bound_last_n_texts(), 0u);
}

// An entry stored without texts must not end the sweep early: the entries behind it
// still lose their texts once they leave the window.
TYPED_TEST(BothStores, TextlessEntryDoesNotShieldOlderTexts) {
  this->insert(entry("old", 10));
  HistoryEntry textless = entry("failed", 20);
  textless.raw_text.reset();
  textless.cleaned_text.reset();
  this->insert(textless);
  // These 20 newer entries fill the window, leaving "failed" in place 21 and "old" in place 22.
  for (uint64_t i = 0; i < 20; ++i) this->insert(entry("n" + std::to_string(i), 100 + i));
  EXPECT_FALSE(this->store_->by_id("old")->value().raw_text);
  EXPECT_FALSE(this->store_->by_id("failed")->value().raw_text);
}

TYPED_TEST(BothStores, PruneClearsAtTheRetentionBoundary) {
  constexpr uint64_t kDay = 86'400'000;
  // With 7 days the cutoff is day 93 exactly. The three entries sit one millisecond before it, on
  // it and one after it, so the first two are cleared.
  const uint64_t now = 100 * kDay;
  this->insert(entry("older", now - 7 * kDay - 1));
  this->insert(entry("boundary", now - 7 * kDay));
  this->insert(entry("inside", now - 7 * kDay + 1));
  EXPECT_EQ(*this->store_->prune_at(0, now), 0u);
  EXPECT_TRUE(this->store_->by_id("older")->value().raw_text);
  EXPECT_EQ(*this->store_->prune_at(7, now), 2u);
  EXPECT_FALSE(this->store_->by_id("boundary")->value().raw_text);
  EXPECT_TRUE(this->store_->by_id("inside")->value().raw_text);
  EXPECT_EQ(*this->store_->prune_at(7, now), 0u);  // only entries that still had a text count
}

TYPED_TEST(BothStores, PruneWithNowBelowTheSpanOnlyTakesTimeZero) {
  this->insert(entry("zero", 0));
  this->insert(entry("one", 1));
  // 30 days reach back past time zero, so the cutoff is 0 and an entry stamped 1 is already too
  // new to clear.
  EXPECT_EQ(*this->store_->prune_at(30, 5), 1u);
  EXPECT_TRUE(this->store_->by_id("one")->value().raw_text);
}

TYPED_TEST(BothStores, DeliveredRowsKeepDeliveredDictationsOldestFirst) {
  const std::vector<std::pair<DictationOutcome, bool>> outcomes = {
      {DictationOutcome::Pasted, true},    {DictationOutcome::ClipboardFallback, true},
      {DictationOutcome::Failed, false},   {DictationOutcome::CleanupOnly, false},
      {DictationOutcome::NoSpeech, false},
  };
  uint64_t t = 1000;
  for (const auto& [outcome, kept] : outcomes) {
    HistoryEntry e = entry("o" + std::to_string(t), t);
    e.trace.outcome = outcome;
    e.trace.timings_ms.e2e = t + 1;
    // Every entry gets a clean-up time, but only the clipboard fallback lists an attempt, so the
    // pasted row must come back without its 50.
    e.trace.timings_ms.cleanup = 50;
    e.trace.words_dictated = 7;
    if (outcome == DictationOutcome::ClipboardFallback)
      e.trace.cost.attempts.push_back({"openai", "m", true, 1, 1, 0.1, 40});
    this->insert(e);
    t += 1000;
  }
  auto rows = *this->store_->delivered_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (DeliveredRow{1001, std::nullopt, 1000, 7}));  // no attempt: no clean-up time
  EXPECT_EQ(rows[1], (DeliveredRow{2001, 50, 2000, 7}));
}

// Writing an id again moves its usage row to the new time, or drops it when the new
// outcome was not delivered.
TYPED_TEST(BothStores, DeliveredRowsFollowTheLatestWriteOfAnId) {
  this->insert(entry("a", 100));
  this->insert(entry("b", 200));
  // The row for "a" must move from 100 to 300, not appear twice.
  this->insert(entry("a", 300));
  HistoryEntry failed = entry("b", 200);
  failed.trace.outcome = DictationOutcome::Failed;
  // Same id and same time with a new outcome: the row has to go although the entry's place in time
  // is unchanged.
  this->insert(failed);
  auto rows = *this->store_->delivered_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].inserted_at_unix_ms, 300u);
  failed.trace.outcome = DictationOutcome::ClipboardFallback;
  // Turning the outcome back must restore the row, which sorts first again because 200 is before
  // 300.
  this->insert(failed);
  rows = *this->store_->delivered_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].inserted_at_unix_ms, 200u);
}

TYPED_TEST(BothStores, NowForStoreStampsIncreasingTimes) {
  // Only the trace is taken from the helper's entry; its time of 0 is dropped and the store
  // supplies the real one.
  NewHistoryEntry a{entry("a", 0).trace, "r", "c"};
  NewHistoryEntry b{entry("b", 0).trace, "r", "c"};
  HistoryEntry ea = std::move(a).now_for_store(*this->store_);
  HistoryEntry eb = std::move(b).now_for_store(*this->store_);
  // Equal times are allowed, since both stamps may fall within one millisecond.
  EXPECT_GE(eb.inserted_at_unix_ms, ea.inserted_at_unix_ms);
  // A lower bound that a time in seconds or a small counter would fail.
  EXPECT_GT(ea.inserted_at_unix_ms, 1'600'000'000'000u);
  EXPECT_EQ(ea.raw_text, "r");
}

// A failed dictation is stored with empty texts: it keeps them for the sweeps, but has
// no text to show, so the history offers no Copy for it.
TYPED_TEST(BothStores, AFailedEntryStoredWithEmptyTextsHasNoText) {
  HistoryEntry failed = entry("failed", 100);
  failed.trace.outcome = DictationOutcome::Failed;
  failed.raw_text.reset();
  failed.cleaned_text.reset();
  this->insert(failed);
  const HistoryEntry stored = this->store_->by_id("failed")->value();
  // The texts were absent on insert and come back present but empty, which is how a reader tells
  // this entry from a swept one.
  EXPECT_EQ(stored.raw_text, "");
  EXPECT_TRUE(keeps_texts(stored));
  EXPECT_FALSE(has_text(stored));
  this->insert(entry("pasted", 200));
  EXPECT_TRUE(has_text(this->store_->by_id("pasted")->value()));
}

TEST(HistoryTexts, OnlyANonEmptyTextCounts) {
  using Text = std::optional<std::string>;
  struct Case {
    Text raw, cleaned;
    bool keeps, shown;
  };
  // Covers absent, empty and filled texts: one present text is enough to keep, but showing needs
  // one with characters in it.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, false},  // cleared by a sweep
      {"", "", true, false},                       // a failed dictation
      {"", std::nullopt, true, false},
      {"", "Cleaned.", true, true},
      {"raw", "", true, true},
      {std::nullopt, "Cleaned.", true, true},
  };
  for (const Case& c : cases) {
    HistoryEntry e = entry("e", 1);
    e.raw_text = c.raw;
    e.cleaned_text = c.cleaned;
    EXPECT_EQ(keeps_texts(e), c.keeps) << c.raw.value_or("(none)") << " / " << c.cleaned.value_or("(none)");
    EXPECT_EQ(has_text(e), c.shown) << c.raw.value_or("(none)") << " / " << c.cleaned.value_or("(none)");
  }
}

TEST(TraceStoreError, Sentences) {
  EXPECT_EQ(TraceStoreError::open("/x/history.redb", "busy").to_string(),
            "could not open trace store at /x/history.redb: busy");
  EXPECT_EQ(TraceStoreError::operation("boom").to_string(), "trace store operation failed: boom");
  // Goes through the fmt formatter, which must give the same sentence as to_string.
  EXPECT_EQ(fmt::format("{}", TraceStoreError::serialization("bad")), "could not (de)serialize a history record: bad");
}

}  // namespace
}  // namespace dravo::pipeline_runner
