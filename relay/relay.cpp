#include "relay/relay.h"

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/channel.h"
#include "core/base/runtime.h"
#include "core/base/runtime_io.h"
#include "relay/cache.h"
#include "relay/endpoint.h"

namespace dravo::relay {

Message Message::parse(std::string_view line) {
  Message m;
  std::size_t i = 0;
  while (i < line.size() &&
         (line[i] == ' ' || line[i] == '\t' || line[i] == '\n' || line[i] == '\f' || line[i] == '\r'))
    ++i;
  if (i == line.size() || line[i] != '{') return m;
  auto v = json::parse(line.substr(i));
  if (!v || !v->is_object()) return m;
  const json::Value* method = nullptr;
  const json::Value* id = nullptr;
  for (const auto& member : *v->as_object()) {
    const json::Value** slot = member.key == "method" ? &method : member.key == "id" ? &id : nullptr;
    if (!slot) continue;
    if (*slot) return m;  // a duplicate "method" or "id"
    *slot = &member.value;
  }
  if (method && method->is_null()) method = nullptr;
  if (id && id->is_null()) id = nullptr;
  if (method && !method->is_string()) return m;
  if (method) {
    m.method = *method->as_string();
    m.kind = id ? Kind::Request : Kind::Notification;
  } else if (id) {
    m.kind = Kind::Response;
  } else {
    return m;
  }
  if (id) m.id = *id;
  return m;
}

void Handshake::note(const Message& message, std::string_view line) {
  if (message.kind == Message::Kind::Notification && message.method == "notifications/initialized")
    initialized = std::string(line);
  else if (message.kind == Message::Kind::Request && message.method == "initialize")
    initialize = std::make_pair(message.id, std::string(line));
}

std::string own_answer(const json::Value& id, const json::Value& result) {
  json::Writer w;
  w.begin_object().key("id").value(id).key("jsonrpc").value("2.0").key("result").value(result).end_object();
  return w.text() + "\n";
}

std::string closed(const json::Value& id) {
  json::Writer w;
  w.begin_object().key("error").begin_object().key("code").value(int64_t{-32000}).key("message").value(kAwaySentence);
  w.end_object().key("id").value(id).key("jsonrpc").value("2.0").end_object();
  return w.text() + "\n";
}

namespace {

using rt::Clock;
using rt::Task;

// Lines of one stream; nothing at its end (a fragment without a line feed is dropped).
class LineReader {
 public:
  explicit LineReader(rt::AsyncFd fd) : lines_(std::move(fd)) {}
  Task<std::optional<std::string>> read_line() {
    auto next = lines_.next();
    auto got = co_await std::move(next);
    if (got.first != rt::LineReader::Got::Line) co_return std::nullopt;
    co_return std::move(got.second);
  }

 private:
  rt::LineReader lines_;
};

// What the main loop waits on. Standard input's lines come here as they are read (the
// queue has no bound, so reading it never waits on a write); the application's lines
// do not: its reader forwards them itself.
struct Event {
  enum class Kind { Line, InputEnded, AppEnded, OutputFailed };
  Kind kind = Kind::Line;
  uint64_t generation = 0;  // AppEnded: which application connection
  std::string line;         // Line
};

// The requests forwarded on one connection and not yet answered, in forwarding order;
// shared with its reader. An answer takes out every equal id, found through the id's
// written form rather than by a scan of the list: a burst keeps thousands in flight.
class InFlight {
 public:
  void add(const json::Value& id) {
    by_key_.emplace(key_of(id), next_++);
    order_.push_back(Entry{id, false});
  }
  void answered(const json::Value& id) {
    auto [it, end] = by_key_.equal_range(key_of(id));
    while (it != end) {
      Entry& e = order_[it->second - first_];
      if (e.id == id) {
        e.answered = true;
        it = by_key_.erase(it);
      } else {
        ++it;
      }
    }
    for (; !order_.empty() && order_.front().answered; ++first_) order_.pop_front();
  }
  // The ids still unanswered, in forwarding order.
  std::vector<json::Value> ids() const {
    std::vector<json::Value> out;
    for (const Entry& e : order_)
      if (!e.answered) out.push_back(e.id);
    return out;
  }

