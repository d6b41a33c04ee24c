/*
 * Runs the encoder and decoder work of many streams on one thread and, when the policy allows,
 * encodes grains of two streams in one call. A submitted job carries a promise into the channel
 * while its caller blocks on the future; the loop takes the job, may wait briefly for a partner,
 * encodes, decodes each grain and fulfils the promise with the new state. Arrival history,
 * deferred jobs and the policy are touched by the loop alone and need no lock, while the channel
 * and the statistics each have a mutex. Once a paired call fails, pairing stays off.
 */
#include "asr/nemotron_engine.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <system_error>
#include <variant>

#include "core/base/log.h"

namespace dravo::asr {
namespace {

constexpr std::string_view kTarget = "dravo_asr::nemotron";
constexpr std::string_view kThreadName = "dravo-nemotron-engine";

struct Job {
  // A job destroyed without an answer breaks this promise, which wakes the waiting submit with a
  // future_error.
  std::promise<GrainReply> reply;
  Clock::time_point queued_at;
  GrainInput input;
  uint64_t stream_id = 0;
  bool full() const { return input.valid_frames == 65; }
};

struct StreamClosed {
  uint64_t stream_id;
};

using EngineMessage = std::variant<Job, StreamClosed>;

uint64_t whole_us(Clock::duration d) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return us > 0 ? static_cast<uint64_t>(us) : 0;
}

}  // namespace

// Unbounded, many senders, one receiver. Closing it lets the receiver drain what
// is left; sends after the close fail.
class EngineChannel {
 public:
  bool send(EngineMessage m) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(m));
    cv_.notify_one();
    return true;
  }
  // Blocks until a message, or until `deadline` when given; nullopt on timeout or
  // when closed and empty.
  std::optional<EngineMessage> receive(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mu_);
    // Checked before any waiting, so a deadline already reached still hands over a queued message;
    // find_partner uses this to drain the channel without blocking.
    auto ready = [&] { return !queue_.empty() || closed_; };
    if (deadline) {
      cv_.wait_until(lock, *deadline, ready);
    } else {
      cv_.wait(lock, ready);
    }
    if (queue_.empty()) return std::nullopt;
    EngineMessage m = std::move(queue_.front());
    queue_.pop_front();
    return m;
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  // Closes and drops every queued message (their reply channels close unanswered).
  void close_and_drop() {
    // Declared outside the locked block so that the jobs, and the promises whose breaking wakes
    // submitters, are destroyed after the mutex is released.
    std::deque<EngineMessage> dropped;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      dropped.swap(queue_);
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<EngineMessage> queue_;
  bool closed_ = false;
};

AsrEngineReport Stats::report() const {
  static constexpr const char* kModes[] = {"batch2", "batch1", "batch1_fallback"};
  return AsrEngineReport{kModes[static_cast<int>(mode)],
                         fallback,
                         calls_b1,
                         calls_b2,
                         encode_us_b1 / 1000,
                         encode_us_b2 / 1000,
                         pair_waits,
                         pair_wait_hits,
                         pair_wait_us / 1000};
}

std::optional<Clock::time_point> partner_deadline(Clock::time_point now, const History& h,
                                                  const PairingPolicy& policy) {
  Clock::time_point expected;
  // A stream that sends as soon as it is answered is timed from its last reply, a paced one from
  // its last arrival.
  if (h.back_to_back) {
    if (!h.replied_at) return std::nullopt;
    expected = *h.replied_at + policy.catch_up_gap;
  } else {
    expected = h.last_arrival + policy.grain_period;
  }
  // With a period of 500 ms, a cap of 100 and a slack of 20, a stream last heard 440 ms ago is
  // expected in 60 and gives a deadline of min(80, 100) = 80 ms from now; last heard 300 ms ago,
  // it is expected in 200, past the cap, and is not waited for.
  if (expected > now + policy.wait_cap) return std::nullopt;
  return std::min(expected + policy.wait_slack, now + policy.wait_cap);
}

namespace {

class EngineLoop {
 public:
  EngineLoop(std::shared_ptr<EngineChannel> channel, std::unique_ptr<Backend> backend, PairingPolicy policy,
             std::shared_ptr<SharedStats> stats)
      : channel_(std::move(channel)), backend_(std::move(backend)), policy_(policy), stats_(std::move(stats)) {}

