// `verify_own_server`: checks a server the user typed before it is saved. The typed key
// serves this one check: it is handed to the probe and to nothing else (never logged,
// kept or echoed), and the probe's requests follow no redirect, so the key never goes
// to another host.
#include <array>
#include <memory>

#include "app/commands/arg_records.h"
#include "app/commands/bodies.h"
#include "app/commands/body_support.h"
#include "app/commands/setting_support.h"
#include "app/hotkey/hotkey_state.h"
#include "app/state/own_server.h"
#include "core/llm/chat_gateway.h"
#include "core/llm/endpoint_probe.h"

namespace dravo::commands {
namespace {

constexpr std::string_view kSavedKeyUnreadable = "Enter the API key again: the saved one couldn’t be read.";

struct Saved {
  std::optional<std::string> base_url;
  llm::OwnServerKey key = llm::OwnServerNoKey{};
};

rt::Task<Outcome> verify_own_server(Context& ctx) {
  const auto& draft = ctx.args.get<OwnServerDraft>("draft");
  llm::ProbeRequest request;
  request.base_url = draft.base_url;
  request.model = draft.model;
  request.check_structured = draft.check_structured;
  switch (draft.credential.kind) {
    case OwnServerCredential::Kind::None: request.credential = llm::ProbeNoKey{}; break;
    case OwnServerCredential::Kind::Replace:
      request.credential = llm::ProbeKey{std::make_shared<const std::string>(draft.credential.secret)};
      break;
    case OwnServerCredential::Kind::UseSaved: {
      request.credential = llm::ProbeUseSaved{};
      auto state = ctx.state<app::AppState>();
      if (!state) break;  // nothing saved: the probe refuses without a request
      std::shared_ptr<config::KeyStore> keys = command_key_store(ctx);
      auto saved_read = ctx.runtime.spawn_blocking([state, keys]() -> Saved {
        auto saved = app::saved_own_server(*state, *keys);
        if (!saved) return {};
        return Saved{saved->server.base_url(), saved->key};
      });
      auto waited = saved_read.wait();
      auto saved = co_await std::move(waited);
      if (!saved) co_return reject_with(saved.error().to_string());
      if (std::holds_alternative<llm::OwnServerUnreadable>(saved->key)) co_return reject_with(kSavedKeyUnreadable);
      request.saved_base_url = std::move(saved->base_url);
      request.saved_key = std::move(saved->key);
      break;
    }
  }
  auto hotkeys = ctx.state<app::hotkey::HotkeyState>();
  if (hotkeys && hotkeys->gateway) request.gateway = hotkeys->gateway;
  else request.gateway = std::make_shared<const llm::ChatGateway>();
  auto probe = llm::probe_own_server(std::move(request));
  llm::ProbeReport report = co_await std::move(probe);
  co_return llm::probe_report_json(report);
}

constexpr std::array<Body, 1> kBodies{{
    {"verify_own_server", nullptr, &verify_own_server, {}},
}};

}  // namespace

std::span<const Body> own_server_check_bodies() { return kBodies; }

}  // namespace dravo::commands
