/*
 * Holds one conversation with an assistant over a socket, as JSON-RPC messages of one line each.
 * converse reads and sorts the lines and queues each request or ready answer as a job. The
 * dispatcher takes a slot for each job and starts requests as tasks of their own, which run handle
 * and pass their line to a single writer task. A slot stays taken until its line is written or
 * dropped, which bounds the work in hand. Shared carries the queue, the running requests and what
 * the opening established, and one cancel source stops all the tasks.
 */
#include "app/assistant/protocol.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "core/base/channel.h"
#include "core/base/log.h"
#include "relay/cache.h"

namespace dravo::app::assistant {
namespace {

using rt::Task;

constexpr std::string_view kNewest = "2026-07-28";
// Oldest first. Both the version error and server/discover send this list to the client.
constexpr std::array<std::string_view, 5> kSupported = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25",
                                                        kNewest};
constexpr std::string_view kMetaVersion = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kMetaCapabilities = "io.modelcontextprotocol/clientCapabilities";
constexpr std::string_view kMetaClientInfo = "io.modelcontextprotocol/clientInfo";
constexpr std::string_view kUnoffered[] = {"logging/setLevel",    "prompts/get",           "resources/read",
                                           "resources/subscribe", "resources/unsubscribe", "subscriptions/listen",
                                           "tasks/get",           "tasks/update",          "tasks/cancel"};
// One deadline for the dispatcher and the writer together, not five seconds for each.
constexpr auto kEndGrace = std::chrono::seconds(5);

// The kind starts as Invalid, so each early return in parse_line is a refusal; id may be set even
// then.
struct Parsed {
  enum class Kind { Request, Notification, Response, Invalid } kind = Kind::Invalid;
  json::Value id;  // null when none or unreadable
  std::string method;
  json::Value params;  // an object, or null
};

Parsed parse_line(std::string_view line) {
  Parsed p;
  auto v = json::parse(line);
  // Text that is not JSON, or a JSON array, ends here with a null id.
  if (!v || !v->is_object()) return p;
  const json::Value* version = v->find("jsonrpc");
  const json::Value* id = v->find("id");
  const json::Value* method = v->find("method");
  const json::Value* params = v->find("params");
  // Kept before the other checks so that a refusal can still name its request:
  // {"jsonrpc":"2.0","id":7,"params":[1]} is Invalid, but its error carries id 7.
  if (id && (id->is_string() || id->is_integer())) p.id = *id;
  if (!version || !version->is_string() || *version->as_string() != "2.0") return p;
  // An id of another type, such as true or 1.5, refuses the line; p.id stays null because it was
  // not copied above.
  if (id && !id->is_null() && !id->is_string() && !id->is_integer()) return p;
  if (params && !params->is_null() && !params->is_object()) return p;
  if (params) p.params = *params;
  // A null id counts as none, so a line with a method and "id":null is a notification and gets no
  // answer.
  const bool has_id = id && !id->is_null();
  if (method && method->is_string()) {
    p.method = *method->as_string();
    p.kind = has_id ? Parsed::Kind::Request : Parsed::Kind::Notification;
  } else if (has_id && !method && (v->find("result") || v->find("error"))) {
    p.kind = Parsed::Kind::Response;
  }
  return p;
}

std::string result_line(const json::Value& id, const json::Value& result) {
  json::Writer w;
  w.begin_object().field("jsonrpc", "2.0").key("id").value(id).key("result").value(result).end_object();
  // The line feed ends the message for the reader at the other end, so the writer sends the text
  // as it is.
  return w.text() + "\n";
}

std::string error_line(const json::Value& id, int64_t code, std::string_view message,
                       const json::Value* data = nullptr) {
  json::Writer w;
  w.begin_object().field("jsonrpc", "2.0").key("id").value(id).key("error").begin_object();
  w.field("code", code).field("message", message);
  if (data) w.key("data").value(*data);
  w.end_object().end_object();
  return w.text() + "\n";
}

// Points into params, so the result is good only as long as params is neither moved nor destroyed.
const json::Value* meta_of(const json::Value& params) {
  if (!params.is_object()) return nullptr;
  const json::Value* m = params.find("_meta");
  return m && m->is_object() ? m : nullptr;
}

// A null obj, a non-object and an absent key all give null, so lookups can be chained without
// checks between them.
const std::string* string_at(const json::Value* obj, std::string_view key) {
  if (!obj || !obj->is_object()) return nullptr;
  const json::Value* v = obj->find(key);
  return v ? v->as_string() : nullptr;
}

// The metadata keys a request under the newest rules lacks (or has malformed).
std::vector<std::string_view> missing_meta(const json::Value& params) {
  const json::Value* meta = meta_of(params);
  std::vector<std::string_view> missing;
  // Any string passes here; whether the version is supported is decided in handle. An empty object
  // is enough for the capabilities.
  if (!string_at(meta, kMetaVersion)) missing.push_back(kMetaVersion);
  const json::Value* caps = meta ? meta->find(kMetaCapabilities) : nullptr;
  if (!caps || !caps->is_object()) missing.push_back(kMetaCapabilities);
  return missing;
}

std::string meta_message(const std::vector<std::string_view>& missing) {
  std::string text = "request _meta is missing or has malformed required fields: ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i) text += ", ";
    text += missing[i];
  }
  return text;
}

