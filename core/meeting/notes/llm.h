// MeetingLlm: the one object through which a notes pass talks to its language model.
// Three typed calls (part notes, summary, action items) and a token count of a
// rendered prompt, on one of two routes: the local inference server (made ready
// through ProfileReady before every request, counted exactly by its own template and
// tokenizer endpoints) or a remote provider through the gateway (counted by an
// estimate). A reply that is not JSON for its record is asked once more with a
// correction. Whatever goes wrong ends as one NotesFailure.
//
// Calls are asynchronous and run on the notes pass's own loop; the counters are
// atomics, so usage may be read from another thread after the pass ended. Not
// copyable: a pass holds its client by pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/result.h"
#include "core/base/runtime_task.h"
#include "core/llm/gateway.h"
#include "core/llm/local_runtime/ready.h"
#include "core/llm/meeting_prompts.h"
#include "core/meeting/notes/schema.h"

namespace dravo::http {
class Client;
}

namespace dravo::meeting::notes {

using llm::MeetingPromptInput;
using llm::MeetingPromptVersion;
using llm::RenderedMeetingPrompt;

class NotesFailure {
 public:
  enum class Kind : uint8_t { Runtime, SchemaInvalid, Truncated };

  static NotesFailure runtime(std::string message, std::string_view code) {
    return {Kind::Runtime, std::move(message), code};
  }
  static NotesFailure schema_invalid(std::string detail) { return {Kind::SchemaInvalid, std::move(detail), {}}; }
  static NotesFailure truncated() { return {Kind::Truncated, {}, {}}; }
  static NotesFailure cancelled();
  static NotesFailure budget_exhausted(uint64_t minutes);

  Kind kind() const { return kind_; }
  const std::string& message() const { return text_; }  // Runtime: the message
  const std::string& detail() const { return text_; }   // SchemaInvalid: the detail
  // The short code: the runtime code, "schema_invalid" or "truncated".
  std::string_view code() const;
  // The sentence, or with `content_free` only the code.
  std::string describe(bool content_free) const;
  std::string to_string() const { return describe(false); }
  bool operator==(const NotesFailure&) const = default;

 private:
  NotesFailure(Kind k, std::string text, std::string_view code) : kind_(k), text_(std::move(text)), code_(code) {}
  Kind kind_;
  std::string text_;
  std::string_view code_;  // a static text
};

template <typename T>
using NotesResultOf = Result<T, NotesFailure>;

template <typename T>
struct NotesAnswer {
  T value;
  std::string model;
  llm::LlmCompletion completion;  // the figures; its text is not kept
};

struct NotesUsage {
  uint64_t tokens_in = 0;
  uint64_t tokens_out = 0;
  uint32_t repairs = 0;
  bool operator==(const NotesUsage&) const = default;
};

// T = min(480000 + 21 × ⌊bytes / 4⌋, 900000) milliseconds, saturating.
uint64_t time_budget_ms(uint64_t prompt_bytes);
// Whether a provider refused the request for its length (status 400, 413 or 422).
bool refuses_context(uint16_t status, std::string_view body);
// The prompt with a note on the failed reply appended to its user text.
RenderedMeetingPrompt with_correction(const RenderedMeetingPrompt& prompt, std::string_view detail);
// ⌈L / 2⌉ for L the compact JSON length of the chat request the prompt makes.
uint32_t estimate_request_tokens(const RenderedMeetingPrompt& prompt);
// The gateway configuration of a ready local server.
llm::ProviderConfig provider_config(const llm::ReadyEndpoint& runtime, uint64_t timeout_ms,
                                    std::optional<uint32_t> reply_cap);

class MeetingLlm {
 public:
  struct LocalRoute {
    llm::LaunchPlan plan;
    std::shared_ptr<llm::ProfileReady> profile;
    std::shared_ptr<http::Client> client;  // none when it could not be built
  };
  struct RemoteRoute {
    llm::ProviderConfig config;  // its key store is the gateway's
    llm::Prices prices{0, 0};
    uint32_t context_tokens = 0;
    uint8_t kind = 1;  // 1 cloud, 2 the user's own server
  };

  // The local route over `gateway`.
  static std::unique_ptr<MeetingLlm> make(std::shared_ptr<const llm::LlmGateway> gateway,
                                          std::shared_ptr<llm::ProfileReady> profile, llm::LaunchPlan plan,
                                          std::string model_id);
  // The local route over a new gateway in its default state.
  static std::unique_ptr<MeetingLlm> local(std::shared_ptr<llm::ProfileReady> profile, llm::LaunchPlan plan,
                                           std::string model_id);
  static std::unique_ptr<MeetingLlm> remote(std::string model_id, RemoteRoute route,
                                            std::shared_ptr<const llm::LlmGateway> gateway);

  MeetingLlm(const MeetingLlm&) = delete;
  MeetingLlm& operator=(const MeetingLlm&) = delete;

  rt::Task<NotesResultOf<NotesAnswer<ChunkNotes>>> chunk_notes(MeetingPromptInput input) const;
  rt::Task<NotesResultOf<NotesAnswer<Summary>>> summary(MeetingPromptInput input) const;
  rt::Task<NotesResultOf<NotesAnswer<Actions>>> actions(MeetingPromptInput input) const;
  rt::Task<NotesResultOf<uint32_t>> count_tokens(MeetingPromptVersion version, MeetingPromptInput input) const;

  // The flag a cancel sets: every readiness call looks at it first, so a cancelled
  // pass never starts the local server again.
  void watch_cancel(std::shared_ptr<const std::atomic<bool>> cancel) { cancel_ = std::move(cancel); }

  bool is_local() const { return std::holds_alternative<LocalRoute>(route_); }
  const LocalRoute* local_route() const { return std::get_if<LocalRoute>(&route_); }
  const RemoteRoute* remote_route() const { return std::get_if<RemoteRoute>(&route_); }
  const std::string& model_id() const { return model_id_; }
  NotesUsage usage() const;
  uint8_t local_code = 255;

 private:
  using Route = std::variant<LocalRoute, RemoteRoute>;
  MeetingLlm(std::string model_id, Route route, std::shared_ptr<const llm::LlmGateway> gateway)
      : model_id_(std::move(model_id)), route_(std::move(route)), gateway_(std::move(gateway)) {}

  template <typename T>
  rt::Task<NotesResultOf<NotesAnswer<T>>> call(MeetingPromptVersion version, MeetingPromptInput input) const;
  rt::Task<NotesResultOf<llm::ReadyEndpoint>> ready(std::chrono::milliseconds wait) const;
  rt::Task<NotesResultOf<json::Value>> post_local(std::string_view path, json::Value body) const;
  bool cancelled() const;

  std::string model_id_;
  Route route_;
  std::shared_ptr<const llm::LlmGateway> gateway_;
  std::shared_ptr<const std::atomic<bool>> cancel_;
  mutable std::atomic<uint64_t> tokens_in_{0}, tokens_out_{0};
  mutable std::atomic<uint32_t> corrections_{0};
};

// The items of an ActionsV4 answer.
rt::Task<NotesResultOf<std::vector<ActionDraft>>> action_items(const MeetingLlm& llm, MeetingPromptInput input);

}  // namespace dravo::meeting::notes

DRAVO_FORMAT_AS_STRING(dravo::meeting::notes::NotesFailure);