 private:
  struct Entry {
    json::Value id;
    bool answered;
  };
  // Equal ids write the same text, but for the sign of a zero.
  static std::string key_of(const json::Value& id) {
    return id.is_float() && *id.as_f64() == 0 ? std::string("0.0") : json::to_string(id);
  }
  std::deque<Entry> order_;
  std::unordered_multimap<std::string, uint64_t> by_key_;  // key -> number in forwarding order
  uint64_t first_ = 0;                                     // the number of order_.front()
  uint64_t next_ = 0;
};

struct App {
  uint64_t generation = 0;
  rt::AsyncFd writer;
  std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();
  rt::CancelSource stop;  // ends the reading task
  rt::JoinHandle<void> reading;
  ~App() { stop.cancel(); }
};

// Lines for standard output, written in order by one task; nothing: flush and end.
using OutLine = std::optional<std::string>;
constexpr std::size_t kOutQueue = 16;

// The two directions never wait on each other: standard input is read into the event
// queue whatever the writes do; requests go to the application from the main loop,
// which waits on that write only; the application's lines go to standard output from
// its reader task, which waits on standard output only. So a write that waits holds
// back only the stream feeding it, and the chain of waits always ends at the
// assistant reading its answers.
class Relay {
 public:
  Relay(const RelayOptions& options, std::filesystem::path dir, rt::AsyncFd in, rt::AsyncFd out, int err_fd)
      : options_(options), dir_(std::move(dir)), err_fd_(err_fd) {
    auto [tx, rx] = rt::unbounded_channel<Event>();
    events_tx_ = tx;
    events_ = std::move(rx);
    auto reader = std::make_shared<LineReader>(std::move(in));
    stdin_task_ = rt::spawn([reader, tx]() -> Task<void> {
      for (;;) {
        auto read = reader->read_line();
        auto line = co_await std::move(read);
        if (!line) {
          (void)tx.try_send(Event{Event::Kind::InputEnded, 0, {}});
          co_return;
        }
        if (!tx.try_send(Event{Event::Kind::Line, 0, std::move(*line)})) co_return;
      }
    });
    auto [otx, orx] = rt::channel<OutLine>(kOutQueue);
    out_tx_ = otx;
    writer_task_ = rt::spawn([rx = std::move(orx), out = std::move(out), tx]() mutable -> Task<void> {
      for (;;) {
        auto recv = rx.recv();
        auto next = co_await std::move(recv);
        if (!next || !*next) co_return;
        auto write = out.write_all(**next);
        if (!co_await std::move(write)) {
          (void)tx.try_send(Event{Event::Kind::OutputFailed, 0, {}});
          co_return;
        }
      }
    });
  }

  Task<int> run() {
    auto first = endpoint::connect(dir_);
    auto outcome = co_await std::move(first);
    if (auto* sentence = std::get_if<std::string>(&outcome)) {
      say(*sentence);
      co_return 1;
    }
    if (auto* stream = std::get_if<endpoint::AsyncReadWrite>(&outcome)) {
      auto app = make_app(std::move(*stream));
      if (app) start_reading(std::move(app->first), std::move(app->second));
      else enter_waiting();
    } else {
      enter_waiting();
    }
    for (;;) {
      std::optional<End> end;
      if (app_) {
        auto step = connected_turn();
        end = co_await std::move(step);
      } else {
        auto step = waiting_turn();
        end = co_await std::move(step);
      }
      if (!end) continue;
      if (end->flush) {
        auto flushing = flush(end->flush_until);
        co_await std::move(flushing);
      }
      co_return end->code;
    }
  }

 private:
  using Reader = std::shared_ptr<LineReader>;