std::optional<std::string> client_name_in(const json::Value* info) {
  if (const std::string* name = string_at(info, "name")) return *name;
  return std::nullopt;
}

// The JSON text keeps the number 1 and the string "1" apart, so a cancellation for one does not
// hit the other.
std::string id_key(const json::Value& id) { return json::to_string(id); }

// An answer line for the writer; a request's line gives its slot back once written.
struct Outgoing {
  std::string line;
  bool frees_slot = false;
};

// One line's work, queued in arrival order: a request to handle, or an answer that is
// already known (a refusal, a ping before the opening).
struct Job {
  std::optional<Parsed> request;
  std::string answer;
  std::string key;  // the request's id, for a cancellation that finds it queued
};

// What every request of one conversation shares.
struct Shared {
  std::shared_ptr<const ToolServer> server;
  rt::Sender<Outgoing> out;
  // One item per request being handled or waiting for the writer; full: the next
  // job waits in the queue.
  std::shared_ptr<rt::Receiver<char>> slots;
  // Takes one token out of the channel. Tokens are all alike, so this must run exactly once for
  // each slot taken, or the limit drifts.
  void free_slot() const { (void)slots->try_recv(); }
  // This and client_name are set during the opening, before the first request is queued, so the
  // request tasks read them without the lock.
  bool opened_with_initialize = false;
  std::optional<std::string> client_name;
  // Guards running, queue and input_ended, which the reader, the dispatcher and the request tasks
  // share.
  std::mutex mu;
  std::map<std::string, rt::CancelSource> running;
  std::deque<Job> queue;     // read, not yet started
  bool input_ended = false;  // nothing more comes into `queue`
  rt::Sender<char> wake;     // one waiting token tells the dispatcher to look again

  // The wake goes out after the lock is released. A full wake channel is fine, since the waiting
  // token already makes the dispatcher look at the queue again.
  void push(Job job) {
    {
      std::lock_guard lock(mu);
      queue.push_back(std::move(job));
    }
    (void)wake.try_send(char{0});
  }
  void end_input() {
    {
      std::lock_guard lock(mu);
      input_ended = true;
    }
    (void)wake.try_send(char{0});
  }
};

json::Value server_info(std::optional<std::string> version) {
  return relay::cache::initialize_result(std::move(version));
}

