#include "relay/relay.h"

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <exception>
#include <memory>
#include <utility>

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
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n' || line[i] == '\f' || line[i] == '\r'))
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

struct Event {
  bool from_app = false;
  uint64_t generation = 0;            // which application connection, for its lines
  std::optional<std::string> line;    // nothing: that stream ended
};

struct App {
  uint64_t generation = 0;
  rt::AsyncFd writer;
  std::deque<json::Value> in_flight;
  rt::CancelSource stop;  // ends the reading task
  ~App() { stop.cancel(); }
};

class Relay {
 public:
  Relay(const RelayOptions& options, std::filesystem::path dir, rt::AsyncFd in, rt::AsyncFd out, int err_fd)
      : options_(options), dir_(std::move(dir)), out_(std::move(out)), err_fd_(err_fd) {
    auto [tx, rx] = rt::channel<Event>(16);
    tx_ = tx;
    rx_ = std::move(rx);
    auto reader = std::make_shared<LineReader>(std::move(in));
    stdin_task_ = rt::spawn([reader, tx]() -> Task<void> {
      for (;;) {
        auto read = reader->read_line();
        auto line = co_await std::move(read);
        const bool ended = !line;
        auto send = tx.send(Event{false, 0, std::move(line)});
        if (!co_await std::move(send) || ended) co_return;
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
      if (app_) {
        auto step = connected_turn();
        if (auto code = co_await std::move(step)) co_return *code;
      } else {
        auto step = waiting_turn();
        if (auto code = co_await std::move(step)) co_return *code;
      }
    }
  }

 private:
  using Reader = std::shared_ptr<LineReader>;

  void say(std::string_view sentence) {
    std::string text(sentence);
    text += '\n';
    (void)!::write(err_fd_, text.data(), text.size());
  }

  Task<bool> write_out(std::string line) {
    auto write = out_.write_all(line);
    co_return static_cast<bool>(co_await std::move(write));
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

  void start_reading(Reader reader, std::unique_ptr<App> app) {
    rt::CancelToken token = app->stop.token();
    const uint64_t generation = app->generation;
    (void)rt::spawn([reader, tx = tx_, token, generation]() -> Task<void> {
      for (;;) {
        auto read = reader->read_line();
        auto line = co_await rt::until_cancelled(token, std::move(read));
        if (!line) co_return;
        const bool ended = !*line;
        auto send = tx.send(Event{true, generation, std::move(*line)});
        auto sent = co_await rt::until_cancelled(token, std::move(send));
        if (!sent || !*sent || ended) co_return;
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

  // Answers every request in flight with `closed` and starts waiting; nothing when
  // standard output failed (the relay then ends).
  Task<bool> lose_app() {
    auto app = std::move(app_);
    for (const auto& id : app->in_flight) {
      auto w = write_out(closed(id));
      if (!co_await std::move(w)) co_return false;
    }
    app.reset();
    enter_waiting();
    co_return true;
  }

  Task<std::optional<int>> connected_turn() {
    auto recv = rx_.recv();
    auto ev = co_await std::move(recv);
    if (!ev) co_return 0;
    if (ev->from_app) {
      if (ev->generation != app_->generation) co_return std::nullopt;
      if (!ev->line) {
        auto lose = lose_app();
        if (!co_await std::move(lose)) co_return 0;
        co_return std::nullopt;
      }
      const Message m = Message::parse(*ev->line);
      if (m.kind == Message::Kind::Response) std::erase(app_->in_flight, m.id);
      auto w = write_out(std::move(*ev->line));
      if (!co_await std::move(w)) co_return 0;
      co_return std::nullopt;
    }
    if (!ev->line) {
      auto drain = drain_app();
      co_return co_await std::move(drain);
    }
    const Message m = Message::parse(*ev->line);
    handshake_.note(m, *ev->line);
    if (m.kind == Message::Kind::Request) app_->in_flight.push_back(m.id);
    auto w = app_->writer.write_all(*ev->line);
    if (!co_await std::move(w)) {
      auto lose = lose_app();
      if (!co_await std::move(lose)) co_return 0;
    }
    co_return std::nullopt;
  }

  // Standard input ended while connected: the application sees the end of the
  // requests, and its last lines still reach the assistant for a while.
  Task<std::optional<int>> drain_app() {
    (void)app_->writer.shutdown_write();
    const auto until = Clock::now() + options_.drain;
    for (;;) {
      auto recv = rx_.recv();
      auto ev = co_await rt::timeout_at(until, std::move(recv));
      if (!ev || !*ev) break;
      if (!(*ev)->from_app || (*ev)->generation != app_->generation) continue;
      if (!(*ev)->line) break;
      auto w = write_out(std::move(*(*ev)->line));
      if (!co_await std::move(w)) break;
    }
    co_return 0;
  }

  Task<std::optional<int>> waiting_turn() {
    auto deadline = retry_at_;
    if (!held_.empty() && give_up_at_ < deadline) deadline = give_up_at_;
    auto recv = rx_.recv();
    auto ev = co_await rt::timeout_at(deadline, std::move(recv));
    if (!ev) {
      const auto now = Clock::now();
      if (!held_.empty() && now >= give_up_at_) {
        for (const auto& [id, line] : held_) {
          auto w = write_out(closed(id));
          if (!co_await std::move(w)) co_return 0;
        }
        held_.clear();
      }
      if (now >= retry_at_) {
        auto attempt = reconnect();
        if (auto code = co_await std::move(attempt)) co_return *code;
      }
      co_return std::nullopt;
    }
    if (!*ev) co_return 0;
    Event& e = **ev;
    if (e.from_app) co_return std::nullopt;  // a line of a connection already dropped
    if (!e.line) co_return 0;                // end of standard input: held requests go unanswered
    const Message m = Message::parse(*e.line);
    handshake_.note(m, *e.line);
    if (m.kind != Message::Kind::Request) co_return std::nullopt;
    std::optional<std::string> answer;
    if (m.method == "server/discover") {
      answer = closed(m.id);
    } else if (m.method == "initialize") {
      answer = own_answer(m.id, cache::initialize_result(cache::requested_version(*e.line)));
    } else if (m.method == "ping") {
      answer = own_answer(m.id, json::Value::object());
    } else if (auto listing = cache::list_result(m.method)) {
      answer = own_answer(m.id, *listing);
    } else if (Clock::now() >= give_up_at_) {
      answer = closed(m.id);
    } else {
      held_.emplace_back(m.id, std::move(*e.line));
    }
    if (answer) {
      auto w = write_out(std::move(*answer));
      if (!co_await std::move(w)) co_return 0;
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

  Task<std::optional<int>> reconnect() {
    auto connecting = endpoint::connect(dir_);
    auto outcome = co_await std::move(connecting);
    if (auto* sentence = std::get_if<std::string>(&outcome)) {
      say(*sentence);
      co_return 1;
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
    for (const auto& [id, line] : held_) app->in_flight.push_back(id);
    bool written = true;
    for (const auto& [id, line] : held_) {
      auto w = app->writer.write_all(line);
      if (!(written = static_cast<bool>(co_await std::move(w)))) break;
    }
    held_.clear();
    start_reading(std::move(reader), std::move(app));
    if (!written) {
      auto lose = lose_app();
      if (!co_await std::move(lose)) co_return 0;
    }
    co_return std::nullopt;
  }

  RelayOptions options_;
  std::filesystem::path dir_;
  rt::AsyncFd out_;
  int err_fd_;
  rt::Sender<Event> tx_;
  rt::Receiver<Event> rx_;
  rt::JoinHandle<void> stdin_task_;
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