  // How the relay ends: its code, and whether what is queued for standard output
  // still goes out first (not when standard output itself failed).
  struct End {
    int code = 0;
    bool flush = true;
    std::optional<Clock::time_point> flush_until;
  };
  static End output_failed() { return End{0, false, std::nullopt}; }

  void say(std::string_view sentence) {
    std::string text(sentence);
    text += '\n';
    (void)!::write(err_fd_, text.data(), text.size());
  }

  // Queues a line for standard output; false once standard output failed.
  Task<bool> write_out(std::string line) {
    auto send = out_tx_.send(OutLine(std::move(line)));
    co_return static_cast<bool>(co_await std::move(send));
  }

  // Lets the writer finish what is queued (until `until`, if given).
  Task<void> flush(std::optional<Clock::time_point> until) {
    auto end = out_tx_.send(OutLine());
    auto wait = writer_task_.wait();
    if (until) {
      (void)co_await rt::timeout_at(*until, std::move(end));
      (void)co_await rt::timeout_at(*until, std::move(wait));
    } else {
      (void)co_await std::move(end);
      co_await std::move(wait);
    }
  }

  // A connected stream split into its reading half and a new App with the writing half.
  std::optional<std::pair<Reader, std::unique_ptr<App>>> make_app(endpoint::AsyncReadWrite stream) {
    auto writer = stream.dup();
    if (!writer) return std::nullopt;
    auto app = std::make_unique<App>();
    app->generation = ++generations_;
    app->writer = std::move(*writer);
    return std::make_pair(std::make_shared<LineReader>(std::move(stream)), std::move(app));
  }

  // The application's lines go to standard output as they come. A request's id leaves
  // the in-flight list only once its answer is queued, so an answer the reader drops
  // (it was stopped) is one the lost connection answers with `closed`.
  void start_reading(Reader reader, std::unique_ptr<App> app) {
    rt::CancelToken token = app->stop.token();
    const uint64_t generation = app->generation;
    app->reading = rt::spawn(
        [reader, events = events_tx_, out = out_tx_, in_flight = app->in_flight, token, generation]() -> Task<void> {
          for (;;) {
            auto read = reader->read_line();
            auto line = co_await rt::until_cancelled(token, std::move(read));
            if (!line) co_return;
            if (!*line) {
              (void)events.try_send(Event{Event::Kind::AppEnded, generation, {}});
              co_return;
            }
            const Message m = Message::parse(**line);
            auto send = out.send(OutLine(std::move(**line)));
            auto sent = co_await rt::until_cancelled(token, std::move(send));
            if (!sent || !*sent) co_return;
            if (m.kind == Message::Kind::Response) in_flight->answered(m.id);
          }
        });
    app_ = std::move(app);
  }

  void enter_waiting() {
    const auto now = Clock::now();
    give_up_at_ = now + options_.hold;
    retry_at_ = now;
    held_.clear();
  }

  // Stops the connection's reader, answers every request still in flight with
  // `closed` and starts waiting; false when standard output failed.
  Task<bool> lose_app() {
    auto app = std::move(app_);
    app->stop.cancel();
    auto reading = app->reading.wait();
    co_await std::move(reading);
    for (const auto& id : app->in_flight->ids()) {
      auto w = write_out(closed(id));
      if (!co_await std::move(w)) co_return false;
    }
    app.reset();
    enter_waiting();
    co_return true;
  }

  Task<std::optional<End>> connected_turn() {
    auto recv = events_.recv();
    auto ev = co_await std::move(recv);
    if (!ev) co_return End{};
    switch (ev->kind) {
      case Event::Kind::OutputFailed: co_return output_failed();
      case Event::Kind::AppEnded: {
        if (ev->generation != app_->generation) co_return std::nullopt;
        auto lose = lose_app();
        if (!co_await std::move(lose)) co_return output_failed();
        co_return std::nullopt;
      }
      case Event::Kind::InputEnded: {
        auto drain = drain_app();
        co_return co_await std::move(drain);
      }
      case Event::Kind::Line: break;
    }
    const Message m = Message::parse(ev->line);
    handshake_.note(m, ev->line);
    if (m.kind == Message::Kind::Request) app_->in_flight->add(m.id);
    auto w = app_->writer.write_all(ev->line);
    if (!co_await std::move(w)) {
      auto lose = lose_app();
      if (!co_await std::move(lose)) co_return output_failed();
    }
    co_return std::nullopt;
  }