// The answer line of one request; nothing for none.
Task<std::string> handle(std::shared_ptr<Shared> shared, Parsed req) {
  // req is taken by value and lives in the coroutine's frame, so id and meta stay valid across the
  // co_await below.
  const json::Value& id = req.id;
  const json::Value* meta = meta_of(req.params);
  // Answered ahead of the metadata checks, because initialize names its version in its own params
  // and not in _meta.
  if (req.method == "initialize") {
    const std::string* asked = string_at(req.params.is_object() ? &req.params : nullptr, "protocolVersion");
    co_return result_line(id, server_info(asked ? std::optional<std::string>(*asked) : std::nullopt));
  }
  const std::string* meta_version = string_at(meta, kMetaVersion);
  // A version that is absent passes; one that is named must be listed. The error's data gives the
  // client the list to choose from.
  if (meta_version && std::find(kSupported.begin(), kSupported.end(), *meta_version) == kSupported.end()) {
    json::Array supported;
    for (auto v : kSupported) supported.emplace_back(v);
    json::Value data(json::Object{{"requested", json::Value(*meta_version), {}},
                                  {"supported", json::Value(std::move(supported)), {}}});
    co_return error_line(id, -32022, "Unsupported protocol version", &data);
  }
  // After an initialize, a request without a version in _meta falls under the older rules. Without
  // an initialize, each request must carry both metadata keys.
  const bool newest_rules =
      req.method == "server/discover" || (meta_version && *meta_version == kNewest) || !shared->opened_with_initialize;
  if (newest_rules) {
    auto missing = missing_meta(req.params);
    if (!missing.empty()) co_return error_line(id, -32602, meta_message(missing));
  }
  if (req.method == "ping") {
    // The newest rules have no ping, so it is answered as an unknown method, with the method's
    // name as the message.
    if (newest_rules) co_return error_line(id, -32601, "ping");
    co_return result_line(id, json::Value::object());
  }
  if (req.method == "server/discover") {
    json::Value info = server_info(std::nullopt);
    json::Array versions;
    for (auto v : kSupported) versions.emplace_back(v);
    json::Object result{{"supportedVersions", json::Value(std::move(versions)), {}}};
    // The rest of the initialize answer is reused; its single version is left out because
    // supportedVersions takes its place.
    for (const auto& m : *info.as_object())
      if (m.key != "protocolVersion") result.push_back(m);
    co_return result_line(id, json::Value(std::move(result)));
  }
  if (req.method == "tools/list") {
    co_return result_line(id, json::Value(json::Object{{"tools", ToolServer::tools(), {}}}));
  }
  // Methods with a ready list are answered here, and an empty result falls through to the checks
  // below.
  if (auto listing = relay::cache::list_result(req.method)) co_return result_line(id, *listing);
  if (req.method == "completion/complete") {
    co_return result_line(id, json::parse(R"({"completion":{"values":[]}})").value());
  }
  if (req.method == "tools/call") {
    const std::string* name = string_at(&req.params, "name");
    // Null params give a null name and stop here, so params is surely an object when the arguments
    // are looked up.
    if (!name || !ToolServer::has_tool(*name)) co_return error_line(id, -32602, "tool not found");
    const json::Value* arguments = req.params.find("arguments");
    // The name in the request's own metadata comes first, and the one from the opening is the
    // fallback.
    std::optional<std::string> client = meta ? client_name_in(meta->find(kMetaClientInfo)) : std::nullopt;
    if (!client) client = shared->client_name;
    auto calling = shared->server->call(*name, arguments ? *arguments : json::Value(), std::move(client));
    auto called = co_await std::move(calling);
    if (called) co_return result_line(id, *called);
    const CallError& e = called.error();
    constexpr std::string_view kArgs = "failed to deserialize parameters";
    // The prefix is 32 characters long, so the size test asks for some detail after it. Such a
    // message becomes a tool result flagged as an error; the bare prefix stays a protocol error.
    if (e.code == -32602 && e.message.size() > 32 && e.message.starts_with(kArgs))
      co_return result_line(id, tool_result(e.message, true));
    co_return error_line(id, e.code, e.message);
  }
  co_return error_line(id, -32601, req.method);
}

// Handles the request as a task of its own; its answer goes to the writer unless the
// request is cancelled first.
rt::JoinHandle<void> start_request(const std::shared_ptr<Shared>& shared, Parsed req, const rt::CancelToken& token) {
  // A child source lets one request be cancelled alone, while cancelling the conversation still
  // reaches it.
  auto source = rt::CancelSource::child_of(token);
  const std::string key = id_key(req.id);
  {
    std::lock_guard lock(shared->mu);
    // Registered before the task is spawned, so a cancellation can find it from its first step.
    shared->running.insert_or_assign(key, source);
  }
  return rt::spawn([shared, req = std::move(req), source, key]() mutable -> Task<void> {
    auto handling = handle(shared, std::move(req));
    auto line = co_await rt::until_cancelled(source.token(), std::move(handling));
    {
      std::lock_guard lock(shared->mu);
      if (auto it = shared->running.find(key); it != shared->running.end() && !it->second.token().is_cancelled())
        shared->running.erase(it);
    }
    // The cancellation may land after the handling finished, so the source is asked as well. The
    // line is dropped, and since the writer will not see it, the slot is given back here.
    if (!line || source.is_cancelled()) {
      shared->free_slot();
      co_return;
    }
    // With the line, the duty to free the slot passes to the writer; if the send does not go
    // through, it stays with this task.
    auto send = shared->out.send(Outgoing{std::move(*line), true});
    auto sent = co_await rt::until_cancelled(source.token(), std::move(send));
    if (!sent || !*sent) shared->free_slot();
  });
}

