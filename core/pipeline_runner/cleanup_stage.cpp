/*
 * Turns one dictation text into an outcome, either cleaned or handed back unchanged. Replies are
 * first stripped of control characters and then judged, and one that fails the check is treated
 * like a provider error. The remote stage tries its primary and then its fallback, collecting an
 * attempt for each call; the local stage branches on the state it was built with and makes at most
 * one call. Error text stays in the returned attempts, while the log gets short codes.
 */
#include "core/pipeline_runner/cleanup_stage.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/unicode.h"

namespace dravo::pipeline_runner {
namespace {

constexpr std::string_view kTarget = "dravo_core::cleanup";
constexpr std::string_view kEmptyReply = "the provider returned an empty clean-up";

// Bounds of a believable clean-up. No tokenizer spends more than this many bytes on a
// token; a tidied dictation grows by formatting and small rewording, not by an order
// of magnitude, so the reply may hold this many times the input plus a little slack.
constexpr size_t kMaxBytesPerToken = 32;
constexpr size_t kGrowthFactor = 16;
// Keeps very short inputs from being judged too strictly: for a 2-byte input the factor alone
// would allow 32 bytes, with the slack it is 1056.
constexpr size_t kGrowthSlackBytes = 1024;

// A local runtime reply or a gateway answer.
template <typename Reply>
CleanupAttempt succeeded(std::string provider, const Reply& reply) {
  // A template because the two reply types share these field names but not a base. The model is
  // the one the reply names, which may differ from the configured one.
  CleanupAttempt a;
  a.provider = std::move(provider);
  a.model = reply.model;
  a.status = CleanupAttempt::Status::Succeeded;
  a.tokens_in = reply.tokens_in;
  a.tokens_out = reply.tokens_out;
  a.cost_usd = reply.cost_usd;
  a.latency_ms = reply.latency_ms;
  a.prompt_version = reply.prompt_version;
  return a;
}

// Token counts, cost and latency stay at zero, even when a reply did arrive and was then rejected.
CleanupAttempt failed(std::string provider, std::string model, std::string error) {
  CleanupAttempt a;
  a.provider = std::move(provider);
  a.model = std::move(model);
  a.status = CleanupAttempt::Status::Failed;
  a.error = std::move(error);
  return a;
}

// Copies the text, so the caller's input stays usable. The placement is left empty here;
// `local_failure` fills it in afterwards when it has one.
CleanupOutcome passed_through(const CleanupInput& input, std::vector<CleanupAttempt> attempts,
                              std::optional<std::string> skipped) {
  return {input.text, std::move(attempts), std::move(skipped), std::nullopt, input.trace_id};
}

// The dash keeps the field present in the log line when a run has no trace id.
std::string trace_field(const CleanupInput& input) { return input.trace_id.value_or("-"); }

// Shared ending of the failed local runs. `warn` is false when the runtime has already reported
// the failure itself, which avoids a second warning for the same event.
CleanupOutcome local_failure(const CleanupInput& input, LocalRuntimeFailure reason, std::string model, bool warn,
                             std::optional<ModelPlacement> placement) {
  const std::string_view code = reason_code(reason);
  if (warn)
    log::warn(kTarget, "local cleanup unavailable; preserving cleanup input and counting a bug",
              {{"local_cleanup_failed", true},
               {"reason", code},
               {"llm_provider", "local"},
               {"llm_model", model},
               {"trace_id", trace_field(input)}});
  // Must come after the warning, because `model` is moved from here.
  CleanupOutcome out =
      passed_through(input, {failed("local", std::move(model), std::string(code))},
                     fmt::format("local cleanup failed ({}); preserved cleanup input without an LLM pass -- no "
                                 "cloud fallback is attempted in Local mode",
                                 code));
  out.placement = std::move(placement);
  return out;
}

}  // namespace

// Empty text counts as blank, since the loop then finds nothing to object to.
bool is_blank(std::string_view text) {
  for (unicode::Scalar c : unicode::scalars(text))
    if (!unicode::is_white_space(c.value)) return false;
  return true;
}

// Drops the code points below 0x20 and from 0x7F to 0x9F, except line feed and tab. "a\r\nb"
// becomes "a\nb", and a reply made only of control characters becomes empty, which the callers
// then catch as blank. Kept characters are copied as their original bytes.
std::string pasteable_reply(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unicode::Scalar c : unicode::scalars(text)) {
    const char32_t v = c.value;
    const bool control = v < 0x20 || (v >= 0x7F && v <= 0x9F);
    if (control && v != '\n' && v != '\t') continue;
    out.append(text.substr(c.offset, c.length));
  }
  return out;
}

