// The runtime's Asio I/O context, for the runtime's own .cpp files only: keep this
// header out of every other header.
#pragma once

#include <asio/io_context.hpp>

#include <memory>

namespace dravo::rt::detail {

class Core;
asio::io_context& io_context_of(Core& core);

}  // namespace dravo::rt::detail
