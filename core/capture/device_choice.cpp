/*
 * Keeps an ordered list of remembered capture devices and picks the one to open. resolve_order
 * tries the entries ahead of the first system default through match_entry, which looks for a live
 * device by id and then by name. discover and forget use the same matching, so all three agree on
 * which remembered devices are present. Lists are read back from JSON strictly, where one bad
 * entry fails the whole list. discover changes the list it is given, while forget, reorder and
 * use_now leave theirs alone and return a new one.
 */
#include "core/capture/device_choice.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <nlohmann/json.hpp>

#include "core/base/ascii.h"

namespace dravo::capture {

namespace {

struct TransportRow {
  InputTransport t;
  std::string_view word;
};
// Read in both directions, so a word written by entry_to_json is the word entry_from_json accepts.
// Changing one makes stored entries with the old word fail to load, and the error text in
// entry_from_json repeats the words by hand.
constexpr TransportRow kTransports[] = {
    {InputTransport::BuiltIn, "built_in"},    {InputTransport::Usb, "usb"},
    {InputTransport::Bluetooth, "bluetooth"}, {InputTransport::Iphone, "iphone"},
    {InputTransport::Virtual, "virtual"},     {InputTransport::Other, "other"},
};

// Splits an id at its first colon; none when host or rest is missing or empty.
std::optional<std::pair<std::string_view, std::string_view>> split_id(std::string_view id) {
  auto colon = id.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == id.size()) return std::nullopt;
  return std::pair{id.substr(0, colon), id.substr(colon + 1)};
}

// The caller passes wanted_lower already trimmed and lower-cased; only the device's side is
// normalized here. A device without a name matches nothing.
bool same_name(const EnumeratedDevice& d, const std::string& wanted_lower) {
  return d.name && lower_unicode(trim_unicode(*d.name)) == wanted_lower;
}

}  // namespace

std::string_view transport_word(InputTransport t) {
  for (const auto& row : kTransports)
    if (row.t == t) return row.word;
  return "other";
}

std::optional<InputTransport> transport_from_word(std::string_view word) {
  for (const auto& row : kTransports)
    if (row.word == word) return row.t;
  return std::nullopt;
}

// Exact, case-sensitive comparison: "usb" gives Other. Unlike transport_from_word, unknown text is
// not an error.
InputTransport transport_from_interface(std::string_view text) {
  if (text == "Built-in") return InputTransport::BuiltIn;
  if (text == "USB") return InputTransport::Usb;
  if (text == "Bluetooth") return InputTransport::Bluetooth;
  if (text == "Virtual" || text == "Aggregate") return InputTransport::Virtual;
  return InputTransport::Other;
}

std::string device_id_for(std::string_view uid) {
  std::string id(kDeviceIdHost);
  id += ':';
  id += uid;
  return id;
}

// An explicit transport wins over the interface text, so Usb with "Aggregate" stays Usb.
InputTransport EnumeratedDevice::input_transport() const {
  if (transport) return *transport;
  if (!interface) return InputTransport::Other;
  return transport_from_interface(*interface);
}

std::string InputDeviceEntry::key() const {
  if (const auto* d = device()) return d->id;
  return std::string(kSystemDefaultKey);
}

DeviceOrder default_input_device_order() { return {InputDeviceEntry::system_default()}; }

nlohmann::ordered_json entry_to_json(const InputDeviceEntry& entry) {
  nlohmann::ordered_json j;
  const auto* d = entry.device();
  if (!d) {
    j["kind"] = "system_default";
    return j;
  }
  j["kind"] = "device";
  j["id"] = d->id;
  j["name"] = d->name;
  j["transport"] = std::string(transport_word(d->transport));
  j["first_seen_ms"] = d->first_seen_ms;
  return j;
}

nlohmann::ordered_json order_to_json(const DeviceOrder& order) {
  auto arr = nlohmann::ordered_json::array();
  for (const auto& e : order) arr.push_back(entry_to_json(e));
  return arr;
}

