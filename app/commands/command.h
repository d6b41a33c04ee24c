// The shapes shared by the command table, the argument decoders, the bodies and the
// router: a command's parameters, its decoded arguments, what a body receives and what
// it answers.
//
// A body answers an `Outcome`: the JSON text of its value, or a `Rejection` (the JSON
// value the caller's promise rejects with; a JSON string holding a sentence for every
// command but `start_meeting`). Bodies never see the reply channel, so each call is
// answered exactly once by the router. Everything here is immutable after start-up.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/host.h"
#include "app/base/managed_states.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/base/runtime.h"

namespace dravo::commands {

enum class Kind : uint8_t {
  Sync,   // runs on the serial command thread, in call order
  Async,  // runs as a task on the task pool; replies in any order
};

// Decodes one present argument value (null included) into its kind.
using ArgDecoder = json::Result<std::any> (*)(const json::Value&);

struct Param {
  std::string_view key;  // camelCase key in the argument object
  ArgDecoder decode;
  bool optional = false;  // absent reads as null: the decoder gives "none"
};

struct CommandSpec {
  std::string_view name;
  Kind kind = Kind::Sync;
  std::span<const Param> params;  // in decode order
};

// The decoded arguments of one call, by key. Asking for a key the command does not
// take, or with another type than its parameter's, is a programming error (throws
// std::bad_any_cast, which the router answers as an unexpected failure).
class Args {
 public:
  Args() = default;
  Args(std::span<const Param> params, std::vector<std::any> values) : params_(params), values_(std::move(values)) {}

  template <typename T>
  const T& get(std::string_view key) const {
    return std::any_cast<const T&>(at(key));
  }

 private:
  const std::any& at(std::string_view key) const;
  std::span<const Param> params_;
  std::vector<std::any> values_;
};

// The JSON value a call rejects with.
struct Rejection {
  std::string json;
};
using Outcome = Result<std::string, Rejection>;

// Answers.
inline Outcome reply_null() { return std::string("null"); }
Outcome reply_json(const json::Value& value);
Outcome reply_text_value(std::string_view text);  // resolves with a JSON string
Outcome reject_with(std::string_view sentence);   // rejects with a JSON string

// What a body receives: the call, its decoded arguments, the managed states, the shell
// and the runtime whose blocking pool takes its blocking steps.
struct Context {
  std::string_view command;
  std::string_view window;
  const Args& args;
  ManagedStates& states;
  CommandHost& host;
  rt::Handle runtime;

  template <typename T>
  std::shared_ptr<T> state() const {
    return states.get<T>();
  }
};

using SyncBody = Outcome (*)(Context&);
// The context lives until the returned task has finished.
using AsyncBody = rt::Task<Outcome> (*)(Context&);

// A managed state a body needs, looked up before any argument is decoded; a missing
// one rejects the call naming `key`.
struct StateParam {
  std::string_view key;
  bool (*present)(const ManagedStates&);
};
template <typename T>
bool state_present(const ManagedStates& states) {
  return states.has<T>();
}
template <typename T>
constexpr StateParam state_param(std::string_view key) {
  return {key, &state_present<T>};
}

// One command's body; `sync` or `async` as its table kind says.
struct Body {
  std::string_view name;
  SyncBody sync = nullptr;
  AsyncBody async = nullptr;
  std::span<const StateParam> states = {};
};

}  // namespace dravo::commands

namespace dravo::commands {

// An awaited background task (the shape of every blocking step of an asynchronous
// body): `fn` owns what it uses, runs once on the blocking pool and answers an Outcome.
// A fault escaping it is answered with the join failure's text.
template <typename F>
rt::Task<Outcome> run_blocking(rt::Handle runtime, F fn) {
  auto handle = runtime.spawn_blocking(std::move(fn));
  auto wait = handle.wait();
  auto joined = co_await std::move(wait);
  if (!joined) co_return reject_with(joined.error().to_string());
  co_return std::move(*joined);
}

}  // namespace dravo::commands
