/*
 * Hands records from recording threads to one worker thread, and fans records out to several
 * sinks. Each record operation counts its record, boxes or copies it into a message and pushes it
 * on the worker's queue. The worker takes one message at a time and, for a record, replaces its
 * current export sink before delivering to it. A drain travels through the same queue as a reply
 * object, so it is answered after everything queued ahead of it. Release sets the closing flag
 * under the queue lock and joins the thread, which then empties the queue without exporting.
 */
#include "core/telemetry/otlp/per_event_sink.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/base/ulid.h"
#include "core/crash_report/trace.h"
#include "core/meeting/base/meeting_trace.h"
#include "core/pipeline_runner/reports/signals.h"
#include "core/pipeline_runner/speed_check_report.h"

namespace dravo::telemetry::otlp {

namespace pr = dravo::pipeline_runner;

namespace {

constexpr const char* kTarget = "dravo_core::telemetry";

// Carries one flush result from the worker to a waiting drain. An empty `result` means not
// answered yet, which stays distinct from an answered flush that failed.
struct Reply {
  std::mutex mu;
  std::condition_variable done;
  std::optional<Status<std::string>> result;
  void send(Status<std::string> r) {
    {
      std::lock_guard lock(mu);
      result = std::move(r);
    }
    done.notify_all();
  }
};

// A trace travels boxed: the recording thread moves it once, outside the lock, and the
// queue holds pointers only.
using Message =
    std::variant<std::unique_ptr<pr::DictationTrace>, std::unique_ptr<crash_report::RecordedCrash>,
                 std::unique_ptr<meeting::MeetingTrace>, std::unique_ptr<meeting::MeetingNotesReport>, pr::UsageSignal,
                 pr::CalendarSignal, std::unique_ptr<pr::SpeedCheckReport>, std::shared_ptr<Reply>>;

struct Deliver {
  OtlpTraceSink& sink;
  void operator()(std::unique_ptr<pr::DictationTrace>& t) { sink.record(std::move(*t)); }
  void operator()(std::unique_ptr<crash_report::RecordedCrash>& c) { sink.record_crash(*c); }
  void operator()(std::unique_ptr<meeting::MeetingTrace>& t) { sink.record_meeting(*t); }
  void operator()(std::unique_ptr<meeting::MeetingNotesReport>& r) { sink.record_meeting_notes(*r); }
  void operator()(pr::UsageSignal& u) { sink.record_usage(u); }
  void operator()(pr::CalendarSignal& c) { sink.record_calendar(c); }
  void operator()(std::unique_ptr<pr::SpeedCheckReport>& r) { sink.record_speed_check(*r); }
  // Needed so that std::visit covers each alternative; `handle` answers replies before it gets to
  // the visit.
  void operator()(std::shared_ptr<Reply>&) {}
};

std::string instance_id() {
  Ulid id = new_ulid();
  // 4 + 16 hex digits and the terminator make 21 bytes.
  char text[21];
  std::snprintf(text, sizeof text, "%04x%016llx", static_cast<unsigned>(id.random_hi()),
                static_cast<unsigned long long>(id.random_lo()));
  return text;
}

}  // namespace

struct PerEventOtlpSink::Worker {
  SinkFactory factory;
  // Set before the thread starts and from then on used by the worker thread alone, so it needs no
  // lock. Null after a failed rebuild.
  std::unique_ptr<OtlpTraceSink> current;

  std::mutex mu;
  std::condition_variable wake;
  std::deque<Message> queue;
  // Guarded by `mu` and never cleared once set.
  bool closing = false;
  std::thread thread;

  bool push(Message m) {
    {
      std::lock_guard lock(mu);
      // Once closing is set the worker may already have swept the queue, so a later message would
      // never be handled or answered.
      if (closing) return false;
      queue.push_back(std::move(m));
    }
    wake.notify_one();
    return true;
  }

