/*
 * Judges measured timings, keeps the resulting verdicts in a small JSON file and decides whether a
 * new check should run. A key built from the model choice and the backend probe ties each verdict
 * to the setup it was measured on, and a lookup compares that whole key. Opening a store parses
 * its file, recording changes the records in memory, and nothing reaches the disk until `save`.
 * One field list per record drives both the reader and the writer, so the two directions name the
 * same fields.
 */
#include "core/llm/speed_check.h"

#include <array>
#include <fstream>
#include <iterator>
#include <type_traits>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "runtime-asset/runtime_asset.h"

namespace dravo::llm {
namespace {

namespace fs = std::filesystem;
using Presence = json::ObjectReader::Presence;

// Indexed by the value of `SpeedVerdict` when writing and searched when reading, so the order must
// match the enum. These words are in the stored files: renaming one makes a file that holds the
// old word fail to parse.
constexpr std::array<std::string_view, 4> kVerdictWords = {"meets", "cleanup_to_small", "move_up", "stays"};
// A key written as an array holds its fields in this order.
constexpr std::array<std::string_view, 5> kKeyArrayOrder = {"backend", "model", "prompt", "runtime", "device"};

// The one field list of each record; the writer and the reader both walk it.
template <typename Key, typename F>
void key_fields(Key& k, F&& field) {
  // The order of these calls is the order of the keys in the written JSON. `Key` is deduced as
  // const for the writer and mutable for the reader, which lets one list serve both.
  field("model", k.model, Presence::Required);
  field("prompt", k.prompt, Presence::Required);
  field("backend", k.backend, Presence::Required);
  field("device", k.device, Presence::Optional);
  field("runtime", k.runtime, Presence::Required);
}
template <typename Record, typename F>
void verdict_fields(Record& r, F&& field) {
  field("key", r.key, Presence::Required);
  field("verdict", r.verdict, Presence::Required);
  field("short_ms", r.timing.short_ms, Presence::Optional);
  field("long_ms", r.timing.long_ms, Presence::Optional);
}

json::Result<std::string> word_of(const json::Value& v) {
  const std::string* s = v.as_string();
  if (!s) return Err(json::invalid_type(v, "a string"));
  return *s;
}

json::Result<SpeedVerdict> decode_verdict(const json::Value& v) {
  auto word = word_of(v);
  if (!word) return Err(word.error());
  for (size_t i = 0; i < kVerdictWords.size(); ++i)
    if (kVerdictWords[i] == *word) return static_cast<SpeedVerdict>(i);
  return Err(json::invalid_value(v, "a verdict"));
}

// Declared early because `FieldReader` and `decode_key` need each other: the reader decodes a
// nested key, and the key is read through the reader.
json::Result<SpeedCheckKey> decode_key(const json::Value& v);

// Reads one field of either record by its member's type.
struct FieldReader {
  json::ObjectReader& reader;
  template <typename T>
  void operator()(std::string_view key, T& out, Presence presence) {
    // The member's type picks the decoder at compile time. A new member whose type is not named
    // here falls through to `json::Codec`, so an enum with its own words needs a branch here and
    // one in `FieldWriter`.
    if constexpr (std::is_same_v<T, ComputeBackend>) reader.field(key, presence, out, &decode_backend);
    else if constexpr (std::is_same_v<T, SpeedVerdict>) reader.field(key, presence, out, &decode_verdict);
    else if constexpr (std::is_same_v<T, SpeedCheckKey>) reader.field(key, presence, out, &decode_key);
    else reader.field(key, presence, out, &json::Codec<T>::decode);
  }
};

json::Result<SpeedCheckKey> decode_key(const json::Value& given) {
  // The array form names its elements by their place, then reads as the object does.
  json::Value named;
  // Points at the input or at `named`, which is declared outside the branch so that it still
  // exists when the reader uses it.
  const json::Value* v = &given;
  if (const json::Array* items = given.as_array()) {
    // The count must be exactly five, so an array cannot leave out the device:
    // ["cpu","m","p","r",null] is read and ["cpu","m","p","r"] is refused, although the object
    // form may omit it.
    if (items->size() != kKeyArrayOrder.size())
      return Err(json::invalid_length(items->size(), "struct SpeedCheckKey with 5 elements", given.end()));
    named = json::Value::object();
    for (size_t i = 0; i < kKeyArrayOrder.size(); ++i) named.set(std::string(kKeyArrayOrder[i]), (*items)[i]);
    v = &named;
  }
  json::ObjectReader reader(*v, "SpeedCheckKey", 5);
  SpeedCheckKey k;
  key_fields(k, FieldReader{reader});
  // The fields are not checked one by one above; `finish` hands back either the key or the error.
  return reader.finish(std::move(k));
}

json::Result<StoredVerdict> decode_record(const json::Value& v) {
  json::ObjectReader reader(v, "StoredVerdict", 4);
  StoredVerdict r;
  verdict_fields(r, FieldReader{reader});
  return reader.finish(std::move(r));
}

struct FieldWriter {
  json::Writer& w;
  template <typename T>
  void operator()(std::string_view key, const T& v, Presence) {
    if constexpr (std::is_same_v<T, ComputeBackend>) {
      w.key(key).value(backend_name(v));
    } else if constexpr (std::is_same_v<T, SpeedVerdict>) {
      w.key(key).value(verdict_word(v));
    } else if constexpr (std::is_same_v<T, SpeedCheckKey>) {
      // The nested key is written by the same visitor into the same writer, between its own
      // braces.
      w.key(key).begin_object();
      key_fields(v, *this);
      w.end_object();
    } else {
      w.field(key, v);
    }
  }
};

// Compares a small one-value file with `want` after dropping trailing newlines and spaces, so
// "Mains\n" equals "Mains". A file that cannot be opened reads as empty text and matches none of
// the words asked for here.
bool read_flag(const fs::path& p, std::string_view want) {
  std::ifstream in(p);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text == want;
}

// The sample texts are not part of `SpeedCheckKey`, so verdicts stored before an edit to them
// still match afterwards.
constexpr std::string_view kWarmup = "Okay, um, just checking this is working.";
constexpr std::string_view kShort =
    "Okay so um a quick update on the kitchen. The new cabinets arrived this morning, uh, but two of the doors are the "
    "wrong colour, so I need to call the supplier and ask them to swap those out before Friday. Um, the plumber is "
    "coming back on Thursday to finish the sink, and I think we can start on the tiles next week if the grout is dry. "
    "Can you remind me to order more screws?\n";
constexpr std::string_view kLong =
    "Right, so, um, notes for the planning meeting tomorrow. First thing, the budget for the spring launch is "
    "basically signed off, uh, but we still need a final number for printing, because the quote we got last month was "
    "about twenty percent higher than what we planned for. I think we should ask two more printers for quotes, and, "
    "um, make a decision by the end of next week at the latest. Second thing, the website. The new product pages are "
    "mostly done, but the photos still need to be retaken, the lighting was really flat and some of the colours look "
    "wrong on a phone. So, uh, let's book the studio for a half day, maybe Tuesday or Wednesday morning, and get "
    "everything shot in one go. Third, the newsletter. We said we would send one every two weeks, and honestly we have "
    "only sent one this month, so I want to agree on who writes it and who checks it before it goes out. Um, it "
    "doesn't have to be long, just three or four short items and a link to the new pages. And finally, the warehouse "
    "move. The boxes are packed, the van is booked for the fourteenth, and we still need someone to be there to let "
    "the movers in. Okay, that's it, thanks everyone.\n";

}  // namespace

// A choice without a model gives an empty model name instead of failing. The build label is part
// of the key, so a verdict stored under another label is no longer found.
SpeedCheckKey SpeedCheckKey::make(const LocalModelChoice& choice, const BackendProbe& probe) {
  return {choice.model ? choice.model->id : std::string(), std::string(choice.cleanup_prompt), probe.backend,
          probe.device, std::string(runtime_asset::kBuildLabel)};
}

std::string_view verdict_word(SpeedVerdict v) { return kVerdictWords.at(static_cast<size_t>(v)); }

SpeedVerdict verdict_of(bool large, LocalProfileTier tier, const SpeedTiming& t) {
  // A missing timing counts as too slow for the large size. The limits are inclusive: 1200 and
  // 3500 meet them, 1200 and 3501 do not.
  if (large)
    return t.short_ms && t.long_ms && *t.short_ms <= 1200 && *t.long_ms <= 3500 ? SpeedVerdict::Meets
                                                                                : SpeedVerdict::CleanupToSmall;
  if (tier == LocalProfileTier::Base && t.short_ms) {
    // Scales the small model's times by 2.3 before comparing them with the large size's limits. In
    // whole milliseconds that admits a short time up to 521 (1198.3) and a long time up to 1521
    // (3498.3); 522 gives 1200.6 and stays.
    const bool fast = static_cast<double>(*t.short_ms) * 2.3 <= 1200.0 && t.long_ms &&
                      static_cast<double>(*t.long_ms) * 2.3 <= 3500.0;
    return fast ? SpeedVerdict::MoveUp : SpeedVerdict::Stays;
  }
  return SpeedVerdict::Stays;
}

std::optional<SpeedVerdict> verdict_in(std::span<const StoredVerdict> records, const LocalModelChoice& choice,
                                       const BackendProbe& probe) {
  // Every member has to agree, the device included: a record without a device does not match a
  // probe that names one.
  const SpeedCheckKey key = SpeedCheckKey::make(choice, probe);
  for (const StoredVerdict& r : records)
    if (r.key == key) return r.verdict;
  return std::nullopt;
}

std::string store_text(std::span<const StoredVerdict> records) {
  json::Writer w;
  w.begin_array();
  for (const StoredVerdict& r : records) {
    w.begin_object();
    verdict_fields(r, FieldWriter{w});
    w.end_object();
  }
  w.end_array();
  return w.text();
}

Result<std::vector<StoredVerdict>, std::string> parse_store(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return Err(v.error().to_string());
  auto items = json::expect_array(*v, "a sequence");
  if (!items) return Err(items.error().to_string());
  std::vector<StoredVerdict> out;
  for (const json::Value& item : **items) {
    auto r = decode_record(item);
    // One bad record rejects the whole text, and the records decoded before it are dropped with
    // it.
    if (!r) return Err(r.error().to_string());
    out.push_back(std::move(*r));
  }
  return out;
}

SpeedCheckStore SpeedCheckStore::open(std::optional<fs::path> path) {
  SpeedCheckStore store;
  // The path is set before any read can fail, so a store that opens empty can still be saved. That
  // save replaces whatever the file held.
  store.path = std::move(path);
  if (!store.path) return store;
  std::ifstream in(*store.path, std::ios::binary);
  if (!in) return store;
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  if (auto records = parse_store(text)) {
    store.records = std::move(*records);
    // The oldest records are at the front, so the surplus goes from there: of ten, the first two
    // are erased. The size test also keeps `end() - kMaxStoredVerdicts` inside the vector.
    if (store.records.size() > kMaxStoredVerdicts)
      store.records.erase(store.records.begin(), store.records.end() - kMaxStoredVerdicts);
  }
  return store;
}

void SpeedCheckStore::record(StoredVerdict verdict) {
  // Erasing first keeps a key from appearing twice and puts the new result last, where it is
  // dropped latest. It must come before the push, which moves `verdict` away while this comparison
  // still needs its key.
  std::erase_if(records, [&](const StoredVerdict& r) { return r.key == verdict.key; });
  records.push_back(std::move(verdict));
  if (records.size() > kMaxStoredVerdicts) records.erase(records.begin(), records.end() - kMaxStoredVerdicts);
}

Status<std::string> SpeedCheckStore::save() const {
  if (!path) return {};
  // A bare file name such as "local-speed-check.json" has no parent path and is refused here,
  // before any write.
  if (!path->has_parent_path()) return Err(std::string("the store path has no folder"));
  if (auto r = write_file_atomic(*path, store_text(records), 0600); !r) return Err(r.error().to_string());
  return {};
}

std::string_view on_battery_word(OnBattery b) {
  switch (b) {
    case OnBattery::Yes: return "yes";
    case OnBattery::No: return "no";
    case OnBattery::Unknown: break;
  }
  return "unknown";
}

OnBattery power_source(const fs::path& root) {
  std::error_code ec;
  bool discharging = false;
  // Errors go to `ec` instead of being thrown: a missing folder ends the loop at once and the
  // result is Unknown.
  for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path dir = it->path();
    // An online supply settles the answer, whereas a discharging battery is just remembered,
    // because a later entry may be a connected charger. The result therefore does not depend on
    // the order in which the folder lists its entries.
    if ((read_flag(dir / "type", "Mains") || read_flag(dir / "type", "USB")) && read_flag(dir / "online", "1"))
      return OnBattery::No;
    if (read_flag(dir / "type", "Battery") && read_flag(dir / "status", "Discharging")) discharging = true;
  }
  return discharging ? OnBattery::Yes : OnBattery::Unknown;
}

SpeedCheckDecision decide(const SpeedCheckFacts& f) {
  // These reasons are tested before the waiting ones, so a CPU backend that is also busy gives
  // WillNotRun, not Wait. For the small size on the Gpu tier, `verdict_of` would give Stays
  // whatever the timings.
  if (f.verdict_stored || (f.backend && *f.backend == ComputeBackend::Cpu) || f.tier == LocalProfileTier::Low ||
      (f.tier == LocalProfileTier::Gpu && !f.large))
    return SpeedCheckDecision::WillNotRun;
  // A backend that is not known yet means waiting, not refusal. Unknown power does not hold a
  // check back; a battery known to be discharging does.
  if (!f.backend || !f.model_on_disk || !f.engine_reachable || f.busy || f.on_battery == OnBattery::Yes)
    return SpeedCheckDecision::Wait;
  return SpeedCheckDecision::Run;
}

std::string_view speed_sample_warmup() { return kWarmup; }
std::string_view speed_sample_short() { return kShort; }
std::string_view speed_sample_long() { return kLong; }

}  // namespace dravo::llm
