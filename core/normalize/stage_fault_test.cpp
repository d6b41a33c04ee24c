// Fault injection for the stage's guard: an allocation failure at any point inside
// `run` gives the input unchanged with `degraded` set, never an exception.
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "core/base/log_capture.h"
#include "core/normalize/stage.h"

namespace {
// Allocations left before the one that fails on this thread; negative means none fails.
thread_local long g_allocations_before_failure = -1;
}  // namespace

void* operator new(std::size_t size) {
  if (g_allocations_before_failure >= 0 && g_allocations_before_failure-- == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
// g++ pairs its inlined allocator calls with these replacements and warns wrongly.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace dravo::normalize {
namespace {

TEST(StageFault, FailureInsideRunIsDegraded) {
  const std::vector<config::VocabularyEntry> vocabulary{{"dravo", "Dravo"}};
  const std::vector<config::SnippetEntry> snippets{{"my sig", "Best, Maria"}};
  const NormalizeStage stage = NormalizeStage::from_settings(vocabulary, snippets);
  const std::string input = "dravo paid five dollars and twenty cents at three pm my sig";
  log::ScopedCapture capture(log::Level::Error);
  size_t degraded = 0;
  for (long failing = 0; failing < 60; ++failing) {
    g_allocations_before_failure = failing;
    NormalizeOutcome out = stage.run(input);
    g_allocations_before_failure = -1;
    if (!out.degraded) continue;
    ++degraded;
    EXPECT_EQ(out.text, input);
    EXPECT_TRUE(out.spans.empty());
    EXPECT_EQ(out.edits, 0u);
    EXPECT_EQ(out.silent_skips, 0u);
  }
  EXPECT_GT(degraded, 0u);
  EXPECT_TRUE(capture->contains_message(
      "normalize stage panicked; returning degraded=true so the caller can fail the dictation "
      "(docs/rules/architecture.md rule 2 -- no silent un-normalized substitution). This is a BUG "
      "-- the stage is deterministic and has no legitimate panic path."));
}

}  // namespace
}  // namespace dravo::normalize
