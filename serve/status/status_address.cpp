/*
 * Reads the --status text into a host and a port, and writes it back. Text without a colon is a
 * bare port on the default loopback host. Otherwise, the part before the last colon must be a
 * literal address, in brackets exactly when it is IPv6.
 */
#include "serve/status/status_address.h"

#include "engine/endpoint_text.h"

namespace vx {

namespace {

// The five-digit limit keeps v small before the range check. "00080" gives 80, while "0" and
// "65536" are refused.
std::optional<std::uint16_t> ParsePort(const std::string& text) {
  if (text.empty() || text.size() > 5)
    return std::nullopt;
  unsigned long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  if (v < 1 || v > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

}  // namespace

std::optional<StatusAddress> ParseStatusAddress(const std::string& text) {
  StatusAddress a;
  std::string portText = text;
  const std::size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    std::string host = text.substr(0, colon);
    portText = text.substr(colon + 1);
    // An IPv6 address comes in brackets, so that its last group is never
    // taken for the port.
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    if (bracketed)
      host = host.substr(1, host.size() - 2);
    auto literal = engine::ParseLiteralAddress(host);
    if (!literal || literal->is_v6() != bracketed)
      return std::nullopt;
    a.host = host;
  }
  auto port = ParsePort(portText);
  if (!port)
    return std::nullopt;
  a.port = *port;
  return a;
}

std::string HostPortText(const std::string& host, std::uint16_t port) {
  // An IPv4 literal has no colon, so any colon marks IPv6.
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace vx