  void run() {
    if (pairing()) {
      if (auto s = backend_->warm_up(); !s) fall_back(s.error().to_string());
    }
    while (true) {
      std::vector<Job> batch;
      // Jobs set aside during a partner search arrived before whatever is still in the channel, so
      // they go first.
      if (!queue_.empty()) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      } else if (auto job = receive(std::nullopt)) {
        batch.push_back(std::move(*job));
      } else {
        return;
      }
      if (pairing() && batch[0].full()) {
        if (auto partner = find_partner(batch[0].stream_id)) batch.push_back(std::move(*partner));
      }
      run_batch(std::move(batch));
    }
  }

 private:
  bool pairing() const { return policy_.pair_max_age.has_value(); }

  // Two grains of one stream cannot share a call, since the later one needs the state the earlier
  // one yields. Grains that are not full run alone.
  bool partners(const Job& j, uint64_t stream) const { return j.full() && j.stream_id != stream; }

  std::optional<Job> receive(std::optional<Clock::time_point> deadline) {
    while (auto m = channel_->receive(deadline)) {
      if (auto* closed = std::get_if<StreamClosed>(&*m)) {
        std::erase_if(history_, [&](auto& e) { return e.first == closed->stream_id; });
        continue;
      }
      Job job = std::move(std::get<Job>(*m));
      if (pairing()) {
        auto it = std::find_if(history_.begin(), history_.end(), [&](auto& e) { return e.first == job.stream_id; });
        if (it != history_.end()) {
          History& h = it->second;
          // At this point replied_at still belongs to the previous grain. With a gap of 50 ms and
          // a reply at 1000, a job queued at 1030 counts as back to back and one queued at 1200
          // does not.
          h.back_to_back = h.replied_at && job.queued_at <= *h.replied_at + policy_.catch_up_gap;
          h.last_arrival = job.queued_at;
        } else {
          history_.emplace_back(job.stream_id, History{job.queued_at, std::nullopt, false});
        }
      }
      return job;
    }
    return std::nullopt;
  }

  // Receives until `deadline`, keeping other jobs for later; the partner if one came.
  std::optional<Job> receive_partner(uint64_t stream, Clock::time_point deadline) {
    while (auto job = receive(deadline)) {
      if (partners(*job, stream)) return job;
      queue_.push_back(std::move(*job));
    }
    return std::nullopt;
  }

  std::optional<Job> find_partner(uint64_t stream) {
    auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Job& j) { return partners(j, stream); });
    if (it != queue_.end()) {
      Job j = std::move(*it);
      queue_.erase(it);
      return j;
    }
    // Takes in what has already arrived, which also brings history_ up to date for the estimate
    // below.
    if (auto j = receive_partner(stream, Clock::now())) return j;

    const auto now = Clock::now();
    std::optional<Clock::time_point> deadline;
    for (const auto& [id, h] : history_) {
      if (id == stream || now - h.last_arrival > *policy_.pair_max_age) continue;
      auto d = partner_deadline(now, h, policy_);
      if (d && (!deadline || *d < *deadline)) deadline = d;
    }
    // Leaving here keeps pair_waits to waits that really took place.
    if (!deadline || *deadline <= now) return std::nullopt;
    auto partner = receive_partner(stream, *deadline);
    const auto waited = whole_us(Clock::now() - now);
    std::lock_guard lock(stats_->mu);
    stats_->stats.pair_waits += 1;
    if (partner) stats_->stats.pair_wait_hits += 1;
    stats_->stats.pair_wait_us += waited;
    return partner;
  }

  void run_batch(std::vector<Job> batch) {
    const auto t0 = Clock::now();
    std::vector<const GrainInput*> inputs;
    for (const Job& j : batch) inputs.push_back(&j.input);
    auto out = backend_->encode(inputs);
    if (out) {
      {
        // Counters are updated before the replies go out, so a caller that reads them after its
        // answer finds its call included. The lock ends before decoding, so stats() is not held up
        // by it.
        std::lock_guard lock(stats_->mu);
        const uint64_t us = whole_us(Clock::now() - t0);
        Stats& s = stats_->stats;
        (batch.size() == 2 ? s.calls_b2 : s.calls_b1) += 1;
        (batch.size() == 2 ? s.encode_us_b2 : s.encode_us_b1) += us;
      }
      for (size_t i = 0; i < batch.size(); ++i) {
        answer(batch[i], t0, &(*out)[i], nullptr, batch.size() == 2);
      }
    } else if (batch.size() == 1) {
      answer(batch[0], t0, nullptr, &out.error(), false);
    } else {
      // The encoder had only const access to the inputs, so each grain can be run again by itself,
      // and its caller sees no error unless that run fails too. The recursion is one level deep,
      // as a batch of one never gets here.
      fall_back(out.error().to_string());
      for (Job& j : batch) {
        std::vector<Job> single;
        single.push_back(std::move(j));
        run_batch(std::move(single));
      }
    }
  }

  void fall_back(const std::string& error) {
    log::warn(kTarget, "a batch-2 encoder call failed; decoding one grain per call from here on", {{"error", error}});
    // An empty pair_max_age is what pairing() tests, so this one reset stops both partner searches
    // and history updates.
    policy_.pair_max_age.reset();
    std::lock_guard lock(stats_->mu);
    stats_->stats.mode = EngineMode::Batch1Fallback;
    stats_->stats.fallback = AsrEngineFallback{"runtime", error};
  }

  void answer(Job& job, Clock::time_point t0, EncoderOutput* out, const NemotronError* error, bool paired) {
    GrainReply reply;
    // The start time is taken after the partner search, so for the first job the wait for a
    // partner counts as queue wait.
    reply.queue_wait = std::max(Clock::duration::zero(), t0 - job.queued_at);
    reply.paired = paired;
    if (out) {
      // Decoding changes the state token by token and may fail midway, so it works on a copy and
      // the original stays available for the rollback.
      DecoderState decoder = job.input.state.decoder;
      auto tokens = backend_->decode(*out, decoder);
      if (tokens) {
        reply.state.encoder = {std::move(out->last_channel_next), std::move(out->last_time_next),
                               out->last_channel_len_next};
        reply.state.decoder = std::move(decoder);
      } else {
        // The stream goes back to its state before this grain, so sending the
        // grain again neither encodes it twice nor loses its tokens.
        reply.state = std::move(job.input.state);
      }
      reply.outcome = std::move(tokens);
    } else {
      reply.outcome = Err(*error);
      reply.state = std::move(job.input.state);
    }
    job.reply.set_value(std::move(reply));
    if (pairing()) {
      for (auto& [id, h] : history_) {
        if (id == job.stream_id) h.replied_at = Clock::now();
      }
    }
  }

  std::shared_ptr<EngineChannel> channel_;
  std::vector<std::pair<uint64_t, History>> history_;
  std::deque<Job> queue_;
  std::unique_ptr<Backend> backend_;
  PairingPolicy policy_;
  std::shared_ptr<SharedStats> stats_;
};

}  // namespace

