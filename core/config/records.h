// The nested records of the settings and the dictation model choice.
//
// Plain values: copy them freely; none of them holds a secret (keys live in the
// KeyStore). `OwnServerConfig` is only built through `OwnServerConfig::create`, so
// every instance holds a normalised address, a trimmed model and a bounded size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/config/enums.h"
#include "core/config/own_server_url.h"

namespace dravo::config {

// The largest context size, in tokens, kept for a model.
inline constexpr uint32_t kMaxContextTokens = 131072;

// Why `OwnServerConfig::create` refused its arguments.
struct OwnServerError {
  enum class Kind : uint8_t { Address, EmptyModel };
  Kind kind;
  BaseUrlError address = BaseUrlError::Empty;  // set when kind is Address

  std::string to_string() const;
  bool operator==(const OwnServerError&) const = default;
};

class OwnServerConfig {
 public:
  // Normalises the address, trims the model, maps a context size of 0 to none and
  // caps larger ones at kMaxContextTokens.
  static Result<OwnServerConfig, OwnServerError> create(std::string_view base_url, std::string_view model,
                                                        std::optional<uint32_t> context_tokens);

  const std::string& base_url() const { return base_url_; }
  const std::string& model() const { return model_; }
  std::optional<uint32_t> context_tokens() const { return context_tokens_; }

  bool operator==(const OwnServerConfig&) const = default;

 private:
  friend struct RecordAccess;  // the decoder, which takes stored values as they stand
  OwnServerConfig() = default;
  std::string base_url_;
  std::string model_;
  std::optional<uint32_t> context_tokens_;
};

struct VocabularyEntry {
  std::string spoken;
  std::string written;
  bool operator==(const VocabularyEntry&) const = default;
};

struct SnippetEntry {
  std::string trigger;
  std::string expansion;
  bool operator==(const SnippetEntry&) const = default;
};

struct CalendarAccount {
  CalendarProvider provider = CalendarProvider::Google;
  std::string account;
  std::vector<std::string> calendars;
  bool operator==(const CalendarAccount&) const = default;
};

// A recurring calendar series: the same id at two providers is two keys.
struct SeriesKey {
  CalendarProvider provider = CalendarProvider::Google;
  std::string series_id;
  bool operator==(const SeriesKey&) const = default;
};

struct SetupProgress {
  SetupStep step = SetupStep::Welcome;
  std::optional<bool> models_skipped;  // "modelsSkipped"
  bool try_counted = false;            // "tryCounted"
  bool operator==(const SetupProgress&) const = default;
};

// A device as audio capture enumerates it, in a saved device order.
struct InputDevice {
  std::string id;
  std::string name;
  InputTransport transport = InputTransport::Other;
  uint64_t first_seen_ms = 0;
  bool operator==(const InputDevice&) const = default;
};

// One entry of a device order: the system's current default device, or one device.
struct InputDeviceEntry {
  std::optional<InputDevice> device;  // none: SystemDefault

  static InputDeviceEntry system_default() { return {}; }
  static InputDeviceEntry of(InputDevice d) { return InputDeviceEntry{std::move(d)}; }
  bool is_system_default() const { return !device.has_value(); }
  bool operator==(const InputDeviceEntry&) const = default;
};

// Whether the dictation model follows the release's recommendation or was picked.
struct DictationModelChoice {
  std::optional<std::string> picked;  // none: follows_release

  static DictationModelChoice follows_release() { return {}; }
  static DictationModelChoice pick(std::string model_id) { return {std::move(model_id)}; }
  bool follows() const { return !picked.has_value(); }
  bool operator==(const DictationModelChoice&) const = default;
};

}  // namespace dravo::config

DRAVO_FORMAT_AS_STRING(dravo::config::OwnServerError);
