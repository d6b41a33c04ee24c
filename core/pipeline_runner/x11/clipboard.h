// Clipboard: the system clipboard as text delivery sees it. A snapshot keeps every
// type the current content offers with a deep copy of its bytes, so the content can
// be put back after a paste; the change count rises whenever anyone (this process
// included) becomes the clipboard's owner.
//
// Implementations are safe for concurrent use; the delivery serialises its own calls.
#pragma once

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

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual PasteboardSnapshot snapshot() = 0;
  // Replaces the content by `text`, marked concealed.
  virtual ClipboardWrite write_text(std::string_view text) = 0;
  // Counts every change of owner seen so far, own writes included.
  virtual uint64_t change_count() = 0;
  // Puts a snapshot's items back; an empty list leaves the clipboard empty.
  virtual void restore(const std::vector<PasteboardItem>& items) = 0;
};

}  // namespace dravo::pipeline_runner
