// The texts the system's own error types render into logs and error replies: one
// table, so a changed wording shows up here before a user or support reader meets it.
#include <gtest/gtest.h>

#include <string>

#include "core/config/key_store.h"
#include "core/config/memory_key_store.h"
#include "core/hotkey/x11/hotkey_source.h"
#include "core/pipeline_runner/segmenter.h"
#include "core/telemetry/otlp/otlp_sink.h"

namespace dravo::commands {
namespace {

using config::KeyProvider;
using config::KeyStoreError;

// The texts are rendered while the table is built, so each row simply compares two strings.
// Providers appear by their stored word, such as "own_server", not by the enumerator's name. The
// size passed to the second row is only printed: nothing is stored here, and the limit in the text
// comes from the error type itself.
TEST(ErrorTexts, EachVariantRendersItsText) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {KeyStoreError::backend(KeyProvider::OwnServer, "no such collection").to_string(),
       "keyring backend error for own_server: no such collection"},
      {KeyStoreError::too_large(KeyProvider::CalendarMicrosoft, 4096).to_string(),
       "a 4096-byte secret is over the 2560-byte limit for calendar_microsoft"},
      {hotkey::HotkeyError{hotkey::HotkeyError::Kind::Registration, "BadAccess"}.to_string(),
       "hotkey registration failed: BadAccess"},
      {hotkey::HotkeyError{hotkey::HotkeyError::Kind::ListenerInstall, "no XInput2"}.to_string(),
       "hotkey listener install failed: no XInput2"},
      {pipeline_runner::SegmentationAbort::vad("bad state").to_string(), "segmentation vad failure: bad state"},
      {pipeline_runner::SegmentationAbort::asr("engine gone").to_string(), "segmentation asr failure: engine gone"},
      {pipeline_runner::SegmentationAbort::dropped().to_string(),
       "segmentation abandoned: the capture tap reported a dropped chunk (exact gap detection, not a tolerance "
       "heuristic)"},
      {telemetry::otlp::TelemetryInitError{telemetry::otlp::TelemetryInitError::Kind::SpanExporter, "bad url"}
           .to_string(),
       "could not build the OTLP span exporter: bad url"},
      {telemetry::otlp::TelemetryInitError{telemetry::otlp::TelemetryInitError::Kind::MetricExporter, "bad url"}
           .to_string(),
       "could not build the OTLP metric exporter: bad url"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// The same 3000-byte value is offered to two providers. It is over the 2560-byte limit, so the
// calendar token is refused, while the API key of the same size is accepted.
TEST(ErrorTexts, OnlyCalendarTokensHaveASizeLimit) {
  config::MemoryKeyStore keys;
  const std::string big(3000, 't');
  auto refused = keys.set(KeyProvider::CalendarGoogle, big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "a 3000-byte secret is over the 2560-byte limit for calendar_google");
  // A refused value must leave nothing behind, not even a shortened one that would later pass for
  // a usable token.
  EXPECT_EQ(keys.is_set(KeyProvider::CalendarGoogle), false);
  EXPECT_TRUE(keys.set(KeyProvider::OpenAi, big));
  // Reading the key back and comparing all of it shows that the large value was stored whole and
  // not cut at the calendar limit.
  EXPECT_EQ(*keys.get(KeyProvider::OpenAi), std::optional<std::string>(big));
}

}  // namespace
}  // namespace dravo::commands
