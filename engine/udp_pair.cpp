#include "engine/udp_pair.h"

#include <algorithm>

#include "engine/endpoint_text.h"
#include "engine/limit_burst.h"
#include "engine/socket_error_code.h"
#include "engine/udp_session.h"

namespace vx::engine {

using asio::ip::udp;

namespace {

// Larger than any datagram either family carries (65507 bytes of payload
// over IPv4, 65527 over IPv6), so none is ever cut.
constexpr std::size_t kDatagramRoom = 65536;
// Datagrams read in a row before the other sockets of the thread have a turn.
constexpr int kDatagramsPerTurn = 64;
// Datagrams held while names resolve, over all the pair's sessions.
constexpr std::size_t kHeldBytesPerPair = 1 << 20;

}  // namespace

UdpPair::UdpPair(asio::io_context& context, const PairConfig& config,
                 const EngineSettings& settings, EngineEvents& events)
    : m_config(config),
      m_settings(settings),
      m_events(events),
      m_socket(context),
      m_buffer(kDatagramRoom),
      m_idleTimer(context) {}

UdpPair::~UdpPair() = default;

bool UdpPair::Open() {
  udp::endpoint local(ListenAddress(m_settings.bindAddress), m_config.localPort);
  asio::error_code ec;
  m_socket.open(local.protocol(), ec);
  if (ec) {
    m_events.RelayFailed(RelayFailure::kListenSocket, m_config.localPort, WindowsSocketsCode(ec));
    return false;
  }
  if (local.address().is_v6() && local.address().is_unspecified())
    m_socket.set_option(asio::ip::v6_only(false), ec);  // dual-stack where allowed
  m_socket.bind(local, ec);
  if (ec) {
    m_events.RelayFailed(RelayFailure::kBind, m_config.localPort, WindowsSocketsCode(ec));
    return false;
  }
  m_socket.non_blocking(true, ec);
  if (ec) {
    m_events.RelayFailed(RelayFailure::kListen, m_config.localPort, WindowsSocketsCode(ec));
    return false;
  }
  m_remoteAddress = ParseLiteralAddress(m_config.remoteHost);
  const std::uint16_t port = m_config.localPort;
  const int limit = m_settings.maxConnections;
  EngineEvents& events = m_events;
  m_limitBurst = std::make_shared<LimitBurst>(
      m_socket.get_executor(),
      [&events, port, limit] { events.UdpSessionLimitReached(port, limit); },
      [&events, port](unsigned long long dropped) {
        events.UdpSessionLimitBurstEnded(port, dropped);
      });
  WaitForClients();
  ScheduleIdleSweep();
  return true;
}

void UdpPair::Close() {
  m_closed = true;
  asio::error_code ignored;
  m_socket.close(ignored);
  m_idleTimer.cancel();
  if (m_limitBurst)
    m_limitBurst->Cancel();
  std::vector<std::shared_ptr<UdpSession>> live;
  for (const auto& [client, session] : m_sessions)
    live.push_back(session);
  for (const auto& s : live)
    s->Close();
}

void UdpPair::WaitForClients() {
  m_socket.async_wait(udp::socket::wait_read,
                      [self = shared_from_this()](const asio::error_code& ec) {
                        if (!ec && !self->m_closed)
                          self->ReadClients();
                      });
}

void UdpPair::ReadClients() {
  for (int i = 0; i < kDatagramsPerTurn && !m_closed; ++i) {
    udp::endpoint client;
    asio::error_code ec;
    std::size_t n = m_socket.receive_from(Buffer(), client, 0, ec);
    if (WouldBlock(ec))
      break;
    // Windows reports here the "port unreachable" of a client that has
    // gone; no datagram is lost with it.
    if (ec)
      continue;
    Dispatch(client, n);
  }
  if (!m_closed)
    WaitForClients();
}

void UdpPair::Dispatch(const udp::endpoint& client, std::size_t n) {
  std::shared_ptr<UdpSession> session;
  auto it = m_sessions.find(client);
  if (it != m_sessions.end()) {
    session = it->second;
  } else {
    if (m_sessions.size() >= static_cast<std::size_t>(m_settings.maxConnections)) {
      // Never queued: a client that retries is served once a session ends.
      m_counters.Dropped();
      m_limitBurst->Refused();
      return;
    }
    session = std::make_shared<UdpSession>(shared_from_this(), client);
    m_sessions.emplace(client, session);
    session->Start();
  }
  session->FromClient(m_buffer.data(), n);
}

void UdpPair::SendToClient(const udp::endpoint& client, const void* data, std::size_t n) {
  asio::error_code ec;
  m_socket.send_to(asio::buffer(data, n), client, 0, ec);
  // A full send buffer drops the datagram, as the network would.
  if (ec) {
    m_counters.Dropped();
    return;
  }
  m_counters.PassedDown(n);
}

void UdpPair::Forget(const udp::endpoint& client) {
  m_sessions.erase(client);
}

bool UdpPair::TakeHeldRoom(std::size_t n) {
  if (m_heldBytes + n > kHeldBytesPerPair)
    return false;
  m_heldBytes += n;
  return true;
}

void UdpPair::ReturnHeldRoom(std::size_t n) {
  m_heldBytes -= n;
}

void UdpPair::OutboundSocketFailed(const asio::error_code& ec) {
  ++m_outageFailures;
  if (m_outage)
    return;
  // One message per outage; the failures meanwhile are counted and told
  // when a socket opens again.
  m_outage = true;
  m_outageFailures = 1;
  m_events.RelayFailed(RelayFailure::kServerSocket, m_config.localPort, WindowsSocketsCode(ec));
}

void UdpPair::OutboundSocketOpened() {
  if (!m_outage)
    return;
  m_outage = false;
  m_events.DescriptorsAvailableAgain(m_config.localPort, m_outageFailures);
  m_outageFailures = 0;
}

void UdpPair::NameResolved() {
  m_nameFailing = false;
}

void UdpPair::NameFailed(const asio::error_code& ec) {
  if (m_nameFailing)
    return;
  m_nameFailing = true;
  m_events.UdpNameUnresolved(m_config.localPort, m_config.remoteHost, WindowsSocketsCode(ec));
}

void UdpPair::ScheduleIdleSweep() {
  if (m_closed)
    return;
  // A session ends between the idle time and a quarter more after its last
  // datagram.
  auto period = std::max<std::chrono::milliseconds>(
      std::chrono::milliseconds(250), std::chrono::seconds(m_settings.udpIdleTimeoutSeconds) / 4);
  m_idleTimer.expires_after(period);
  m_idleTimer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (!ec && !self->m_closed)
      self->SweepIdle();
  });
}

void UdpPair::SweepIdle() {
  auto since = Clock::now() - std::chrono::seconds(m_settings.udpIdleTimeoutSeconds);
  std::vector<std::shared_ptr<UdpSession>> idle;
  for (const auto& [client, session] : m_sessions) {
    if (session->IdleSince(since))
      idle.push_back(session);
  }
  for (const auto& s : idle)
    s->Close();
  ScheduleIdleSweep();
}

}  // namespace vx::engine
