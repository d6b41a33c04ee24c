/*
 * Scripted clipboard and keyboard behind the delivery tests. Public switches decide which step
 * refuses, while writes, restores and key edges are recorded for later checks. One mutex guards
 * the clipboard's content and counters, another the keyboard's edges, so that tests may read them
 * from a different thread.
 */
#include "core/pipeline_runner/delivery/x11/fake_clipboard.h"

namespace dravo::pipeline_runner {

PasteboardSnapshot FakeClipboard::snapshot(Selection selection) {
  std::lock_guard lock(mu_);
  if (selection == Selection::Primary) return primary_;
  // No value means the content could not be listed, which differs from an empty list, the state of
  // an empty clipboard.
  if (!list_items) return std::nullopt;
  return items_;
}

ClipboardWrite FakeClipboard::write_text(Selection selection, std::string_view text) {
  std::lock_guard lock(mu_);
  // A refused write leaves the old content and the change count as they were, for either
  // selection.
  if (!accept_text) return {};
  PasteboardItem item{{"UTF8_STRING", std::string(text), "", 8}};
  if (accept_marker) item.push_back({std::string(kConcealedMarkerType), std::string(kConcealedMarkerValue), "", 8});
  if (selection == Selection::Primary) {
    primary_ = {std::move(item)};
    ++primary_count_;
    return {true, accept_marker};
  }
  items_ = {std::move(item)};
  ++count_;
  after_write_ = true;
  // Each write starts the read count again, so a hook set later can still fire after a new write.
  count_reads_since_write_ = 0;
  return {true, accept_marker};
}

uint64_t FakeClipboard::change_count(Selection selection) {
  if (selection == Selection::Primary) {
    std::lock_guard lock(mu_);
    return primary_count_;
  }
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    // The first read after a write is the delivery's own; the second one ends its wait.
    if (after_write_ && ++count_reads_since_write_ == 2) hook = std::move(before_next_count);
  }
  // Called with the lock released, since a hook that uses write_from_elsewhere takes the same
  // non-recursive mutex. The count is read afterwards and includes the hook's write: with a count
  // of 1 after the delivery's write, the first read gives 1 and the second gives 2.
  if (hook) hook();
  std::lock_guard lock(mu_);
  return count_;
}

void FakeClipboard::restore(Selection selection, const std::vector<PasteboardItem>& items) {
  std::lock_guard lock(mu_);
  if (selection == Selection::Primary) {
    primary_ = items;
    ++primary_count_;
    return;
  }
  items_ = items;
  ++count_;
  // Only restores of the clipboard proper are counted; the PRIMARY branch has already returned.
  ++restores_;
}

void FakeClipboard::write_from_elsewhere(std::vector<PasteboardItem> items) {
  std::lock_guard lock(mu_);
  items_ = std::move(items);
  // Moves the change count but not the read count, so a foreign write does not bring the hook
  // round again.
  ++count_;
}

uint64_t FakeClipboard::requests_answered(Selection) { return 0; }

// Answers at once from target_asks, without sleeping; the starting count is ignored, which is why
// requests_answered can stay at 0.
bool FakeClipboard::await_requests(Selection selection, uint64_t, const RequestWait&) {
  std::lock_guard lock(mu_);
  awaited.push_back(selection);
  return target_asks;
}

std::vector<PasteboardItem> FakeClipboard::primary_items() const {
  std::lock_guard lock(mu_);
  return primary_;
}

std::vector<PasteboardItem> FakeClipboard::items() const {
  std::lock_guard lock(mu_);
  return items_;
}

int FakeClipboard::restores() const {
  std::lock_guard lock(mu_);
  return restores_;
}

namespace {

// Refers back to the keyboard that opened it, so the keyboard must outlive the session.
class FakeKeySession : public KeySession {
 public:
  explicit FakeKeySession(FakePasteKeyboard& owner) : owner_(owner) {}
  std::optional<uint32_t> keycode_for(PasteKey key) override {
    auto it = owner_.layout.find(key);
    if (it == owner_.layout.end()) return std::nullopt;
    return it->second;
  }
  Status<std::string> key(uint32_t keycode, bool down) override {
    std::lock_guard lock(owner_.mu);
    // Refuses press and release alike and records neither; an unset failing_keycode matches no
    // key.
    if (owner_.failing_keycode == keycode) return Err(std::string("key event refused"));
    owner_.sent.push_back({keycode, down});
    return {};
  }

 private:
  FakePasteKeyboard& owner_;
};

}  // namespace

Result<std::unique_ptr<KeySession>, std::string> FakePasteKeyboard::open() {
  if (open_error) return Err(*open_error);
  // Sessions share the keyboard's one edge list, so edges from successive sessions follow each
  // other in it.
  return std::unique_ptr<KeySession>(std::make_unique<FakeKeySession>(*this));
}

std::vector<KeyEdge> FakePasteKeyboard::edges() const {
  std::lock_guard lock(mu);
  return sent;
}

}  // namespace dravo::pipeline_runner
