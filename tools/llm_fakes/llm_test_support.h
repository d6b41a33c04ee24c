// A runtime and a provider fake for the gateway tests.
#pragma once

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/base/log_capture.h"
#include "core/base/runtime.h"
#include "core/config/memory_key_store.h"
#include "core/llm/chat_gateway.h"
#include "core/llm/own_server.h"
#include "tools/llm_fakes/llm_fake.h"

namespace dravo::llm {

// Each test gets a fresh fixture, and so its own fake server, key store and captured log.
class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override { log::set_sink(logs_); }

  template <typename T>
  T run(rt::Task<T> task) {
    return rt_.block_on(std::move(task)).value();
  }
  Completion complete(const LlmGateway& g, RenderedPrompt prompt, ProviderConfig p, Prices prices = {0, 0}) {
    return run(g.complete(std::move(prompt), std::move(p), prices));
  }
  static RenderedPrompt prompt() { return {"sys", "hello", std::nullopt, "cleanup/v3"}; }
  ProviderConfig openai(std::string key = "sk-test", std::string model = "gpt-5.6-luna") {
    ProviderConfig p;
    p.id = "openai";
    p.model = std::move(model);
    p.base_url = fake_.base() + "/v1";
    p.key_source = KeyEphemeral{EphemeralSecret(std::move(key))};
    // Well below the 20 seconds or so that a Trickle answer lasts, so a test need not wait for its
    // end.
    p.timeout_ms = 5000;
    return p;
  }
  ProviderConfig own(std::string model = "my-model") {
    return provider_config(fake_.base() + "/v1", model, OwnServerNoKey{}, 5000, std::nullopt);
  }
  // Looks at the latest request of any kind, including a GET. With none recorded, the test is
  // marked failed and a default value is returned instead of reading an empty list. The body must
  // be valid JSON, since the parse result is used unchecked.
  json::Value last_body() {
    auto all = fake_.requests();
    EXPECT_FALSE(all.empty());
    return all.empty() ? json::Value() : *json::parse(all.back().body);
  }

  // Order matters: gateway_ is built from keys_, so keys_ comes first. Destruction runs in
  // reverse, so the fake server stops first and the runtime goes last, after the gateway.
  rt::Runtime rt_{rt::RuntimeOptions{"llm-test", 2}};
  std::shared_ptr<log::CaptureSink> logs_ = std::make_shared<log::CaptureSink>();
  std::shared_ptr<config::MemoryKeyStore> keys_ = std::make_shared<config::MemoryKeyStore>();
  ChatGateway gateway_{keys_};
  fakes::LlmFake fake_;
};

}  // namespace dravo::llm
