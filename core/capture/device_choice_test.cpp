/*
 * Checks id comparison, JSON form, matching, resolution and list editing against in-memory
 * devices, with no sound server involved. The helpers dev and entry build the live and the
 * remembered side of a match, and ListEnumerator feeds the live side to resolve_order. Most
 * expectations compare whole result values, so a wrong index or transport fails as surely as a
 * wrong device.
 */
#include "core/capture/device_choice.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace dravo::capture {
namespace {

// default_transport is set independently of the devices. In the resolve tests it stays Usb while
// the listed default device is BuiltIn, so the transport in the result shows which path was taken.
struct ListEnumerator : InputDeviceEnumerator {
  std::vector<EnumeratedDevice> devices;
  std::optional<std::string> default_id;
  InputTransport default_transport = InputTransport::Usb;
  int enumerations = 0;
  std::vector<EnumeratedDevice> enumerate() override {
    ++enumerations;
    return devices;
  }
  InputTransport default_device_transport() override { return default_transport; }
  std::optional<std::string> default_device_id() override { return default_id; }
};

// interface is left empty, so passing no transport makes input_transport() return Other.
EnumeratedDevice dev(std::string id, std::optional<std::string> name,
                     std::optional<InputTransport> t = InputTransport::Usb) {
  return {std::move(id), std::move(name), std::nullopt, t};
}
// first_seen_ms is fixed at 1, the value the JSON text below expects.
InputDeviceEntry entry(std::string id, std::string name, InputTransport t = InputTransport::Usb) {
  return DeviceEntry{std::move(id), std::move(name), t, 1};
}
const InputDeviceEntry kDefault = InputDeviceEntry::system_default();

// Equal strings can still fail: "pulse:", "mic" and ":mic" each lack a host or a rest. "pulse:a:b"
// splits at the first colon only, leaving "a:b" to be compared exactly.
TEST(IdsMatch, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  } cases[] = {
      {"pulse:mic", "PULSE:mic", true},
      {"pulse:mic", "pulse:MIC", false},
      {"pulse:", "pulse:", false},
      {"mic", "mic", false},
      {":mic", ":mic", false},
      {"pulse:a:b", "Pulse:a:b", true},
      {"pulsex:mic", "pulse:mic", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_match(c.a, c.b), c.match) << c.a << " vs " << c.b;
}

// Covers the three steps in order: neither source gives Other, the interface text alone is
// translated, and an explicit transport overrides that text.
TEST(Transport, FromInterfaceAndFallback) {
  EXPECT_EQ(dev("pulse:a", "A", std::nullopt).input_transport(), InputTransport::Other);
  EnumeratedDevice agg{"pulse:a", "A", "Aggregate", std::nullopt};
  EXPECT_EQ(agg.input_transport(), InputTransport::Virtual);
  EnumeratedDevice usb{"pulse:a", "A", "Aggregate", InputTransport::Usb};
  EXPECT_EQ(usb.input_transport(), InputTransport::Usb);
  EXPECT_EQ(transport_from_interface("usb"), InputTransport::Other);  // case-sensitive
}

TEST(EntryJson, RoundTripAndErrors) {
  DeviceOrder order{kDefault, entry("pulse:x", " Mic ", InputTransport::Bluetooth)};
  auto j = order_to_json(order);
  // Comparing the dumped text also pins the key order, which ordered_json takes from the order of
  // insertion. The spaces in " Mic " survive because names are trimmed only for comparison.
  EXPECT_EQ(
      j.dump(),
      R"([{"kind":"system_default"},{"kind":"device","id":"pulse:x","name":" Mic ","transport":"bluetooth","first_seen_ms":1}])");
  EXPECT_EQ(order_from_json(j).value(), order);

  // Each of the first four inputs omits one field, so the message must name exactly that one. The
  // last also lacks several fields, but kind is checked before the others.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"kind":"device","name":"a","transport":"usb","first_seen_ms":1})", "missing field `id`"},
      {R"({"kind":"device","id":"a","transport":"usb","first_seen_ms":1})", "missing field `name`"},
      {R"({"kind":"device","id":"a","name":"a","first_seen_ms":1})", "missing field `transport`"},
      {R"({"kind":"device","id":"a","name":"a","transport":"usb"})", "missing field `first_seen_ms`"},
      {R"({"id":"a"})", "missing field `kind`"},
  };
  for (const auto& c : cases) {
    auto r = entry_from_json(nlohmann::ordered_json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(entry_from_json(nlohmann::ordered_json::parse(R"({"kind":"speaker"})")));
  EXPECT_FALSE(entry_from_json(nlohmann::ordered_json::parse(
      R"({"kind":"device","id":"a","name":"a","transport":"firewire","first_seen_ms":1})")));
  // Unknown keys do not make an entry invalid.
  EXPECT_TRUE(entry_from_json(nlohmann::ordered_json::parse(R"({"kind":"system_default","extra":1})")));
}

TEST(MatchEntry, ByIdThenByName) {
  DeviceOrder list{entry("pulse:old-usb", "USB Mic"), entry("pulse:b", "Desk Mic")};
  // Plugged into another port: new id, same name.
  std::vector<EnumeratedDevice> devices{dev("pulse:new-usb", "  usb mic "), dev("pulse:b", "Desk Mic")};
  // No live id equals "pulse:old-usb", so the name decides: "USB Mic" and "  usb mic " both
  // normalize to "usb mic". The result keeps the live name with its spaces.
  EXPECT_EQ(match_entry(list, list[0], devices),
            DeviceResolution(ResolvedReboundByName{"pulse:new-usb", "pulse:old-usb", "  usb mic "}));
  // The id match settles this before names are compared.
  EXPECT_EQ(match_entry(list, list[1], devices), DeviceResolution(ResolvedPinned{"pulse:b"}));
  EXPECT_EQ(match_entry(list, kDefault, devices), std::nullopt);

  // Two identical unknown microphones: ambiguous.
  std::vector<EnumeratedDevice> twins{dev("pulse:t1", "USB Mic"), dev("pulse:t2", "USB Mic")};
  EXPECT_EQ(match_entry(list, list[0], twins), std::nullopt);

  // B's name equals A's remembered name, but another entry holds B by id.
  DeviceOrder owned{entry("pulse:a", "Desk Mic"), entry("pulse:b", "Desk Mic")};
  EXPECT_EQ(match_entry(owned, owned[0], {dev("pulse:b", "Desk Mic")}), std::nullopt);

  // A blank name never matches by name.
  DeviceOrder blank{entry("pulse:a", "   ")};
  EXPECT_EQ(match_entry(blank, blank[0], {dev("pulse:z", "   ")}), std::nullopt);
}

// The want column gives resolution, entry index and transport. Index 0 cases expect Usb from
// default_transport, while a search that ends at the default expects BuiltIn, looked up through
// default_id. In the third case Y is connected but stands behind the default, so it is not chosen.
// In the last, Y is live as Bluetooth, yet the stored Usb is reported.
TEST(ResolveOrder, Table) {
  ListEnumerator present;
  present.devices = {dev("pulse:y", "Y", InputTransport::Bluetooth), dev("pulse:def", "Def", InputTransport::BuiltIn)};
  present.default_id = "pulse:def";
  ListEnumerator none;

  struct Case {
    const char* what;
    DeviceOrder list;
    ListEnumerator* en;
    OrderChoice want;
  } cases[] = {
      {"empty list", {}, &present, {ResolvedSystemDefault{}, 0, InputTransport::Usb}},
      {"default first", {kDefault, entry("pulse:y", "Y")}, &present, {ResolvedSystemDefault{}, 0, InputTransport::Usb}},
      {"X absent, default ahead of Y",
       {entry("pulse:x", "X"), kDefault, entry("pulse:y", "Y")},
       &present,
       {ResolvedSystemDefault{}, 1, InputTransport::BuiltIn}},
      {"X alone, absent", {entry("pulse:x", "X")}, &present, {ResolvedSystemDefault{}, 1, InputTransport::BuiltIn}},
      {"no devices", {entry("pulse:x", "X"), kDefault}, &none, {ResolvedFellBack{}, 1, InputTransport::Other}},
      {"Y pinned, stored transport",
       {entry("pulse:x", "X"), entry("pulse:y", "Y", InputTransport::Usb), kDefault},
       &present,
       {ResolvedPinned{"pulse:y"}, 1, InputTransport::Usb}},
  };
  for (auto& c : cases) EXPECT_EQ(resolve_order(c.list, *c.en), c.want) << c.what;

  // Devices exist but none is named as default, so there is nothing to take a transport from.
  ListEnumerator no_default = present;
  no_default.default_id.reset();
  EXPECT_EQ(resolve_order({entry("pulse:x", "X")}, no_default).transport, InputTransport::Other);
}

// Only the camera is new. The USB microphone is recognized by name despite its changed id, and the
// other two have no name or a blank one.
TEST(Discover, AddsUnknownNamedDevicesOnce) {
  DeviceOrder list{kDefault, entry("pulse:old-usb", "USB Mic")};
  std::vector<EnumeratedDevice> devices{dev("pulse:new-usb", "USB Mic"), dev("pulse:n", std::nullopt),
                                        dev("pulse:blank", " "), dev("pulse:cam", "Camera", std::nullopt)};
  EXPECT_TRUE(discover(list, devices, 77));
  ASSERT_EQ(list.size(), 3u);
  // The camera has neither transport nor interface text, hence Other; 77 is the time passed in.
  EXPECT_EQ(list[2], InputDeviceEntry(DeviceEntry{"pulse:cam", "Camera", InputTransport::Other, 77}));
  // The camera now matches by its own id, so a second pass adds nothing.
  EXPECT_FALSE(discover(list, devices, 78));
}

// A refusal tells two cases apart: entry_exists is true for an entry that is connected or is the
// system default, and false for a key not in the list.
TEST(Forget, OnlyDisconnectedDevices) {
  DeviceOrder list{entry("pulse:a", "A"), kDefault, entry("pulse:old", "Renamed")};
  std::vector<EnumeratedDevice> devices{dev("pulse:a", "A"), dev("pulse:new", "Renamed")};
  EXPECT_TRUE(forget(list, "pulse:a", devices).error().entry_exists);
  EXPECT_TRUE(forget(list, "system_default", devices).error().entry_exists);
  EXPECT_TRUE(forget(list, "pulse:old", devices).error().entry_exists);  // matched by name
  EXPECT_FALSE(forget(list, "pulse:zzz", devices).error().entry_exists);
  // With no live devices the same key that was refused above can be removed, and the system
  // default moves up to index 0.
  auto out = forget(list, "pulse:a", {});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 2u);
  EXPECT_TRUE((*out)[0].is_system_default());
}

TEST(Reorder, PermutationsOnly) {
  DeviceOrder list{entry("pulse:a", "A"), kDefault, entry("pulse:b", "B")};
  auto r = reorder(list, {"pulse:b", "system_default", "pulse:a"});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].key(), "pulse:b");
  EXPECT_EQ((*r)[2].key(), "pulse:a");
  // The second "pulse:b" finds its entry already taken. The next two fail earlier, on two system
  // defaults and on a wrong key count.
  EXPECT_FALSE(reorder(list, {"pulse:b", "system_default", "pulse:b"}));
  EXPECT_FALSE(reorder(list, {"system_default", "system_default", "pulse:a"}));
  EXPECT_FALSE(reorder(list, {"pulse:a", "system_default"}));
  // An empty order is refused even though the list is empty too.
  EXPECT_FALSE(reorder({}, {}));
}