void cancel_request(Shared& shared, const json::Value& params) {
  const json::Value* request = params.is_object() ? params.find("requestId") : nullptr;
  if (!request) return;
  // Built like the key of the request, so requestId must have the same type as the id: 7 does not
  // match "7".
  const std::string key = id_key(*request);
  std::lock_guard lock(shared.mu);
  if (auto it = shared.running.find(key); it != shared.running.end()) {
    it->second.cancel();
    shared.running.erase(it);
    return;
  }
  // Not started yet: it never will be.
  auto queued =
      std::find_if(shared.queue.begin(), shared.queue.end(), [&](const Job& j) { return j.request && j.key == key; });
  if (queued != shared.queue.end()) shared.queue.erase(queued);
}

// Starts the queued jobs in order, each once a slot is free, until the input ended and
// the queue is empty; then waits for the requests it started. Only this task waits on
// the slots, so reading the socket never waits on a write.
Task<void> dispatch(std::shared_ptr<Shared> shared, rt::Sender<char> slots, rt::Receiver<char> wake,
                    rt::CancelToken token) {
  std::vector<rt::JoinHandle<void>> requests;
  for (;;) {
    // Drops the handles of finished requests, so the list does not grow with the length of the
    // conversation.
    std::erase_if(requests, [](const auto& h) { return h.is_finished(); });
    // The slot comes before the job. While all slots are taken, jobs stay in the queue, where a
    // cancellation can still remove them.
    auto take = slots.send(char{0});
    auto taken = co_await rt::until_cancelled(token, std::move(take));
    if (!taken || !*taken) co_return;
    std::optional<Job> job;
    for (;;) {
      {
        std::lock_guard lock(shared->mu);
        // The queue is looked at before input_ended, so jobs read before the end of input are
        // still started.
        if (!shared->queue.empty()) {
          job = std::move(shared->queue.front());
          shared->queue.pop_front();
        } else if (shared->input_ended) {
          break;
        }
      }
      if (job) break;
      // A token sent between the check above and this wait stays in the channel, so no wake is
      // lost. A wake with nothing queued only goes round again.
      auto woken = wake.recv();
      if (!co_await rt::until_cancelled(token, std::move(woken))) co_return;
    }
    if (!job) {
      // This slot was taken for a job that will not come.
      shared->free_slot();
      for (auto& h : requests) {
        auto w = h.wait();
        (void)co_await rt::until_cancelled(token, std::move(w));
      }
      co_return;
    }
    if (job->request) {
      requests.push_back(start_request(shared, std::move(*job->request), token));
      continue;
    }
    // Ready answers take a slot and keep their turn in the queue like requests do.
    auto send = shared->out.send(Outgoing{std::move(job->answer), true});
    auto sent = co_await rt::until_cancelled(token, std::move(send));
    if (!sent || !*sent) shared->free_slot();
  }
}

}  // namespace

