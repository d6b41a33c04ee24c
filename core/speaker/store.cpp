// "speakers.redb": opening, the whole-store load and the write frame.
#include "core/speaker/store.h"

#include <map>
#include <mutex>

#include "core/base/atomic_file.h"
#include "core/base/lmdb/env.h"
#include "core/base/lmdb/keys.h"
#include "core/base/ulid.h"
#include "core/speaker/store_tables.h"

namespace dravo::speaker {

using store::Decision;
using store::StoreWrite;
using store::Tables;

namespace {

namespace fs = std::filesystem;

// These names serve the schema in open(), the table lookups after it and the messages for bad
// keys, so the three cannot drift apart.
constexpr const char* kPeople = "people";
constexpr const char* kVoiceprints = "voiceprints";
constexpr const char* kCorrections = "corrections";

// Also handed to env->write and env->read as their error mapper, so a failure of the transaction
// itself reaches callers in the same form as a failed put or delete.
SpeakerStoreError storage(const lmdb::LmdbError& e) { return SpeakerStoreError::storage(e.to_string()); }

// The fields and widths must match what load() reads back, text and then u32; a key written any
// other way makes every later load fail.
std::string print_key(const PersonId& person, uint32_t id) { return lmdb::KeyWriter().text(person).u32(id).bytes(); }
// The person comes first, so one person's rows lie side by side and can be deleted as a key range,
// and the sequence number orders them within it.
std::string correction_key(const PersonId& person, uint64_t seq) {
  return lmdb::KeyWriter().text(person).u64(seq).bytes();
}

SpeakerStoreError bad_key(const char* table) {
  return SpeakerStoreError::storage(std::string("a key of table ") + table + " does not decode");
}

}  // namespace

// Holds the environment, the three table handles and the memo of decoded voiceprints. Public
// operations on people, prints and corrections go through read() or write(), and both begin with
// load(), so one row that does not decode fails them all.
struct LmdbSpeakerStore::Impl {
  std::unique_ptr<lmdb::Env> env;
  lmdb::Table people;
  lmdb::Table voiceprints;
  lmdb::Table corrections;

  // The voiceprint rows as last decoded, by key, with the bytes they were decoded from.
  // Every load still reads every row; a row whose bytes are unchanged is not parsed
  // again (its embedding makes it the costly one).
  std::mutex memo_mu;
  // Guarded by memo_mu. The transparent comparator lets a string_view from the cursor be looked up
  // without building a string first.
  std::map<std::string, std::pair<std::string, Voiceprint>, std::less<>> print_memo;

  // Gets one voiceprint from the memo or by parsing, and records it in `seen`, the memo of the
  // load under way. The caller must hold memo_mu, since a hit takes the entry out of print_memo.
  SpeakerResult<Voiceprint> decode_print(std::string_view key, std::string_view value,
                                         std::map<std::string, std::pair<std::string, Voiceprint>, std::less<>>& seen) {
    // The key alone is not enough: a replaced print keeps its key but has other bytes, and
    // comparing them forces a new parse. That also keeps the memo right whatever happened to the
    // transaction that filled it.
    if (auto it = print_memo.find(key); it != print_memo.end() && it->second.first == value) {
      // Moving the map node hands over the key, the bytes and the embedding without copying them.
      // If the load fails later, the moved entries are lost with `seen` and simply get parsed
      // again next time.
      auto node = print_memo.extract(it);
      const Voiceprint& row = seen.insert(std::move(node)).position->second.second;
      return row;
    }
    auto row = store::decode_voiceprint(value);
    if (!row) return row;
    seen.insert_or_assign(std::string(key), std::pair{std::string(value), *row});
    return row;
  }

  // Walks one table in key order: `take(key, value)` for each entry.
  template <typename Take>
  Status<SpeakerStoreError> walk(lmdb::Txn& txn, lmdb::Table table, Take&& take) {
    lmdb::Cursor cur = txn.cursor(table);
    auto at = cur.first();
    // The loop stops both at the end of the table, a good result holding no entry, and on a cursor
    // error. The check after it tells the two apart, so a read error is not taken for a short
    // table.
    for (; at && *at; at = cur.next())
      if (auto s = take((*at)->key, (*at)->value); !s) return s;
    if (!at) return Err(storage(at.error()));
    return {};
  }

