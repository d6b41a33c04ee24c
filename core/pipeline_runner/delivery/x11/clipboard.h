// Clipboard: the system clipboard as text delivery sees it. A snapshot keeps every
// type the current content offers with a deep copy of its bytes, so the content can
// be put back after a paste; the change count rises whenever anyone (this process
// included) becomes the clipboard's owner. Besides the clipboard proper, X has the
// PRIMARY selection, which some terminals paste from; every call names the one meant.
// While this process owns a selection it answers the requests for its content and
// counts the reads of the text itself, so a delivery can tell whether (and when) the
// target read the text; a request for the list of types alone is no read.
//
// Implementations are safe for concurrent use; the delivery serialises its own calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::pipeline_runner {

// One representation of a clipboard item.
struct PasteboardEntry {
  std::string type;            // the type identifier (an X selection target name)
  std::string bytes;           // deep copy of the data
  std::string representation;  // how the bytes are labelled; empty means `type`
  uint8_t unit_bits = 8;       // 8, 16 or 32: width of the data's units
  bool operator==(const PasteboardEntry&) const = default;
};

using PasteboardItem = std::vector<PasteboardEntry>;
// Absent: the clipboard could not say what it held. Empty list: it held nothing.
using PasteboardSnapshot = std::optional<std::vector<PasteboardItem>>;

// The concealed marker: clipboard-history managers that honour it leave the entry out.
inline constexpr std::string_view kConcealedMarkerType = "x-kde-passwordManagerHint";
inline constexpr std::string_view kConcealedMarkerValue = "secret";

struct ClipboardWrite {
  bool text_written = false;
  bool marker_written = false;
};

enum class Selection : uint8_t { Clipboard, Primary };

// How a delivery waits for the target to read the text after the keystroke. A target
// may ask for the list of types first and for the text itself a good while later: the
// wait lasts until the text was read (and `quiet` has passed since the last request),
// never less than `at_least`.
struct RequestWait {
  std::chrono::milliseconds quiet{100};        // after the last request answered
  std::chrono::milliseconds at_least{300};     // after the keystroke, whatever came
  std::chrono::milliseconds none_limit{2000};  // when the text is not read at all
  std::chrono::milliseconds cap{3000};         // a target that keeps asking
};

// How a delivery waits, where the compositor bridges this clipboard to windows of its
// own (XWayland's clipboard on a Wayland desktop), for the compositor to take up the new
// content: its windows see the content only once it has asked for the types, and a
// paste keystroke that reaches the window first pastes what the clipboard held before.
// The wait ends at the compositor's read of the content (a desktop that keeps its own
// copy reads it as soon as it has taken the content up), else `quiet` after its last
// request, at most `limit` when it asks nothing.
struct BridgeWait {
  std::chrono::milliseconds quiet{100};
  std::chrono::milliseconds limit{1000};
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual PasteboardSnapshot snapshot(Selection selection) = 0;
  // Replaces the content by `text`, marked concealed.
  virtual ClipboardWrite write_text(Selection selection, std::string_view text) = 0;
  // Counts every change of owner seen so far, own writes included.
  virtual uint64_t change_count(Selection selection) = 0;
  // Puts a snapshot's items back; an empty list leaves the selection empty.
  virtual void restore(Selection selection, const std::vector<PasteboardItem>& items) = 0;
  // The reads answered so far of content this process owned on `selection`.
  virtual uint64_t requests_answered(Selection selection) = 0;
  // Blocks until a read beyond `since` came, `wait.quiet` has passed since the last
  // request answered and `wait.at_least` since the call, or `wait.none_limit` when no
  // read comes, at most `wait.cap`; tells whether the content was read.
  virtual bool await_requests(Selection selection, uint64_t since, const RequestWait& wait) = 0;
  // The requests of any kind answered so far on `selection` (a list of types too).
  virtual uint64_t requests_seen(Selection) { return 0; }
  // Blocks, after a write, as `wait` says, for the bridge's requests beyond `since_seen`
  // (any kind) and `since_read` (reads); tells whether any came. A clipboard that no
  // compositor bridges has nothing to wait for.
  virtual bool await_taken_up(Selection, uint64_t /*since_seen*/, uint64_t /*since_read*/, const BridgeWait&) {
    return true;
  }
  // At exit: hands the clipboard content this process owns to a running clipboard
  // manager, waiting at most `limit` for it to take a copy. False when there was
  // nothing to hand over, no manager runs, or it did not confirm in time.
  virtual bool hand_over_to_manager(std::chrono::milliseconds limit) = 0;
};

}  // namespace dravo::pipeline_runner