// Answers false when the conversation ends before its opening is complete, and true however it
// ends after that.
Task<bool> converse(rt::AsyncFd stream, std::shared_ptr<const ToolServer> server, rt::CancelToken token,
                    ConversationHooks hooks) {
  // The reader and the writer each own a descriptor for the same socket, since the line reader
  // takes over the stream.
  auto writer_fd = stream.dup();
  if (!writer_fd) co_return false;
  rt::LineReader lines(std::move(stream), kMaxLineBytes);
  // Cancelling this child ends the conversation without touching the caller's token.
  const rt::CancelSource local = rt::CancelSource::child_of(token);
  auto [tx, rx] = rt::channel<Outgoing>(kMaxInFlight + 4);
  // The capacity is the limit on jobs in hand: a send takes a slot and waits when all are in use.
  auto [slots_tx, slots_rx] = rt::channel<char>(kMaxInFlight);
  auto [wake_tx, wake_rx] = rt::channel<char>(1);
  auto slots = std::make_shared<rt::Receiver<char>>(std::move(slots_rx));
  // Only this task writes, so lines of requests that finish together cannot mix.
  auto writer = rt::spawn([rx = std::move(rx), fd = std::move(*writer_fd), local, slots]() mutable -> Task<void> {
    for (;;) {
      auto recv = rx.recv();
      auto out = co_await rt::until_cancelled(local.token(), std::move(recv));
      if (!out || !*out) co_return;
      auto write = fd.write_all((*out)->line);
      const bool written = static_cast<bool>(co_await std::move(write));
      // Freed even when the write failed, since the line is done with either way.
      if ((*out)->frees_slot) (void)slots->try_recv();
      if (!written) {
        local.cancel();  // the client is gone: the conversation ends
        co_return;
      }
    }
  });
  auto shared = std::make_shared<Shared>();
  shared->server = std::move(server);
  shared->out = tx;
  shared->slots = slots;
  shared->wake = wake_tx;
  auto dispatcher = rt::spawn(dispatch(shared, slots_tx, std::move(wake_rx), local.token()));

  auto answer = [&](std::string line) { shared->push(Job{std::nullopt, std::move(line), {}}); };
  auto request = [&](Parsed p) {
    std::string key = id_key(p.id);
    shared->push(Job{std::move(p), {}, std::move(key)});
  };
  // An over-long line was skipped to its line feed: it is answered, and reading goes on.
  auto too_long = [&] {
    log::warn(kLogTarget, "refused an assistant request line over 4 MiB");
    // The id was never read, so the error carries a null one.
    answer(error_line(json::Value(), -32600, "Invalid request"));
  };

  // Opening: until "initialize", or a request carrying both metadata keys.
  for (;;) {
    auto next = lines.next();
    auto got = co_await rt::until_cancelled(local.token(), std::move(next));
    if (!got || got->first == rt::LineReader::Got::End) {
      local.cancel();
      co_return false;
    }
    if (got->first == rt::LineReader::Got::TooLong) {
      too_long();
      continue;
    }
    Parsed p = parse_line(got->second);
    if (p.kind == Parsed::Kind::Invalid) {
      answer(error_line(p.id, -32600, "Invalid request"));
      continue;
    }
    if (p.kind != Parsed::Kind::Request) {
      // A notification or a response cannot open a conversation, so it ends here without an
      // answer. Invalid lines are answered instead, and the client may try again.
      local.cancel();
      co_return false;
    }
    if (p.method == "ping") {
      // Answered without metadata, and it leaves the conversation unopened.
      answer(result_line(p.id, json::Value::object()));
      continue;
    }
    if (p.method == "initialize") {
      shared->opened_with_initialize = true;
      const json::Value* info = p.params.is_object() ? p.params.find("clientInfo") : nullptr;
      // info points into p, so the name must be copied out before p is moved into handle.
      shared->client_name = client_name_in(info);
      auto answering = handle(shared, std::move(p));
      // Handled in place rather than queued as a request, so its answer stands in the queue ahead
      // of any later request.
      answer(co_await std::move(answering));
      break;
    }
    auto missing = missing_meta(p.params);
    if (!missing.empty()) {
      answer(error_line(p.id, -32602, meta_message(missing)));
      continue;
    }
    const json::Value* meta = meta_of(p.params);
    // meta cannot be null here, because missing_meta found both keys in it.
    shared->client_name = client_name_in(meta->find(kMetaClientInfo));
    request(std::move(p));
    break;
  }
  // Runs once, after the opening, and not at all when the opening fails.
  if (hooks.started) hooks.started(shared->client_name);

  for (;;) {
    auto next = lines.next();
    auto got = co_await rt::until_cancelled(local.token(), std::move(next));
    if (!got) break;  // cancelled: handling stops at once
    if (got->first == rt::LineReader::Got::TooLong) {
      too_long();
      continue;
    }
    if (got->first == rt::LineReader::Got::End) {
      // What was read is still handled, and its answers written, for a while.
      const auto until = rt::Clock::now() + kEndGrace;
      shared->end_input();
      auto d = dispatcher.wait();
      (void)co_await rt::timeout_at(until, std::move(d));
      // The writer stops when the last sender is gone. This one and the copy inside Shared must
      // both go, or the wait below would run to the deadline.
      tx = {};
      shared.reset();
      auto w = writer.wait();
      (void)co_await rt::timeout_at(until, std::move(w));
      break;
    }
    Parsed p = parse_line(got->second);
    switch (p.kind) {
      case Parsed::Kind::Invalid: answer(error_line(p.id, -32600, "Invalid request")); break;
      case Parsed::Kind::Request:
        // A second initialize comes this way too: it is answered again, but the name and the rules
        // set at the opening stay.
        request(std::move(p));  // started once fewer than 16 are in hand
        break;
      case Parsed::Kind::Notification:
        // Other notifications are ignored.
        if (p.method == "notifications/cancelled") cancel_request(*shared, p.params);
        break;
      // Dropped, because the lines written here are only answers and none of them asks the client
      // for a response.
      case Parsed::Kind::Response: break;
    }
  }
  // Stops whatever outlived the grace period, including the writer and requests still running.
  local.cancel();
  co_return true;
}

}  // namespace dravo::app::assistant
