// One UDP pair on one event thread: the local socket every client sends to,
// a session per client address (source IP and port), the session limit and
// the idle sweep. Datagrams pass one at a time through the pair's buffer,
// each whole and unchanged: read, then sent on within the same handler.
// Everything here runs on the pair's event thread, except Figures().
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/asio.h"
#include "engine/engine_events.h"
#include "engine/engine_settings.h"
#include "engine/pair_figures.h"
#include "engine/udp_counters.h"

namespace vx::engine {

class LimitBurst;
class UdpSession;

class UdpPair : public std::enable_shared_from_this<UdpPair> {
 public:
  UdpPair(asio::io_context& context, const PairConfig& config, const EngineSettings& settings,
          EngineEvents& events);
  ~UdpPair();
  UdpPair(const UdpPair&) = delete;
  UdpPair& operator=(const UdpPair&) = delete;

  // Binds; on failure reports it with the relay's message and returns false.
  // Then starts reading datagrams.
  bool Open();
  // Closes the local socket and every session.
  void Close();
  PairFigures Figures() const { return m_counters.Read(); }

  // For the pair's sessions.
  const PairConfig& Config() const { return m_config; }
  const EngineSettings& Settings() const { return m_settings; }
  EngineEvents& Events() { return m_events; }
  UdpCounters& Counters() { return m_counters; }
  // The remote as an address, or nothing when it is a name to resolve.
  const std::optional<asio::ip::address>& RemoteAddress() const { return m_remoteAddress; }
  asio::any_io_executor Executor() { return m_socket.get_executor(); }
  // Room for any datagram, used within one handler and never across a wait.
  asio::mutable_buffer Buffer() { return asio::buffer(m_buffer); }
  void SendToClient(const asio::ip::udp::endpoint& client, const void* data, std::size_t n);
  // The session of `client` has ended.
  void Forget(const asio::ip::udp::endpoint& client);
  // Bytes of datagrams held while names resolve, bounded for the whole pair.
  bool TakeHeldRoom(std::size_t n);
  void ReturnHeldRoom(std::size_t n);
  // A session could not make its socket: reported once per outage.
  void OutboundSocketFailed(const asio::error_code& ec);
  void OutboundSocketOpened();
  void NameResolved();
  void NameFailed(const asio::error_code& ec);

 private:
  using Clock = std::chrono::steady_clock;

  void WaitForClients();
  void ReadClients();
  // The datagram of `n` bytes in the buffer, from `client`.
  void Dispatch(const asio::ip::udp::endpoint& client, std::size_t n);
  void ScheduleIdleSweep();
  void SweepIdle();

  PairConfig m_config;
  EngineSettings m_settings;
  EngineEvents& m_events;
  std::optional<asio::ip::address> m_remoteAddress;
  asio::ip::udp::socket m_socket;
  std::vector<char> m_buffer;
  UdpCounters m_counters;
  std::unordered_map<asio::ip::udp::endpoint, std::shared_ptr<UdpSession>> m_sessions;
  std::shared_ptr<LimitBurst> m_limitBurst;
  asio::steady_timer m_idleTimer;
  std::size_t m_heldBytes = 0;
  bool m_closed = false;
  bool m_outage = false;
  unsigned long long m_outageFailures = 0;
  bool m_nameFailing = false;
};

}  // namespace vx::engine
