// The error of every meeting store operation; each variant renders one sentence.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace dravo::meeting {

// The constructor is private, so new errors come from the named factories. A factory fills just
// the fields its kind needs and leaves the others empty, so check kind() before relying on
// subject(), text() or rows().
class MeetingStoreError {
 public:
  enum class Kind : uint8_t { Open, Storage, Row, Directory, NoMeeting, NoSpeaker, Moved, EmptyActionItem };

  static MeetingStoreError open(std::string path, std::string cause) {
    return {Kind::Open, std::move(path), std::move(cause)};
  }
  static MeetingStoreError storage(std::string text) { return {Kind::Storage, {}, std::move(text)}; }
  static MeetingStoreError row(std::string text) { return {Kind::Row, {}, std::move(text)}; }
  static MeetingStoreError directory(std::string path, std::string cause) {
    return {Kind::Directory, std::move(path), std::move(cause)};
  }
  static MeetingStoreError no_meeting(std::string id) { return {Kind::NoMeeting, std::move(id), {}}; }
  // The local id travels as the single element of rows_: for speaker 3, rows() is {3}, and
  // to_string() reads it back from there.
  static MeetingStoreError no_speaker(uint64_t local_id, std::string id) {
    MeetingStoreError e{Kind::NoSpeaker, std::move(id), {}};
    e.rows_ = {local_id};
    return e;
  }
  // The row numbers are kept in the order given, which is also the order in which to_string()
  // lists them.
  static MeetingStoreError moved(std::string id, std::vector<uint64_t> rows) {
    MeetingStoreError e{Kind::Moved, std::move(id), {}};
    e.rows_ = std::move(rows);
    return e;
  }
  static MeetingStoreError empty_action_item() { return {Kind::EmptyActionItem, {}, {}}; }

  Kind kind() const { return kind_; }
  // The path (Open, Directory) or the meeting id (NoMeeting, NoSpeaker, Moved).
  const std::string& subject() const { return subject_; }
  const std::string& text() const { return text_; }
  const std::vector<uint64_t>& rows() const { return rows_; }
  std::string to_string() const;
  // Compares all four fields, so two errors of one kind with different causes are unequal.
  bool operator==(const MeetingStoreError&) const = default;

 private:
  MeetingStoreError(Kind kind, std::string subject, std::string text)
      : kind_(kind), subject_(std::move(subject)), text_(std::move(text)) {}
  Kind kind_;
  std::string subject_;
  std::string text_;
  // Filled for NoSpeaker and Moved; empty for the other kinds.
  std::vector<uint64_t> rows_;
};

template <typename T>
using MeetingResult = Result<T, MeetingStoreError>;

}  // namespace dravo::meeting

DRAVO_FORMAT_AS_STRING(dravo::meeting::MeetingStoreError);
