// An in-memory Notifier for tests: records every notice it is asked to show (each shown
// one gets the next id, from 1) and every withdrawal, answers with a scripted error
// when one is set, and lets a test click a shown notice. An optional gate holds `show`
// until the test opens it. The permission it reports is scripted too, and requests for
// it are counted. Safe for concurrent use.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "notice/notifier.h"

namespace dravo::notice {

class FakeNotifier final : public Notifier {
 public:
  explicit FakeNotifier(ClickHandler on_click = {}) : on_click_(std::move(on_click)) {}

  Result<NoticeId, NoticeError> show(const NoticeRequest& request) override;
  Status<NoticeError> withdraw(NoticeId id) override;
  NoticePermission permission() override;
  // Counts the request; the permission becomes `answer` when one is set.
  void request_permission() override;

  void set_permission(NoticePermission p);
  void answer_requests_with(std::optional<NoticePermission> answer);
  size_t permission_requests() const;
  // Waits up to 5 s until at least `n` permission requests were made.
  bool wait_for_requests(size_t n) const;

  // Every later show answers this error (none: success again).
  void fail_with(std::optional<NoticeError> error);
  // Closed: show waits until `open_gate`.
  void close_gate();
  void open_gate();

  std::vector<NoticeRequest> shown() const;
  // Waits up to 5 s until at least `n` notices were asked for (failed ones included).
  bool wait_for(size_t n) const;
  // Clicks the i-th shown notice: its own callback runs, else the handler when it had a
  // target page. False when there is no such notice or it has no click.
  bool click(size_t i);
  std::vector<NoticeId> withdrawn() const;

 private:
  ClickHandler on_click_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<NoticeRequest> shown_;
  std::vector<NoticeId> withdrawn_;
  std::optional<NoticeError> error_;
  bool gate_closed_ = false;
  NoticePermission permission_ = NoticePermission::Allowed;
  std::optional<NoticePermission> request_answer_;
  size_t requests_ = 0;
};

}  // namespace dravo::notice