  // Standard input ended while connected: the application sees the end of the
  // requests, and its last lines still reach the assistant for a while.
  Task<std::optional<End>> drain_app() {
    (void)app_->writer.shutdown_write();
    const auto until = Clock::now() + options_.drain;
    for (;;) {
      auto recv = events_.recv();
      auto ev = co_await rt::timeout_at(until, std::move(recv));
      if (!ev || !*ev) break;
      if ((*ev)->kind == Event::Kind::OutputFailed) co_return output_failed();
      if ((*ev)->kind == Event::Kind::AppEnded && (*ev)->generation == app_->generation) break;
    }
    app_.reset();  // stops its reader: nothing more is queued after this
    co_return End{0, true, until};
  }

  Task<std::optional<End>> waiting_turn() {
    auto deadline = retry_at_;
    if (!held_.empty() && give_up_at_ < deadline) deadline = give_up_at_;
    auto recv = events_.recv();
    auto ev = co_await rt::timeout_at(deadline, std::move(recv));
    if (!ev) {
      const auto now = Clock::now();
      if (!held_.empty() && now >= give_up_at_) {
        for (const auto& [id, line] : held_) {
          auto w = write_out(closed(id));
          if (!co_await std::move(w)) co_return output_failed();
        }
        held_.clear();
      }
      if (now >= retry_at_) {
        auto attempt = reconnect();
        co_return co_await std::move(attempt);
      }
      co_return std::nullopt;
    }
    if (!*ev) co_return End{};
    Event& e = **ev;
    switch (e.kind) {
      case Event::Kind::OutputFailed: co_return output_failed();
      case Event::Kind::AppEnded: co_return std::nullopt;  // a connection already dropped
      case Event::Kind::InputEnded: co_return End{};       // held requests go unanswered
      case Event::Kind::Line: break;
    }
    const Message m = Message::parse(e.line);
    handshake_.note(m, e.line);
    if (m.kind != Message::Kind::Request) co_return std::nullopt;
    std::optional<std::string> answer;
    if (m.method == "server/discover") {
      answer = closed(m.id);
    } else if (m.method == "initialize") {
      answer = own_answer(m.id, cache::initialize_result(cache::requested_version(e.line)));
    } else if (m.method == "ping") {
      answer = own_answer(m.id, json::Value::object());
    } else if (auto listing = cache::list_result(m.method)) {
      answer = own_answer(m.id, *listing);
    } else if (Clock::now() >= give_up_at_) {
      answer = closed(m.id);
    } else {
      held_.emplace_back(m.id, std::move(e.line));
    }
    if (answer) {
      auto w = write_out(std::move(*answer));
      if (!co_await std::move(w)) co_return output_failed();
    }
    co_return std::nullopt;
  }

  // Builds the new connection and replays the noted handshake: the "initialize" line
  // (its answer swallowed), then "notifications/initialized". False when it failed.
  Task<bool> replay(LineReader& reader, App& app) {
    if (handshake_.initialize) {
      auto w = app.writer.write_all(handshake_.initialize->second);
      if (!co_await std::move(w)) co_return false;
      for (;;) {
        auto read = reader.read_line();
        auto line = co_await std::move(read);
        if (!line) co_return false;
        const Message m = Message::parse(*line);
        if (m.kind == Message::Kind::Response && m.id == handshake_.initialize->first) break;
      }
    }
    if (handshake_.initialized) {
      auto w = app.writer.write_all(*handshake_.initialized);
      if (!co_await std::move(w)) co_return false;
    }
    co_return true;
  }

