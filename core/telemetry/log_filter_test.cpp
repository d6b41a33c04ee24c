/*
 * Checks the filter mostly through a table: each row builds a filter from a raw value with
 * from_env_value and asks allows a single question. The remaining tests cover parse, max_level and
 * excluded directly. Rows with a malformed item use a level and target that would pass if just
 * that item were skipped, so they prove that the whole value is dropped.
 */
#include "core/telemetry/log_filter.h"

#include <gtest/gtest.h>

#include "core/telemetry/logging.h"

namespace dravo::logging {
namespace {

using log::Level;

struct Case {
  const char* value;  // nullptr: the variable is unset
  Level level;
  const char* target;
  bool passes;
};

class FilterDecides : public testing::TestWithParam<Case> {};

TEST_P(FilterDecides, ByLongestPrefixThenLevel) {
  const Case& c = GetParam();
  Filter f = Filter::from_env_value(c.value);
  // The null check is needed because streaming a null const char* is undefined, and the rows for
  // an unset variable hold one.
  EXPECT_EQ(f.allows(c.level, c.target), c.passes)
      << "value=" << (c.value ? c.value : "(unset)") << " target=" << c.target << " level=" << log::level_name(c.level);
}

// Rows often share a value to show both sides of a limit: "1" passes Error and stops Warn. In
// "warn,dravo_core::asr=off" the longer target decides first with level 0, so even Error (1) is
// refused there, while dravo_core::config falls through to the bare warn and passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterDecides,
    testing::Values(
        // Default: own modules at info, the runtime and the hub client at warn.
        Case{nullptr, Level::Info, "dravo_core::config", true},
        Case{nullptr, Level::Debug, "dravo_core::config", false}, Case{nullptr, Level::Info, "onnxruntime", false},
        Case{nullptr, Level::Warn, "onnxruntime", true}, Case{nullptr, Level::Error, "onnxruntime::session", true},
        Case{nullptr, Level::Info, "dravo_hub", false}, Case{nullptr, Level::Warn, "dravo_hub", true},
        // One malformed item discards the whole value.
        Case{"debug,dravo_core=loud", Level::Debug, "dravo_core::config", false},
        Case{"debug,dravo_core=loud", Level::Info, "onnxruntime", false},
        Case{"trace,a[span]=debug", Level::Debug, "a", false}, Case{"trace,=info", Level::Debug, "a", false},
        Case{"trace,a=info=debug", Level::Debug, "a", false}, Case{"trace,a b=info", Level::Debug, "a", false},
        Case{"trace,a{f=1}", Level::Debug, "a", false},
        // Not UTF-8 (a stray byte, an overlong slash): the default applies.
        Case{"trace,\xff", Level::Debug, "dravo_core::x", false},
        Case{"trace\xc0\xaf", Level::Debug, "dravo_core::x", false},
        // Present but empty, or only empty items: nothing passes.
        Case{"", Level::Error, "dravo_core::config", false}, Case{",,", Level::Error, "onnxruntime", false},
        // A valid value replaces the default entirely.
        Case{"debug", Level::Debug, "onnxruntime", true}, Case{"debug", Level::Trace, "dravo_core::x", false},
        Case{"dravo_core", Level::Trace, "dravo_core::asr", true},
        Case{"dravo_core", Level::Error, "dravo_app::tray", false},
        Case{"dravo_core=error,dravo_core::asr=debug", Level::Debug, "dravo_core::asr::engine", true},
        Case{"dravo_core=error,dravo_core::asr=debug", Level::Warn, "dravo_core::config", false},
        Case{"warn,dravo_core::asr=off", Level::Error, "dravo_core::asr", false},
        Case{"warn,dravo_core::asr=off", Level::Error, "dravo_core::config", true},
        Case{"info,warn", Level::Info, "x", false},  // the later of two equal targets wins
        Case{" info , onnxruntime = DEBUG ", Level::Debug, "onnxruntime", true}, Case{"INFO", Level::Info, "x", true},
        Case{"0", Level::Error, "x", false}, Case{"1", Level::Error, "x", true}, Case{"1", Level::Warn, "x", false},
        Case{"5", Level::Trace, "x", true}, Case{"x=3", Level::Info, "x::y", true},
        Case{"x=3", Level::Debug, "x::y", false}));

TEST(Filter, MalformedValuesDoNotParse) {
  // parse is called directly because from_env_value would hide the failure behind the default
  // filter. "foo=6" is one past the highest digit, and "=info" fails for its empty target, not its
  // level.
  for (const char* v : {"info,foo=", "=info", "foo=loud", "a[b]", "a{b}", "foo=6", "foo=-1"}) {
    EXPECT_FALSE(Filter::parse(v).has_value()) << v;
  }
}

TEST(Filter, MaxLevelIsTheMostVerboseDirective) {
  EXPECT_EQ(Filter::default_filter().max_level(), 3);
  // An empty list and an explicit "off" reach the same result by different ways: no directive at
  // all, and one directive at level 0.
  EXPECT_EQ(Filter::from_env_value("").max_level(), kLevelOff);
  EXPECT_EQ(Filter::from_env_value("off").max_level(), kLevelOff);
  // The target without a level counts as 5, which outweighs the 2 of the bare warn.
  EXPECT_EQ(Filter::from_env_value("warn,dravo_core::asr").max_level(), 5);
}

TEST(Filter, ExclusionMatchesTheToolkitPrefixOnly) {
  EXPECT_TRUE(excluded(kMcpToolkitPrefix));
  EXPECT_TRUE(excluded(std::string(kMcpToolkitPrefix) + "::service"));
  EXPECT_FALSE(excluded("dravo_core::assistant"));
  // The toolkit's name has to open the target; further inside it doesn't count.
  EXPECT_FALSE(excluded("relay::mcp_toolkit"));
}

}  // namespace
}  // namespace dravo::logging