  // Copies all three tables into memory within the caller's transaction, so the copy shows one
  // consistent state. The first bad key or row ends the load with its error, and no partial copy
  // is returned.
  SpeakerResult<Tables> load(lmdb::Txn& txn) {
    Tables t;
    auto people_ok = walk(txn, people, [&](std::string_view key, std::string_view value) -> Status<SpeakerStoreError> {
      auto row = store::decode_person(value);
      if (!row) return Err(std::move(row.error()));
      t.people.emplace(std::string(key), std::move(*row));
      return {};
    });
    if (!people_ok) return Err(std::move(people_ok.error()));
    // Held until load() returns, because the print walk empties the shared memo while filling
    // `seen`. Loads on several threads therefore take turns from here on. The lock is taken inside
    // the transaction, so code holding memo_mu must not start a write, or the two could wait for
    // each other.
    std::lock_guard memo_lock(memo_mu);
    std::map<std::string, std::pair<std::string, Voiceprint>, std::less<>> seen;
    auto prints_ok =
        walk(txn, voiceprints, [&](std::string_view key, std::string_view value) -> Status<SpeakerStoreError> {
          lmdb::KeyReader r(key);
          auto person = r.text();
          auto id = r.u32();
          // Both parts must decode and nothing may follow them; without done(), a key with extra
          // bytes would pass as a shorter one.
          if (!person || !id || !r.done()) return Err(bad_key(kVoiceprints));
          auto row = decode_print(key, value, seen);
          if (!row) return Err(std::move(row.error()));
          t.voiceprints.emplace(store::PrintKey{std::move(*person), *id}, std::move(*row));
          return {};
        });
    if (!prints_ok) return Err(std::move(prints_ok.error()));
    // Replaces the memo only after the whole table was walked. Prints no longer in the table were
    // not carried into `seen`, so they drop out here and the memo cannot outgrow the table.
    print_memo = std::move(seen);
    auto rows_ok =
        walk(txn, corrections, [&](std::string_view key, std::string_view value) -> Status<SpeakerStoreError> {
          lmdb::KeyReader r(key);
          auto person = r.text();
          auto seq = r.u64();
          if (!person || !seq || !r.done()) return Err(bad_key(kCorrections));
          auto row = store::decode_correction(value);
          if (!row) return Err(std::move(row.error()));
          t.corrections.emplace(store::CorrectionKey{std::move(*person), *seq}, std::move(*row));
          return {};
        });
    if (!rows_ok) return Err(std::move(rows_ok.error()));
    return t;
  }

  // Takes the encoder's result rather than plain bytes, so a row that could not be encoded returns
  // its error before the transaction is touched.
  Status<SpeakerStoreError> put(lmdb::Txn& txn, lmdb::Table table, std::string_view key,
                                const SpeakerResult<std::string>& bytes) {
    if (!bytes) return Err(bytes.error());
    if (auto s = txn.put(table, key, *bytes); !s) return Err(storage(s.error()));
    return {};
  }

  Status<SpeakerStoreError> remove(lmdb::Txn& txn, lmdb::Table table, std::string_view key) {
    if (auto s = txn.del(table, key); !s) return Err(storage(s.error()));
    return {};
  }

  // Picks the table and key for one write by its type at compile time. The final else takes
  // whatever is not named above it and deletes all of a person's corrections, so a new kind of
  // write needs its own branch before it.
  Status<SpeakerStoreError> apply(lmdb::Txn& txn, const StoreWrite& write) {
    return std::visit(
        [&](const auto& w) -> Status<SpeakerStoreError> {
          using W = std::decay_t<decltype(w)>;
          if constexpr (std::is_same_v<W, store::PutPerson>) {
            return put(txn, people, w.person.id, store::encode_person(w.person));
          } else if constexpr (std::is_same_v<W, store::DeletePerson>) {
            return remove(txn, people, w.id);
          } else if constexpr (std::is_same_v<W, store::PutVoiceprint>) {
            return put(txn, voiceprints, print_key(w.print.person, w.print.id), store::encode_voiceprint(w.print));
          } else if constexpr (std::is_same_v<W, store::DeleteVoiceprint>) {
            return remove(txn, voiceprints, print_key(w.person, w.id));
          } else if constexpr (std::is_same_v<W, store::PutCorrection>) {
            return put(txn, corrections, correction_key(w.person, w.row.seq), store::encode_correction(w.row));
          } else {
            // The person's rows are the keys from text_prefix_begin up to, but not including, this
            // end.
            const std::string end = lmdb::text_prefix_end(w.person);
            lmdb::Cursor cur = txn.cursor(corrections);
            auto at = cur.seek(lmdb::text_prefix_begin(w.person));
            // Each pass deletes the first remaining row and seeks the start of the range again, so
            // nothing depends on where the cursor stands after a delete. With rows 1, 2 and 5, the
            // seeks find 1, 2, 5 and then a key past the range or the end of the table.
            while (at && *at && (*at)->key < end) {
              if (auto d = cur.del(); !d) return Err(storage(d.error()));
              at = cur.seek(lmdb::text_prefix_begin(w.person));
            }
            if (!at) return Err(storage(at.error()));
            return {};
          }
        },
        write);
  }

