// One Model Context Protocol conversation over a connected endpoint stream: JSON-RPC
// 2.0 messages, one per line, with this application as the server and the
// connection's tool server as the handler. It negotiates the protocol version, answers
// the protocol's default methods, hands "tools/call" to the tool server, cancels a
// request on "notifications/cancelled", and bounds what one client can make it hold: a
// line over 4 MiB is skipped to its line feed and answered -32600 (the conversation
// reads on), and while 16 requests are being handled or their answers wait for the
// writer, no further request is started. Lines are still read meanwhile and queued in
// order (a line costs what the client sent, an answer in hand can be large), so a
// write that waits never stops reading and the client's own writes always complete.
// Each request is handled as its own task; whole answer lines never interleave.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/assistant/tools.h"
#include "core/base/cancel.h"
#include "core/base/runtime_io.h"

namespace dravo::app::assistant {

inline constexpr std::size_t kMaxLineBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxInFlight = 16;

struct ConversationHooks {
  // The conversation is established; the client's name if it gave one.
  std::function<void(const std::optional<std::string>& client_name)> started;
};

// Runs the conversation on `stream` until the client ends it, a write fails or
// `token` is cancelled. False when it never got established (the handshake failed,
// the peer left first, or the token was cancelled while waiting for it).
rt::Task<bool> converse(rt::AsyncFd stream, std::shared_ptr<const ToolServer> server, rt::CancelToken token,
                        ConversationHooks hooks);

}  // namespace dravo::app::assistant