// Fields are checked in a fixed order, so with several problems the first in the order id, name,
// transport, first_seen_ms is reported. Extra keys are ignored.
Result<InputDeviceEntry, std::string> entry_from_json(const nlohmann::ordered_json& j) {
  if (!j.is_object()) return Err(std::string("invalid type: expected internally tagged enum InputDeviceEntry"));
  auto kind = j.find("kind");
  if (kind == j.end()) return Err(std::string("missing field `kind`"));
  if (!kind->is_string()) return Err(std::string("invalid type for `kind`: expected a string"));
  const auto& k = kind->get_ref<const std::string&>();
  if (k == "system_default") return InputDeviceEntry::system_default();
  if (k != "device") return Err("unknown variant `" + k + "`, expected `system_default` or `device`");
  DeviceEntry d;
  // Yields a pointer into j rather than a copy, so it is valid only while j lives unchanged.
  auto field = [&](const char* name) -> Result<const nlohmann::ordered_json*, std::string> {
    auto it = j.find(name);
    if (it == j.end()) return Err(std::string("missing field `") + name + "`");
    return &*it;
  };
  for (const char* name : {"id", "name", "transport", "first_seen_ms"}) {
    auto f = field(name);
    if (!f) return Err(f.error());
    const auto& v = **f;
    std::string n = name;
    if (n == "first_seen_ms") {
      // A JSON value built from a signed integer is not flagged unsigned even when it is 0 or
      // more, so that case is accepted separately. Negative numbers, fractions and strings are
      // refused before the conversion to uint64_t.
      if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
        return Err(std::string("invalid type for `first_seen_ms`: expected u64"));
      d.first_seen_ms = v.get<uint64_t>();
      continue;
    }
    if (!v.is_string()) return Err("invalid type for `" + n + "`: expected a string");
    const auto& s = v.get_ref<const std::string&>();
    if (n == "id") d.id = s;
    if (n == "name") d.name = s;
    if (n == "transport") {
      auto t = transport_from_word(s);
      if (!t)
        return Err("unknown variant `" + s +
                   "`, expected one of `built_in`, `usb`, `bluetooth`, `iphone`, `virtual`, `other`");
      d.transport = *t;
    }
  }
  return InputDeviceEntry(std::move(d));
}

Result<DeviceOrder, std::string> order_from_json(const nlohmann::ordered_json& j) {
  if (!j.is_array()) return Err(std::string("invalid type: expected a sequence"));
  DeviceOrder out;
  for (const auto& e : j) {
    auto entry = entry_from_json(e);
    if (!entry) return Err(entry.error());
    out.push_back(std::move(*entry));
  }
  return out;
}

// The pointer refers to the string inside r, so r must outlive its use. Null for the system
// default and for a fall back.
const std::string* resolution_id(const DeviceResolution& r) {
  if (const auto* p = std::get_if<ResolvedPinned>(&r)) return &p->id;
  if (const auto* b = std::get_if<ResolvedReboundByName>(&r)) return &b->id;
  return nullptr;
}

// The host part ignores ASCII case while the rest must be identical: "PULSE:mic" matches
// "pulse:mic", but "pulse:MIC" does not. An id that split_id rejects matches nothing, not even
// itself.
bool ids_match(std::string_view a, std::string_view b) {
  auto sa = split_id(a);
  auto sb = split_id(b);
  if (!sa || !sb) return false;
  if (sa->first.size() != sb->first.size()) return false;
  for (size_t i = 0; i < sa->first.size(); ++i)
    if (ascii::lower(sa->first[i]) != ascii::lower(sb->first[i])) return false;
  return sa->second == sb->second;
}

// All devices are tried by id before any name is looked at, so a namesake listed earlier cannot
// displace the exact device. The result carries the live device's id, which discover relies on
// when it compares ids.
std::optional<DeviceResolution> match_entry(const DeviceOrder& list, const InputDeviceEntry& entry,
                                            const std::vector<EnumeratedDevice>& devices) {
  const auto* e = entry.device();
  if (!e) return std::nullopt;
  for (const auto& d : devices)
    if (ids_match(d.id, e->id)) return ResolvedPinned{d.id};

  std::string wanted = trim_unicode(e->name);
  // Without this, a blank remembered name would equal every blank live name after trimming.
  if (wanted.empty()) return std::nullopt;
  wanted = lower_unicode(wanted);
  // A device that another entry remembers by id belongs to that entry and must not be taken over
  // through a shared name.
  auto owned_by_other = [&](const EnumeratedDevice& d) {
    return std::any_of(list.begin(), list.end(), [&](const InputDeviceEntry& other) {
      const auto* o = other.device();
      return o && o->id != e->id && ids_match(o->id, d.id);
    });
  };
  const EnumeratedDevice* candidate = nullptr;
  for (const auto& d : devices) {
    // Owned devices are dropped before the ambiguity check. With two live "Desk Mic" devices, one
    // of them held by another entry, the other is still a unique candidate.
    if (!same_name(d, wanted) || owned_by_other(d)) continue;
    if (candidate) return std::nullopt;  // ambiguous name
    candidate = &d;
  }
  if (!candidate) return std::nullopt;
  // The name was unique, but the id must be too: if "pulse:m" is listed once as "Mic" and once as
  // "Cam", the id would not say which one is meant.
  auto same_id =
      std::count_if(devices.begin(), devices.end(), [&](const EnumeratedDevice& d) { return d.id == candidate->id; });
  if (same_id > 1) return std::nullopt;
  return ResolvedReboundByName{candidate->id, e->id, *candidate->name};
}