TEST(UseNow, MovesAheadOfPosition) {
  DeviceOrder list{entry("pulse:0", "0"), entry("pulse:1", "1"), entry("pulse:2", "2"), entry("pulse:3", "3")};
  // Joins the last character of each id, so an order reads as a short string such as "0123".
  auto keys = [](const DeviceOrder& l) {
    std::string s;
    for (const auto& e : l) s += e.key().back();
    return s;
  };
  // Taking "3" out leaves 0 1 2, and inserting it at index 1 gives 0 3 1 2.
  EXPECT_EQ(keys(use_now(list, "pulse:3", 1)), "0312");
  // The entry is already at the position, and in the next line the position lies past the end;
  // both return before anything is erased or inserted.
  EXPECT_EQ(keys(use_now(list, "pulse:3", 3)), "0123");
  EXPECT_EQ(keys(use_now(list, "pulse:3", 9)), "0123");
  EXPECT_EQ(keys(use_now(list, "pulse:none", 0)), "0123");
}

TEST(Unicode, TrimAndLower) {
  // No-break space, tab and ideographic space are all Unicode white space, so an ASCII-only trim
  // would fail here.
  EXPECT_EQ(trim_unicode("\u00a0\t Mic\u3000"), "Mic");
  EXPECT_EQ(lower_unicode("MİKROFON Ä"), "mi\u0307krofon ä");
}

}  // namespace
}  // namespace dravo::capture
