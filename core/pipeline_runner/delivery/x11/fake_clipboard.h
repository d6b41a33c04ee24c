// In-memory Clipboard and PasteKeyboard for tests: a clipboard with one content and
// switches for each refusal, and a keyboard that records its key edges.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "core/pipeline_runner/delivery/x11/clipboard.h"
#include "core/pipeline_runner/delivery/x11/paste_keys.h"

namespace dravo::pipeline_runner {

// The clipboard proper is scripted in full; PRIMARY only keeps its items.
class FakeClipboard : public Clipboard {
 public:
  PasteboardSnapshot snapshot(Selection selection) override;
  ClipboardWrite write_text(Selection selection, std::string_view text) override;
  uint64_t change_count(Selection selection) override;
  void restore(Selection selection, const std::vector<PasteboardItem>& items) override;
  uint64_t requests_answered(Selection selection) override;
  bool await_requests(Selection selection, uint64_t since, const RequestWait& wait) override;
  bool hand_over_to_manager(std::chrono::milliseconds) override { return false; }

  // What another program writing to the clipboard does.
  void write_from_elsewhere(std::vector<PasteboardItem> items);
  std::vector<PasteboardItem> items() const;
  std::vector<PasteboardItem> primary_items() const;
  int restores() const;

  bool target_asks = true;         // what await_requests reports
  std::vector<Selection> awaited;  // the selections waited on

  bool list_items = true;  // false: snapshot() cannot list the content
  bool accept_text = true;
  bool accept_marker = true;
  // Runs once inside the next change_count() read after a write (a writer racing the wait).
  std::function<void()> before_next_count;

 private:
  mutable std::mutex mu_;
  std::vector<PasteboardItem> items_, primary_;
  uint64_t count_ = 0, primary_count_ = 0;
  int restores_ = 0;
  bool after_write_ = false;
  int count_reads_since_write_ = 0;
};

struct KeyEdge {
  uint32_t keycode;
  bool down;
  bool operator==(const KeyEdge&) const = default;
};

class FakePasteKeyboard : public PasteKeyboard {
 public:
  bool accessibility_trusted() override {
    if (before_trust_check) before_trust_check();
    return trusted;
  }
  Result<std::unique_ptr<KeySession>, std::string> open() override;
  std::vector<KeyEdge> edges() const;

  bool trusted = true;
  std::function<void()> before_trust_check;  // runs right after the clipboard write
  std::optional<std::string> open_error;
  std::map<PasteKey, uint32_t> layout{
      {PasteKey::Control, 37}, {PasteKey::Shift, 50}, {PasteKey::V, 55}, {PasteKey::Insert, 118}};
  std::optional<uint32_t> failing_keycode;  // key edges of this code fail
  std::optional<FocusedWindow> focus() override {
    std::lock_guard lock(mu);
    if (focus_reads.empty()) return focused;
    auto next = focus_reads.front();
    focus_reads.erase(focus_reads.begin());
    return next;
  }
  std::optional<FocusedWindow> focused = FocusedWindow{7, "editor", "Editor"};
  std::vector<std::optional<FocusedWindow>> focus_reads;  // answered first, in order
  mutable std::mutex mu;
  std::vector<KeyEdge> sent;
};

}  // namespace dravo::pipeline_runner
