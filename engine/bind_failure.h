// What a pair says when its local port cannot be bound.
#pragma once

#include <cstdint>
#include <string>

#include "engine/asio.h"

namespace vx::engine {

// The window's text where another program holds the port; a port the system
// refuses (below 1024 without the right) or a --bind address this machine
// does not have says what really happened.
std::string BindFailedMessage(std::uint16_t port, const asio::error_code& ec);

}  // namespace vx::engine