  void handle(Message& m) {
    // A reply flushes the sink of the last record and leaves it in place. With no current sink
    // there is nothing to send, which counts as success.
    if (auto* reply = std::get_if<std::shared_ptr<Reply>>(&m)) {
      (*reply)->send(current ? current->flush() : Status<std::string>{});
      return;
    }
    current.reset();  // its destruction exports what the previous record left
    auto built = factory();
    // The slot was emptied before the build, so a failure leaves `current` null and the record is
    // dropped; the next record calls the factory again.
    if (!built) {
      log::warn(kTarget,
                "could not rebuild the OTLP sink for this event; its export is skipped and the next event tries "
                "again (fail-open)",
                {{"err", built.error().to_string()}});
      return;
    }
    current = std::move(*built);
    std::visit(Deliver{*current}, m);
  }

  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      wake.wait(lock, [&] { return closing || !queue.empty(); });
      // Checked before the queue is read, so records still waiting at release are not exported.
      if (closing) break;
      Message m = std::move(queue.front());
      queue.pop_front();
      // Exports can block on the network; without the lock held, recording threads can keep
      // pushing meanwhile.
      lock.unlock();
      // An exception that left the thread's function would terminate the process.
      try {
        handle(m);
      } catch (const std::exception& e) {
        log::warn(kTarget, "the OTLP export of an event failed (fail-open)", {{"err", e.what()}});
      }
      lock.lock();
    }
    // Released: what is still queued, and what the current sink holds, never leaves.
    size_t discarded = 0;
    for (auto& m : queue) {
      // A queued drain gets an error at once instead of waiting out its timeout, and is not
      // counted as a lost event.
      if (auto* reply = std::get_if<std::shared_ptr<Reply>>(&m))
        (*reply)->send(tl::unexpected(std::string("released")));
      else ++discarded;
    }
    queue.clear();
    lock.unlock();
    if (discarded > 0)
      log::warn(kTarget, "telemetry export stopped; queued events were discarded", {{"count", discarded}});
    // Must come before the reset, since destroying a sink exports what it still holds.
    if (current) current->discard();
    current.reset();
  }
};

Result<std::shared_ptr<PerEventOtlpSink>, TelemetryInitError> PerEventOtlpSink::create(const std::string& endpoint,
                                                                                       const std::string& build) {
  // The id is drawn once and captured, so each rebuilt sink reports the same instance.
  return with_factory([endpoint, build, id = instance_id()] { return OtlpTraceSink::create(endpoint, build, id); });
}

Result<std::shared_ptr<PerEventOtlpSink>, TelemetryInitError> PerEventOtlpSink::with_factory(SinkFactory factory) {
  // Built on the caller's thread, so a bad configuration is returned here rather than logged
  // later. This sink becomes `current` until the first record replaces it.
  auto first = factory();
  if (!first) return Err(first.error());
  auto worker = std::make_shared<Worker>();
  worker->factory = std::move(factory);
  worker->current = std::move(*first);
  try {
    // The thread holds a plain pointer, not a share of the worker; the destructor's join keeps the
    // worker alive until `run` has returned.
    worker->thread = std::thread([w = worker.get()] {
      set_current_thread_name("dravo-otlp-events");
      w->run();
    });
  } catch (const std::system_error& e) {
    return Err(TelemetryInitError{TelemetryInitError::Kind::MetricExporter, e.what()});
  }
  return std::shared_ptr<PerEventOtlpSink>(new PerEventOtlpSink(std::move(worker)));
}

PerEventOtlpSink::~PerEventOtlpSink() {
  {
    // Set under the lock so that the worker cannot miss the change between testing its condition
    // and going to sleep.
    std::lock_guard lock(worker_->mu);
    worker_->closing = true;
  }
  worker_->wake.notify_all();
  if (worker_->thread.joinable()) worker_->thread.join();
}

void PerEventOtlpSink::record(pr::DictationTrace trace) {
  // The count lets `drain_for` see whether anything was recorded since the last answered drain.
  enqueued_.fetch_add(1);
  (void)worker_->push(std::make_unique<pr::DictationTrace>(std::move(trace)));
}

void PerEventOtlpSink::record_crash(const pr::CrashRecord& record) {
  const auto* crash = dynamic_cast<const crash_report::RecordedCrash*>(&record);
  // A foreign record type is dropped before it is counted, so it never makes a drain wait.
  if (!crash) return;
  enqueued_.fetch_add(1);
  (void)worker_->push(std::make_unique<crash_report::RecordedCrash>(*crash));
}

void PerEventOtlpSink::record_meeting(const pr::MeetingTraceRecord& record) {
  const auto* trace = dynamic_cast<const meeting::MeetingTrace*>(&record);
  if (!trace) return;
  enqueued_.fetch_add(1);
  (void)worker_->push(std::make_unique<meeting::MeetingTrace>(*trace));
}

void PerEventOtlpSink::record_meeting_notes(const pr::MeetingNotesRecord& record) {
  const auto* report = dynamic_cast<const meeting::MeetingNotesReport*>(&record);
  if (!report) return;
  enqueued_.fetch_add(1);
  (void)worker_->push(std::make_unique<meeting::MeetingNotesReport>(*report));
}