bool out_of_proportion(std::string_view reply, std::string_view input, std::optional<uint32_t> max_tokens) {
  // Widened before multiplying, so a large limit does not wrap in 32 bits where size_t is 64 bits
  // wide. A limit of 10 tokens allows 320 bytes; 321 is too many. Without a limit only the growth
  // rule applies.
  if (max_tokens && reply.size() > static_cast<size_t>(*max_tokens) * kMaxBytesPerToken) return true;
  // The comparison is rearranged into a division so that an enormous input gives SIZE_MAX instead
  // of a wrapped, far too small limit. An input of 60 bytes gives 60 * 16 + 1024 = 1984.
  const size_t limit = input.size() > (SIZE_MAX - kGrowthSlackBytes) / kGrowthFactor
                           ? SIZE_MAX
                           : input.size() * kGrowthFactor + kGrowthSlackBytes;
  return reply.size() > limit;
}

// Makes one provider call and logs its result once. An empty `text` in the result tells `run` to
// move on to the fallback. Both parameters are references held across the await, so the caller
// must keep them alive until this finishes, as `run` does by awaiting it directly.
rt::Task<LlmCleanupStage::Tried> LlmCleanupStage::attempt(const std::string& text,
                                                          const CleanupRequest& request) const {
  const llm::ProviderConfig& provider = request.provider;
  // The own server's model name never reaches the log, and no provider's error text
  // does: it may quote the answer, and so the dictation.
  const bool own = provider.id == "own_server";
  const std::string logged_model = own ? "custom" : provider.model;
  auto called = gateway_->cleanup(text, request);
  auto reply = co_await std::move(called);

  std::optional<std::string> cleaned;
  if (reply) cleaned = pasteable_reply(reply->text);
  // A reply out of all proportion (a runaway model, a server answering something else)
  // is a failed clean-up like a blank one: the normalised text is delivered instead.
  const bool runaway = reply && out_of_proportion(*cleaned, text, provider.max_tokens);
  if (reply && !runaway && !is_blank(*cleaned)) {
    log::info(kTarget, "cleanup provider attempt succeeded",
              {{"provider", provider.id},
               {"model", own ? std::string("custom") : reply->model},
               {"tokens_in", reply->tokens_in},
               {"tokens_out", reply->tokens_out},
               {"cost_usd", reply->cost_usd},
               {"latency_ms", reply->latency_ms},
               {"prompt_version", reply->prompt_version}});
    co_return Tried{succeeded(provider.id, *reply), std::move(cleaned)};
  }
  // A blank reply is a failed clean-up: the normalised text is delivered instead.
  std::string error, logged_error;
  // Each branch sets two texts: `error` goes into the attempt for the caller, `logged_error` is
  // the form without content for the log. Runaway is tested before blank, so a huge reply of white
  // space is reported as out of proportion.
  if (!reply) {
    error = reply.error().to_string();
    logged_error = reply.error().content_free();
  } else if (runaway) {
    error = fmt::format("the provider's clean-up was out of all proportion to the dictation ({} bytes for {})",
                        cleaned->size(), text.size());
    logged_error = "out_of_proportion";
  } else {
    error = std::string(kEmptyReply);
    logged_error = "empty_output";
  }
  log::warn(kTarget, "cleanup provider attempt failed",
            {{"provider", provider.id}, {"model", logged_model}, {"error", logged_error}});
  co_return Tried{failed(provider.id, provider.model, error), std::nullopt};
}

// Mirrors the early exits of `run` that do not depend on the text. A fallback alone does not
// count, because `run` does not use it without a primary.
bool LlmCleanupStage::cleans() const { return enabled_ && primary_ && gateway_; }

