// The interface every source of hotkey events implements (the hold-to-talk key, the
// tier-1 tap and the tier-0 global shortcut), its error, and the few services of the
// application a source reaches (notices, the settings-changed event, the trust check,
// the push-to-talk warning). `start` and `stop` are called from one thread at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/hotkey/notice.h"

namespace dravo::hotkey {

struct HotkeyError {
  enum class Kind { Registration, ListenerInstall };
  Kind kind;
  std::string message;
  std::string to_string() const;  // "hotkey registration failed: {}" / "hotkey listener install failed: {}"
  bool operator==(const HotkeyError&) const = default;
};

class HotkeySource {
 public:
  virtual ~HotkeySource() = default;
  virtual Status<HotkeyError> start() = 0;
  virtual void stop() = 0;
};

// What sources need of the application. Every member may be empty (then nothing happens;
// `input_trusted` empty counts as trusted). Called from the sources' own threads.
struct AppHooks {
  std::function<void(const Notice&)> notify;
  std::function<void()> settings_changed;
  std::function<bool()> input_trusted;
  std::function<void(int kind, std::string message)> set_ptt_warning;
};

}  // namespace dravo::hotkey

DRAVO_FORMAT_AS_STRING(dravo::hotkey::HotkeyError);
