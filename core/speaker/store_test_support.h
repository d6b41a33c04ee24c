// A speaker store in a private folder, and the small voices the store tests enrol.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/base/lmdb/test_support.h"
#include "core/speaker/store.h"

namespace dravo::speaker::testing {

inline constexpr const char* kSpace = "space-a";

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  // An empty store in a new folder (for each case of a table).
  void fresh() {
    store_.reset();
    dir_ = std::make_unique<lmdb::testing::TempDir>();
    reopen();
  }

  void reopen() {
    store_.reset();
    auto s = LmdbSpeakerStore::open(dir_->path());
    ASSERT_TRUE(s) << s.error().to_string();
    store_ = std::move(*s);
  }
  void close() { store_.reset(); }
  std::filesystem::path file() const { return dir_->path() / std::string(kSpeakerStoreFile); }
  std::string file_bytes() const { return lmdb::testing::read_bytes(file()); }

  PersonId person(const std::string& name, uint64_t now = 1000) {
    auto id = store_->create_person(name, now);
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : PersonId{};
  }
  std::vector<CorrectionRow> rows(const PersonId& id) {
    auto r = store_->corrections(id);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::vector<CorrectionRow>{};
  }
  std::vector<Voiceprint> prints(const PersonId& id) {
    auto r = store_->voiceprints(id);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::vector<Voiceprint>{};
  }

  std::unique_ptr<lmdb::testing::TempDir> dir_ = std::make_unique<lmdb::testing::TempDir>();
  std::unique_ptr<LmdbSpeakerStore> store_;
};

// Unit vector i of an 8-dimensional space: distinct voices never fold.
inline std::vector<float> unit_axis(size_t i) {
  std::vector<float> v(8, 0.0f);
  v[i] = 1.0f;
  return v;
}

inline EnrolRequest voice(const PersonId& person, const std::vector<float>& embedding, uint64_t clean_ms,
                          std::string meeting = "M1", uint64_t at = 2000, std::string space = kSpace) {
  return EnrolRequest{person, embedding, std::move(space), std::move(meeting), clean_ms, at};
}

}  // namespace dravo::speaker::testing
