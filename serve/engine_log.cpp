/*
 * Turns each engine event into one log line through the Logger it was given, with a level chosen
 * per event. Openings and closings of connections and UDP sessions are info, limit hits, ended
 * bursts and unresolved names are warnings, descriptors becoming available again is a notice, and
 * relay failures are a warning or an error. The texts come from the msg functions and
 * RelayFailureText. Nothing is buffered or filtered here, so what reaches the file or console is
 * up to the Logger.
 */
#include "serve/engine_log.h"

#include "serve/text/messages.h"

namespace vx {

void EngineLog::RelayFailed(RelayFailure what, std::uint16_t localPort, int code) {
  // A failed connect costs one client; every other failure costs the pair.
  LogLevel level = what == RelayFailure::kConnect ? LogLevel::kWarning : LogLevel::kError;
  // For example, kConnect on any port logs a warning, while every other RelayFailure value for the
  // same port logs an error.
  m_logger.Log(level, RelayFailureText(what, localPort, code));
}

void EngineLog::ConnectionOpened(std::uint16_t localPort, const std::string& peer) {
  m_logger.Log(LogLevel::kInfo, msg::ConnectionOpened(localPort, peer));
}

void EngineLog::ConnectionClosed(std::uint16_t localPort, const std::string& peer) {
  m_logger.Log(LogLevel::kInfo, msg::ConnectionClosed(localPort, peer));
}

void EngineLog::ConnectionLimitReached(std::uint16_t localPort, int limit) {
  m_logger.Log(LogLevel::kWarning, msg::ConnectionLimitReached(localPort, limit));
}

// Same warning level as the limit itself, with the count of refused connections passed through
// unchanged into the text.
void EngineLog::ConnectionLimitBurstEnded(std::uint16_t localPort, unsigned long long refused) {
  m_logger.Log(LogLevel::kWarning, msg::ConnectionLimitBurstEnded(localPort, refused));
}

void EngineLog::NameUnresolved(std::uint16_t localPort, const std::string& name, int code) {
  m_logger.Log(LogLevel::kWarning, msg::NameUnresolved(localPort, name, code));
}

// A notice, not a warning: it reports recovery and carries the number of failures counted until
// then.
void EngineLog::DescriptorsAvailableAgain(std::uint16_t localPort, unsigned long long failures) {
  m_logger.Log(LogLevel::kNotice, msg::DescriptorsAvailableAgain(localPort, failures));
}

void EngineLog::UdpSessionOpened(std::uint16_t localPort, const std::string& peer) {
  m_logger.Log(LogLevel::kInfo, msg::UdpSessionOpened(localPort, peer));
}

void EngineLog::UdpSessionClosed(std::uint16_t localPort, const std::string& peer) {
  m_logger.Log(LogLevel::kInfo, msg::UdpSessionClosed(localPort, peer));
}

void EngineLog::UdpSessionLimitReached(std::uint16_t localPort, int limit) {
  m_logger.Log(LogLevel::kWarning, msg::UdpSessionLimitReached(localPort, limit));
}

void EngineLog::UdpSessionLimitBurstEnded(std::uint16_t localPort, unsigned long long dropped) {
  m_logger.Log(LogLevel::kWarning, msg::UdpSessionLimitBurstEnded(localPort, dropped));
}

void EngineLog::UdpNameUnresolved(std::uint16_t localPort, const std::string& name, int code) {
  m_logger.Log(LogLevel::kWarning, msg::UdpNameUnresolved(localPort, name, code));
}

}  // namespace vx