  // Applies the writes in the order the decision listed them and stops at the first failure, which
  // write() returns as the error of the whole operation.
  Status<SpeakerStoreError> apply_writes(lmdb::Txn& txn, const std::vector<StoreWrite>& writes) {
    for (const auto& w : writes)
      if (auto s = apply(txn, w); !s) return s;
    return {};
  }

  // The write frame: load, decide on the copy, apply the decision's writes, commit.
  template <typename T, typename Decide>
  SpeakerResult<T> write(Decide&& decide) {
    // Loading inside the write transaction matters: LMDB admits one writer at a time, so the state
    // that `decide` sees cannot change before its writes are committed.
    return env->write<T, SpeakerStoreError>(
        [&](lmdb::Txn& txn) -> SpeakerResult<T> {
          auto tables = load(txn);
          if (!tables) return Err(std::move(tables.error()));
          // A refusal leaves through the next line, before apply_writes has run, so the
          // transaction holds no changes.
          SpeakerResult<Decision<T>> d = decide(*tables);
          if (!d) return Err(std::move(d.error()));
          if (auto s = apply_writes(txn, d->writes); !s) return Err(std::move(s.error()));
          return std::move(d->value);
        },
        storage);
  }

  // A read: the whole store in one snapshot, answered from the copy.
  template <typename T, typename Answer>
  SpeakerResult<T> read(Answer&& answer) {
    return env->read<T, SpeakerStoreError>(
        [&](lmdb::Txn& txn) -> SpeakerResult<T> {
          auto tables = load(txn);
          if (!tables) return Err(std::move(tables.error()));
          return answer(*tables);
        },
        storage);
  }
};

namespace {
// Drops the empty value of operations that only succeed or fail, keeping the error.
Status<SpeakerStoreError> done(SpeakerResult<std::monostate> r) {
  if (!r) return Err(std::move(r.error()));
  return {};
}
}  // namespace

LmdbSpeakerStore::LmdbSpeakerStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LmdbSpeakerStore::~LmdbSpeakerStore() = default;

SpeakerResult<std::unique_ptr<LmdbSpeakerStore>> LmdbSpeakerStore::open(const fs::path& folder) {
  // The folder comes first, as the environment needs somewhere to put its file. A failure here has
  // its own kind, distinct from a file that will not open.
  if (auto made = create_private_dir(folder); !made)
    return Err(SpeakerStoreError::folder(folder.string(), made.error().os_message()));
  const fs::path file = folder / kSpeakerStoreFile;
  lmdb::EnvOptions options;
  // The key forms describe what print_key and correction_key build and load() reads; a change to
  // one has to be made in all of them.
  options.tables = {{kPeople, "text", "json Person"},
                    {kVoiceprints, "(text, u32)", "json Voiceprint"},
                    {kCorrections, "(text, u64)", "json CorrectionRow"}};
  options.schema = true;
  // 16 shifted left by 20 bits is 16 MiB (16,777,216 bytes).
  options.initial_map_bytes = size_t{16} << 20;
  auto env = lmdb::Env::open(file, std::move(options));
  if (!env) {
    const auto& e = env.error();
    // Only a failure to open is reported with the file's path and detail; other kinds go through
    // the general storage error.
    if (e.kind() == lmdb::LmdbError::Kind::Open) return Err(SpeakerStoreError::open(file.string(), e.detail()));
    return Err(storage(e));
  }
  auto impl = std::make_unique<Impl>();
  impl->env = std::move(*env);
  impl->people = impl->env->table(kPeople);
  impl->voiceprints = impl->env->table(kVoiceprints);
  impl->corrections = impl->env->table(kCorrections);
  // Uses `new` because the constructor is private and std::make_unique could not call it.
  std::unique_ptr<LmdbSpeakerStore> store(new LmdbSpeakerStore(std::move(impl)));
  if (auto t = store->create_tables(); !t) return Err(std::move(t.error()));
  return store;
}

const fs::path& LmdbSpeakerStore::path() const { return impl_->env->path(); }

Status<SpeakerStoreError> LmdbSpeakerStore::create_tables() {
  // Opening the environment created the declared tables, in order, in one committed
  // write; a write transaction here proves the file takes writes.
  auto r = impl_->env->write<bool, SpeakerStoreError>([](lmdb::Txn&) -> SpeakerResult<bool> { return true; }, storage);
  if (!r) return Err(std::move(r.error()));
  return {};
}

SpeakerResult<PersonId> LmdbSpeakerStore::create_person(std::string_view name, uint64_t now) {
  // Made before the transaction, so the decision gets its id and time as plain inputs. If the name
  // is refused, the id is simply discarded.
  PersonId id = new_ulid_string();
  return impl_->write<PersonId>([&](const Tables& t) { return store::decide_create_person(t, name, now, id); });
}

Status<SpeakerStoreError> LmdbSpeakerStore::rename(const PersonId& person, std::string_view name, uint64_t now) {
  return done(
      impl_->write<std::monostate>([&](const Tables& t) { return store::decide_rename(t, person, name, now); }));
}

SpeakerResult<std::vector<Person>> LmdbSpeakerStore::people() {
  return impl_->read<std::vector<Person>>([](const Tables& t) { return t.live_people(); });
}

SpeakerResult<std::vector<Voiceprint>> LmdbSpeakerStore::voiceprints(const PersonId& person) {
  return impl_->read<std::vector<Voiceprint>>([&](const Tables& t) { return t.voiceprints_of(person); });
}

SpeakerResult<Enrolled> LmdbSpeakerStore::enrol(const EnrolRequest& request, const SpeakerTuning& tuning) {
  return impl_->write<Enrolled>([&](const Tables& t) { return store::decide_enrol(t, request, tuning); });
}

SpeakerResult<VoiceprintState> LmdbSpeakerStore::confirm(const PersonId& person, uint32_t voiceprint,
                                                         std::string_view meeting_id, uint64_t now) {
  return impl_->write<VoiceprintState>(
      [&](const Tables& t) { return store::decide_confirm(t, person, voiceprint, meeting_id, now); });
}

Status<SpeakerStoreError> LmdbSpeakerStore::revoke(const PersonId& person, uint32_t voiceprint, uint64_t now) {
  return done(
      impl_->write<std::monostate>([&](const Tables& t) { return store::decide_revoke(t, person, voiceprint, now); }));
}

Status<SpeakerStoreError> LmdbSpeakerStore::delete_voiceprint(const PersonId& person, uint32_t voiceprint,
                                                              CorrectionSource source, uint64_t now) {
  return done(impl_->write<std::monostate>(
      [&](const Tables& t) { return store::decide_delete_voiceprint(t, person, voiceprint, source, now); }));
}

Status<SpeakerStoreError> LmdbSpeakerStore::replace_voiceprint(const PersonId& person, uint32_t voiceprint,
                                                               std::span<const float> embedding, uint64_t clean_ms) {
  return done(impl_->write<std::monostate>(
      [&](const Tables& t) { return store::decide_replace_voiceprint(t, person, voiceprint, embedding, clean_ms); }));
}

Status<SpeakerStoreError> LmdbSpeakerStore::merge(const PersonId& from, const PersonId& into, uint64_t now) {
  return done(impl_->write<std::monostate>([&](const Tables& t) { return store::decide_merge(t, from, into, now); }));
}

Status<SpeakerStoreError> LmdbSpeakerStore::unmerge(const PersonId& person, uint64_t now) {
  return done(impl_->write<std::monostate>([&](const Tables& t) { return store::decide_unmerge(t, person, now); }));
}

Status<SpeakerStoreError> LmdbSpeakerStore::forget(const PersonId& person, uint64_t now) {
  return done(impl_->write<std::monostate>([&](const Tables& t) { return store::decide_forget(t, person, now); }));
}

SpeakerResult<std::vector<CorrectionRow>> LmdbSpeakerStore::corrections(const PersonId& person) {
  // An id that resolves gets the log of its whole family. One that does not still gets the rows
  // filed under exactly that id, which is how the single row left by forget() can be read once the
  // person is gone.
  return impl_->read<std::vector<CorrectionRow>>(
      [&](const Tables& t) { return t.resolve(person) ? t.corrections_of(person) : t.corrections_under(person); });
}

SpeakerResult<std::vector<MatchingPerson>> LmdbSpeakerStore::people_for_matching(std::string_view space) {
  return impl_->read<std::vector<MatchingPerson>>([&](const Tables& t) { return store::matching_people(t, space); });
}

}  // namespace dravo::speaker