void PerEventOtlpSink::record_usage(const pr::UsageSignalRecord& record) {
  const auto* signal = pr::as_usage(record);
  if (!signal) return;
  enqueued_.fetch_add(1);
  (void)worker_->push(*signal);
}

void PerEventOtlpSink::record_calendar(const pr::CalendarSignalRecord& record) {
  const auto* signal = pr::as_calendar(record);
  if (!signal) return;
  enqueued_.fetch_add(1);
  (void)worker_->push(*signal);
}

void PerEventOtlpSink::record_speed_check(const pr::SpeedCheckRecord& record) {
  const auto* report = pr::as_speed_check(record);
  if (!report) return;
  enqueued_.fetch_add(1);
  (void)worker_->push(std::make_unique<pr::SpeedCheckReport>(*report));
}

void PerEventOtlpSink::drain_for(std::chrono::milliseconds timeout) {
  const uint64_t upto = enqueued_.load();
  if (upto == drained_upto_.load()) return;
  // Shared with the queue, because the worker may answer after this call has timed out and
  // returned.
  auto reply = std::make_shared<Reply>();
  std::optional<Status<std::string>> result;
  if (worker_->push(reply)) {
    std::unique_lock lock(reply->mu);
    // The condition also covers an answer that arrived before the wait began.
    reply->done.wait_for(lock, timeout, [&] { return reply->result.has_value(); });
    result = reply->result;
  }
  // Also reached when the push was refused because the worker is closing.
  if (!result) {
    log::warn(kTarget, "the OTLP event queue did not drain in time; unexported events are lost",
              {{"timeout", std::to_string(timeout.count()) + "ms"}});
    return;
  }
  // Raises the mark to `upto` but never lowers it: if a concurrent drain has already stored 5, a
  // drain with `upto` 3 leaves it at 5. A failed exchange reloads `seen`.
  uint64_t seen = drained_upto_.load();
  while (seen < upto && !drained_upto_.compare_exchange_weak(seen, upto)) {
  }
  // A failed flush still counts as drained, so another drain with no new record returns at once.
  if (!*result) log::warn(kTarget, "the last OTLP export before exit failed (fail-open)", {{"err", result->error()}});
}

template <typename F>
void CompositeTraceSink::each(const char* label, F call) {
  for (const auto& sink : sinks_) {
    // The try sits inside the loop so that the remaining sinks still get the call. Catching
    // everything also covers exceptions that carry no text.
    try {
      call(*sink);
    } catch (...) {
      log::warn(kTarget, std::string("a TraceSink panicked while recording a ") + label +
                             " -- swallowed, sibling sinks still ran; telemetry infrastructure carve-out (not a "
                             "pipeline stage rule 2 covers; F-86 fix batch A, ARCH-6)");
    }
  }
}

void CompositeTraceSink::record(pr::DictationTrace trace) {
  // Passed as a copy, not moved, because the next sink needs the same trace.
  each("dictation trace", [&](pr::TraceSink& s) { s.record(trace); });
}
void CompositeTraceSink::record_meeting(const pr::MeetingTraceRecord& t) {
  each("meeting trace", [&](pr::TraceSink& s) { s.record_meeting(t); });
}
void CompositeTraceSink::record_meeting_notes(const pr::MeetingNotesRecord& r) {
  each("notes pass", [&](pr::TraceSink& s) { s.record_meeting_notes(r); });
}
void CompositeTraceSink::record_crash(const pr::CrashRecord& c) {
  each("crash report", [&](pr::TraceSink& s) { s.record_crash(c); });
}
void CompositeTraceSink::record_calendar(const pr::CalendarSignalRecord& c) {
  each("calendar signal", [&](pr::TraceSink& s) { s.record_calendar(c); });
}
void CompositeTraceSink::record_usage(const pr::UsageSignalRecord& u) {
  each("usage signal", [&](pr::TraceSink& s) { s.record_usage(u); });
}
void CompositeTraceSink::record_speed_check(const pr::SpeedCheckRecord& r) {
  each("speed check", [&](pr::TraceSink& s) { s.record_speed_check(r); });
}
void CompositeTraceSink::drain() {
  // Sinks drain one after another, so their waits add up: two that each take 1.5 s hold the caller
  // for 3 s.
  each("drain", [&](pr::TraceSink& s) { s.drain(); });
}

}  // namespace dravo::telemetry::otlp