// Entries behind the first system default are never tried, since the default ends the search.
// entry_index is the position that decided, or list.size() when the list holds no default and
// nothing matched.
OrderChoice resolve_order(const DeviceOrder& list, InputDeviceEnumerator& enumerator) {
  size_t i = 0;
  while (i < list.size() && !list[i].is_system_default()) ++i;
  // An empty list lands here as well. No enumeration is needed, so the transport is asked for
  // directly.
  if (i == 0) return {ResolvedSystemDefault{}, 0, enumerator.default_device_transport()};
  auto devices = enumerator.enumerate();
  if (devices.empty()) return {ResolvedFellBack{}, i, InputTransport::Other};
  for (size_t j = 0; j < i; ++j) {
    // Reports the transport stored in the entry, not the live device's: an entry saved as Usb
    // stays Usb even if the device now says Bluetooth.
    if (auto r = match_entry(list, list[j], devices)) return {*r, j, list[j].device()->transport};
  }
  InputTransport t = InputTransport::Other;
  // The transport stays Other when there is no default id or no listed device matches it.
  if (auto def = enumerator.default_device_id()) {
    for (const auto& d : devices) {
      if (ids_match(d.id, *def)) {
        t = d.input_transport();
        break;
      }
    }
  }
  return {ResolvedSystemDefault{}, i, t};
}

// Entries are appended at the end, so new devices get the lowest priority. The list grows during
// the loop, and later devices are matched against entries added earlier in the same call.
bool discover(DeviceOrder& list, const std::vector<EnumeratedDevice>& devices, uint64_t now_ms) {
  bool added = false;
  for (const auto& d : devices) {
    if (!d.name || trim_unicode(*d.name).empty()) continue;
    // Known also covers a device found by name under a new id, so replugging into another port
    // adds no second entry.
    bool known = std::any_of(list.begin(), list.end(), [&](const InputDeviceEntry& e) {
      auto r = match_entry(list, e, devices);
      const std::string* id = r ? resolution_id(*r) : nullptr;
      return id && *id == d.id;
    });
    if (known) continue;
    list.push_back(DeviceEntry{d.id, *d.name, d.input_transport(), now_ms});
    added = true;
  }
  return added;
}

// Only an entry that matches no live device can be removed, whether the match is by id or by name.
// With an empty device list every remembered device is forgettable, but the system default never
// is.
Result<DeviceOrder, ForgetRefusal> forget(const DeviceOrder& list, std::string_view key,
                                          const std::vector<EnumeratedDevice>& devices) {
  auto it = std::find_if(list.begin(), list.end(), [&](const InputDeviceEntry& e) { return e.key() == key; });
  if (it == list.end()) return Err(ForgetRefusal{false});
  if (it->is_system_default() || match_entry(list, *it, devices)) return Err(ForgetRefusal{true});
  DeviceOrder out = list;
  out.erase(out.begin() + (it - list.begin()));
  return out;
}

// Accepts only a full permutation of the list with exactly one system default; anything else
// returns none and leaves no partial order.
std::optional<DeviceOrder> reorder(const DeviceOrder& list, const std::vector<std::string>& keys) {
  if (keys.empty() || keys.size() != list.size()) return std::nullopt;
  if (std::count(keys.begin(), keys.end(), std::string(kSystemDefaultKey)) != 1) return std::nullopt;
  std::vector<bool> taken(list.size(), false);
  DeviceOrder out;
  for (const auto& k : keys) {
    size_t j = 0;
    while (j < list.size() && (taken[j] || list[j].key() != k)) ++j;
    if (j == list.size()) return std::nullopt;
    // Each entry can be used once, so a repeated key finds nothing left and the order is refused.
    taken[j] = true;
    out.push_back(list[j]);
  }
  return out;
}

// Moves an entry only towards the front. An unknown key, or an entry already at or ahead of
// position, returns the list unchanged, which also keeps the insert below within bounds.
DeviceOrder use_now(const DeviceOrder& list, std::string_view key, size_t position) {
  auto it = std::find_if(list.begin(), list.end(), [&](const InputDeviceEntry& e) { return e.key() == key; });
  DeviceOrder out = list;
  size_t idx = static_cast<size_t>(it - list.begin());
  if (it == list.end() || idx <= position) return out;
  auto entry = out[idx];
  // Since position is less than idx, the erase does not shift the insertion point: 0 1 2 3 with
  // idx 3 and position 1 becomes 0 3 1 2.
  out.erase(out.begin() + idx);
  out.insert(out.begin() + position, std::move(entry));
  return out;
}

// Walks whole UTF-8 code points inward from both ends. Malformed bytes give a negative c, which
// counts as non-space, so trimming stops there and the bytes are kept.
std::string trim_unicode(std::string_view s) {
  auto is_space_at = [&](int32_t pos, UChar32& c, int32_t& next) {
    next = pos;
    U8_NEXT(s.data(), next, static_cast<int32_t>(s.size()), c);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
  };
  int32_t len = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  UChar32 c;
  int32_t next;
  while (begin < len && is_space_at(begin, c, next)) begin = next;
  int32_t end = len;
  while (end > begin) {
    // U8_PREV moves prev back by one code point; end follows only once that code point proves to
    // be white space.
    int32_t prev = end;
    U8_PREV(s.data(), 0, prev, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = prev;
  }
  return std::string(s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

// The root locale keeps the result independent of the machine's language settings, so a name
// compares the same everywhere. The text can grow, as "İ" becomes "i" plus a combining dot.
std::string lower_unicode(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace dravo::capture