  Task<std::optional<End>> reconnect() {
    auto connecting = endpoint::connect(dir_);
    auto outcome = co_await std::move(connecting);
    if (auto* sentence = std::get_if<std::string>(&outcome)) {
      say(*sentence);
      co_return End{.code = 1, .flush = true, .flush_until = std::nullopt};
    }
    auto* stream = std::get_if<endpoint::AsyncReadWrite>(&outcome);
    auto made = stream ? make_app(std::move(*stream)) : std::nullopt;
    if (!made) {
      retry_at_ = Clock::now() + options_.retry;
      co_return std::nullopt;
    }
    auto& [reader, app] = *made;
    auto replaying = replay(*reader, *app);
    auto replayed = co_await rt::timeout(options_.replay, std::move(replaying));
    if (!replayed || !*replayed) {
      retry_at_ = Clock::now() + options_.retry;
      co_return std::nullopt;
    }
    for (const auto& [id, line] : held_) app->in_flight->add(id);
    start_reading(std::move(reader), std::move(app));
    bool written = true;
    for (const auto& [id, line] : held_) {
      auto w = app_->writer.write_all(line);
      if (!(written = static_cast<bool>(co_await std::move(w)))) break;
    }
    held_.clear();
    if (!written) {
      auto lose = lose_app();
      if (!co_await std::move(lose)) co_return output_failed();
    }
    co_return std::nullopt;
  }

  RelayOptions options_;
  std::filesystem::path dir_;
  int err_fd_;
  rt::Sender<Event> events_tx_;
  rt::Receiver<Event> events_;
  rt::Sender<OutLine> out_tx_;
  rt::JoinHandle<void> stdin_task_;
  rt::JoinHandle<void> writer_task_;
  Handshake handshake_;
  std::unique_ptr<App> app_;
  uint64_t generations_ = 0;
  std::deque<std::pair<json::Value, std::string>> held_;
  Clock::time_point give_up_at_{};
  Clock::time_point retry_at_{};
};

// Restores a descriptor's status flags (O_NONBLOCK is shared with whoever started us).
struct FlagsGuard {
  int fd;
  int flags;
  explicit FlagsGuard(int f) : fd(f), flags(::fcntl(f, F_GETFL)) {}
  ~FlagsGuard() {
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags);
  }
};

}  // namespace

int run_with(const RelayOptions& options, const std::optional<std::filesystem::path>& dir, int in_fd, int out_fd,
             int err_fd) {
  auto say = [err_fd](const std::string& text) { (void)!::write(err_fd, text.data(), text.size()); };
  if (!dir) {
    say(std::string(kAwaySentence) + "\n");
    return 1;
  }
  FlagsGuard in_flags(in_fd), out_flags(out_fd);
  try {
    rt::Runtime loop(rt::RuntimeOptions{.name = "dravo-relay", .worker_threads = 1, .max_blocking_threads = 1});
    auto code = loop.block_on([&]() -> rt::Task<int> {
      auto in = rt::AsyncFd::adopt(::fcntl(in_fd, F_DUPFD_CLOEXEC, 0));
      auto out = rt::AsyncFd::adopt(::fcntl(out_fd, F_DUPFD_CLOEXEC, 0));
      if (!in || !out) co_return 0;  // a standard stream that cannot be used counts as ended
      Relay relay(options, *dir, std::move(*in), std::move(*out), err_fd);
      auto running = relay.run();
      co_return co_await std::move(running);
    });
    loop.shutdown(std::chrono::milliseconds(0));
    return code ? *code : 1;
  } catch (const std::exception& e) {
    say(std::string("Dravo could not start its assistant relay: ") + e.what() + "\n");
    return 1;
  }
}

int run() { return run_with(RelayOptions{}, endpoint::endpoint_dir(), 0, 1, 2); }

}  // namespace dravo::relay
