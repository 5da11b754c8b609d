// What the engine tells the program while it serves. Called on the engine's
// event threads: an implementation must be thread-safe and must never block.
#pragma once

#include <cstdint>
#include <string>

#include "common/relay_failure.h"

namespace vx::engine {

class EngineEvents {
 public:
  virtual ~EngineEvents() = default;
  // A pair could not do one of its steps; `code` is the Windows Sockets code.
  // The program says it in the relay's words (RelayFailureText).
  virtual void RelayFailed(RelayFailure what, std::uint16_t localPort, int code) = 0;
  // Only when the settings ask for connection events. `peer` is "a.b.c.d:port"
  // or "[v6]:port".
  virtual void ConnectionOpened(std::uint16_t localPort, const std::string& peer) = 0;
  virtual void ConnectionClosed(std::uint16_t localPort, const std::string& peer) = 0;
  // The first client over the limit of a burst; then, once the burst is over,
  // how many were closed in it.
  virtual void ConnectionLimitReached(std::uint16_t localPort, int limit) = 0;
  virtual void ConnectionLimitBurstEnded(std::uint16_t localPort, unsigned long long refused) = 0;
  // Once per name until it resolves again.
  virtual void NameUnresolved(std::uint16_t localPort, const std::string& name, int code) = 0;
  // An outage (out of descriptors, above all) is over: connections got
  // through and none failed for a while. `failures` is how many accepts or
  // socket creations failed in it.
  virtual void DescriptorsAvailableAgain(std::uint16_t localPort, unsigned long long failures) = 0;

  // UDP pairs. A client's session begins with its first datagram and ends
  // when it has been idle too long (events only when the settings ask).
  virtual void UdpSessionOpened(std::uint16_t localPort, const std::string& peer) = 0;
  virtual void UdpSessionClosed(std::uint16_t localPort, const std::string& peer) = 0;
  // The first datagram of a burst dropped because the pair has as many
  // sessions as it may; then, once the burst is over, how many were dropped.
  virtual void UdpSessionLimitReached(std::uint16_t localPort, int limit) = 0;
  virtual void UdpSessionLimitBurstEnded(std::uint16_t localPort, unsigned long long dropped) = 0;
  // Once per name until it resolves again; the session's datagrams are dropped.
  virtual void UdpNameUnresolved(std::uint16_t localPort, const std::string& name, int code) = 0;
};

}  // namespace vx::engine
