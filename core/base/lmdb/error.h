// The error of the LMDB table layer: what failed, the LMDB (or OS) code, and where.
#pragma once

#include <string>

#include "core/base/result.h"

namespace dravo::lmdb {

class LmdbError {
 public:
  enum class Kind : uint8_t {
    Open,       // the store could not be opened at `path`
    Operation,  // a transaction step failed
    Schema,     // `table` is stored with other types than declared
  };

  static LmdbError open(std::string path, std::string detail, int code = 0) {
    return {Kind::Open, code, std::move(path), {}, std::move(detail)};
  }
  // The LMDB code's own sentence.
  static LmdbError operation(int code);
  static LmdbError operation(std::string detail) { return {Kind::Operation, 0, {}, {}, std::move(detail)}; }
  static LmdbError schema(std::string table, std::string detail) {
    return {Kind::Schema, 0, {}, std::move(table), std::move(detail)};
  }

  Kind kind() const { return kind_; }
  int code() const { return code_; }
  const std::string& path() const { return path_; }
  const std::string& table() const { return table_; }
  const std::string& detail() const { return detail_; }
  // Open: "could not open the store at {path}: {detail}"; Operation: the detail;
  // Schema: "table {table}: {detail}".
  std::string to_string() const;
  bool operator==(const LmdbError&) const = default;

 private:
  LmdbError(Kind kind, int code, std::string path, std::string table, std::string detail)
      : kind_(kind), code_(code), path_(std::move(path)), table_(std::move(table)), detail_(std::move(detail)) {}
  Kind kind_;
  int code_;
  std::string path_;
  std::string table_;
  std::string detail_;
};

template <typename T>
using LmdbResult = Result<T, LmdbError>;

// LMDB's answer for a file that is not a store or whose pages are broken.
bool is_damage_code(int code);

}  // namespace dravo::lmdb

DRAVO_FORMAT_AS_STRING(dravo::lmdb::LmdbError);