rt::Task<CleanupOutcome> LlmCleanupStage::run(CleanupInput input) const {
  // Nothing was expected to happen in these cases, so no reason is given and no attempt is listed.
  if (!enabled_ || is_blank(input.text)) co_return passed_through(input, {}, std::nullopt);
  // Unlike clean-up being off, this is a setup that cannot work, so the outcome carries a reason.
  // It returns before the fallback is looked at.
  if (!primary_ || !gateway_)
    co_return passed_through(input, {}, "cleanup enabled but no primary provider configured; preserved cleanup input");

  // The calls run one after the other, so the fallback is asked only once the primary has failed,
  // and the waiting times add up.
  Tried first = co_await attempt(input.text, *primary_);
  if (first.text)
    co_return CleanupOutcome{
        std::move(*first.text), {std::move(first.attempt)}, std::nullopt, std::nullopt, input.trace_id};
  if (!fallback_)
    co_return passed_through(input, {std::move(first.attempt)},
                             "cleanup skipped: primary provider failed and no fallback is "
                             "configured; preserved cleanup input");

  Tried second = co_await attempt(input.text, *fallback_);
  // Kept in call order, primary first, also when the fallback succeeds, so the failed first call
  // stays visible in the outcome.
  std::vector<CleanupAttempt> attempts{std::move(first.attempt), std::move(second.attempt)};
  if (second.text)
    co_return CleanupOutcome{std::move(*second.text), std::move(attempts), std::nullopt, std::nullopt, input.trace_id};
  co_return passed_through(input, std::move(attempts),
                           "cleanup skipped: primary and fallback providers both failed; preserved cleanup input");
}

bool LocalCleanupStage::cleans() const { return std::holds_alternative<Ready>(state_); }

rt::Task<CleanupOutcome> LocalCleanupStage::run(CleanupInput input) const {
  if (is_blank(input.text)) co_return passed_through(input, {}, std::nullopt);

  // A model still on its way is an expected state, not a failure: it is logged as information and
  // leaves a skipped attempt, but no reason in the outcome.
  if (auto* arriving = std::get_if<ModelArriving>(&state_)) {
    log::info(kTarget, "local cleanup skipped; delivering the normalized text",
              {{"reason", "model_arriving"},
               {"llm_provider", "local"},
               {"llm_model", arriving->model},
               {"trace_id", trace_field(input)}});
    CleanupAttempt skipped;
    skipped.provider = "local";
    skipped.model = arriving->model;
    skipped.status = CleanupAttempt::Status::Skipped;
    co_return passed_through(input, {std::move(skipped)}, std::nullopt);
  }
  if (auto* unavailable = std::get_if<Unavailable>(&state_))
    co_return local_failure(input, unavailable->reason, unavailable->model, true, std::nullopt);

  // The other two states have returned by now, so this is the alternative that is left.
  const Ready& ready = std::get<Ready>(state_);
  // Filled by position, so the order must match the fields of `LocalCleanupRequest`, with the
  // trace id in the middle. The stage's own values are copied, which lets the same stage run
  // again.
  LocalCleanupRequest request{ready.protected_terms, ready.extra_instructions, input.trace_id, ready.budget_ms,
                              ready.setting};
  auto reply = co_await ready.runtime->cleanup(input.text, std::move(request));
  // The runtime reports its own failures; this stage warns only about a blank reply.
  if (!reply)
    co_return local_failure(input, reply.error(), ready.runtime->status().model, false, ready.runtime->placement());
  std::string cleaned = pasteable_reply(reply->text);
  // The runtime counted this call as a success, so the warning has to come from here. The
  // placement is still passed on, because a model did serve the call.
  if (is_blank(cleaned))
    co_return local_failure(input, LocalRuntimeFailure::EmptyOutput, ready.runtime->status().model, true,
                            ready.runtime->placement());
  co_return CleanupOutcome{
      std::move(cleaned), {succeeded("local", *reply)}, std::nullopt, ready.runtime->placement(), input.trace_id};
}

}  // namespace dravo::pipeline_runner