Result<std::shared_ptr<Engine>, std::string> Engine::start(std::unique_ptr<Backend> backend, PairingPolicy policy,
                                                           std::shared_ptr<SharedStats> stats) {
  std::shared_ptr<Engine> engine(new Engine());
  engine->jobs_ = std::make_shared<EngineChannel>();
  engine->stats_ = stats;
  auto loop = std::make_shared<EngineLoop>(engine->jobs_, std::move(backend), policy, stats);
  try {
    engine->thread_ = std::thread([loop, channel = engine->jobs_, panicked = engine->panicked_] {
      // Linux keeps 15 bytes of a thread name.
      pthread_setname_np(pthread_self(), std::string(kThreadName).substr(0, 15).c_str());
      // An exception leaving a thread function would terminate the process. Here it is recorded,
      // queued submitters are released and later sends fail.
      try {
        loop->run();
      } catch (...) {
        panicked->store(true);
        channel->close_and_drop();
      }
    });
  } catch (const std::system_error& e) {
    return Err(std::string(e.what()));
  }
  return engine;
}

Engine::~Engine() {
  // Closing must precede the join, or a loop blocked in receive would never return. Jobs already
  // queued are still processed, so destruction can take as long as they do.
  if (jobs_) jobs_->close();
  if (thread_.joinable()) thread_.join();
  if (panicked_->load()) log::error(kTarget, "the Nemotron engine thread panicked");
}

std::optional<GrainReply> Engine::submit(GrainInput input, uint64_t stream_id) {
  Job job;
  job.queued_at = Clock::now();
  job.input = std::move(input);
  job.stream_id = stream_id;
  auto reply = job.reply.get_future();
  if (!jobs_ || !jobs_->send(std::move(job))) return std::nullopt;
  try {
    return reply.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the engine dropped the job unanswered
  }
}

void Engine::close_stream(uint64_t stream_id) {
  // A failed send can be ignored: the channel is closed, so the loop that kept this stream's
  // history is ending or gone.
  if (jobs_) (void)jobs_->send(StreamClosed{stream_id});
}

Stats Engine::stats() const {
  std::lock_guard lock(stats_->mu);
  return stats_->stats;
}

}  // namespace dravo::asr
