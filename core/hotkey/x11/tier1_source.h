// The tier-1 dictate source: a listen-only key tap that, besides chords, serves a bare
// modifier (Control, Alt, Super or Shift), reporting when the trigger becomes held and
// when it is let go. A tap that keeps being lost degrades to the tier-0 chord for the
// rest of the run. (A bare Fn parses, but X never reports Fn, so it never fires.)
//
// `start` and `stop` are called from one thread at a time; TriggerState is used on the
// tap thread only.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/hotkey/hotkey_event.h"
#include "core/hotkey/x11/chord.h"
#include "core/hotkey/x11/global_shortcuts.h"
#include "core/hotkey/x11/hotkey_source.h"
#include "core/hotkey/x11/key_tap.h"
#include "core/hotkey/x11/tap_runner.h"

namespace dravo::hotkey {

struct Tier1Trigger {
  enum class Kind { Chord, Fn, Modifiers };
  Kind kind = Kind::Chord;
  Chord chord;             // Chord only
  uint32_t modifiers = 0;  // Modifiers only: one flag
  bool operator==(const Tier1Trigger&) const = default;
};

Result<Tier1Trigger, std::string> parse_trigger(std::string_view text);

using KeyPair = std::pair<uint16_t, uint16_t>;  // left and right key of one modifier
std::vector<KeyPair> modifier_groups(uint32_t modifiers);

struct TriggerState {
  std::vector<KeyPair> groups;
  std::set<uint16_t> watched;
  std::set<uint16_t> pressed;
  bool has_main = false;
  uint16_t main_key = 0;
  bool active = false;

  // Applies one key event; answers the edge it causes, if any.
  std::optional<HotkeyEdge> apply(const TapEvent& event);
};

Result<TriggerState, std::string> trigger_state_for(const Tier1Trigger& trigger);

struct Tier1Parts {
  Tier1Trigger trigger;
  Chord fallback;  // the chord tier 0 registers after a degrade
  EventSender events;
  std::shared_ptr<GlobalShortcuts> shortcuts;
  AppHooks app;
  KeyTapFactory taps;
  std::chrono::nanoseconds install_timeout = kTapInstallTimeout;
};

class Tier1Source : public HotkeySource {
 public:
  explicit Tier1Source(Tier1Parts parts);
  ~Tier1Source() override;

  Status<HotkeyError> start() override;
  void stop() override;
  bool degraded() const;

 private:
  void degrade();

  Tier1Parts parts_;
  TapRunner runner_;
  mutable std::mutex fallback_mu_;
  std::unique_ptr<HotkeySource> fallback_;
};

}  // namespace dravo::hotkey
