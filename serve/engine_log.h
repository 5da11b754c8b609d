// The engine's reports as log lines, each with its level.
#pragma once

#include "engine/engine_events.h"
#include "serve/log/logger.h"

namespace vx {

// Implements every EngineEvents callback by handing one formatted line to the Logger. It holds
// only a reference, so it must not outlive that Logger.
class EngineLog : public engine::EngineEvents {
 public:
  // Explicit, so a Logger is never silently turned into an EngineLog where EngineEvents is
  // expected.
  explicit EngineLog(Logger& logger) : m_logger(logger) {}

  void RelayFailed(RelayFailure what, std::uint16_t localPort, int code) override;
  void ConnectionOpened(std::uint16_t localPort, const std::string& peer) override;
  void ConnectionClosed(std::uint16_t localPort, const std::string& peer) override;
  void ConnectionLimitReached(std::uint16_t localPort, int limit) override;
  void ConnectionLimitBurstEnded(std::uint16_t localPort, unsigned long long refused) override;
  void NameUnresolved(std::uint16_t localPort, const std::string& name, int code) override;
  void DescriptorsAvailableAgain(std::uint16_t localPort, unsigned long long failures) override;
  void UdpSessionOpened(std::uint16_t localPort, const std::string& peer) override;
  void UdpSessionClosed(std::uint16_t localPort, const std::string& peer) override;
  void UdpSessionLimitReached(std::uint16_t localPort, int limit) override;
  void UdpSessionLimitBurstEnded(std::uint16_t localPort, unsigned long long dropped) override;
  void UdpNameUnresolved(std::uint16_t localPort, const std::string& name, int code) override;

 private:
  // Not owned: the Logger must stay alive for as long as the engine can still report through this
  // object.
  Logger& m_logger;
};

}  // namespace vx
