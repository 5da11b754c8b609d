// Where the status endpoint listens, as --status gives it: "PORT" (loopback
// only), "IPv4:PORT" or "[IPv6]:PORT".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vx {

struct StatusAddress {
  std::string host = "127.0.0.1";  // a literal address, already checked
  std::uint16_t port = 0;
};

// Nothing for a malformed text, a name instead of an address, or a port
// outside 1-65535.
std::optional<StatusAddress> ParseStatusAddress(const std::string& text);

// "host:port", or "[host]:port" for an IPv6 address: as --status takes it
// back, and as a pair's remote is shown.
std::string HostPortText(const std::string& host, std::uint16_t port);

}  // namespace vx
