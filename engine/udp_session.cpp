/*
 * Relays one client's datagrams through a socket of its own that is connected to the remote. Start
 * either connects at once to a literal address or starts a lookup; while it runs, FromClient keeps
 * copies of datagrams within a per-session count and the pair's byte budget, and Resolved gives
 * that budget back, connects and sends them in arrival order. Replies are read into the pair's
 * shared buffer and sent to the client in the same handler. Close runs once, counts held datagrams
 * as dropped and removes the session from the pair.
 */
#include "engine/udp_session.h"

#include <string>

#include "engine/endpoint_text.h"
#include "engine/socket_error_code.h"
#include "engine/udp_pair.h"

namespace vx::engine {

using asio::ip::udp;
using Clock = std::chrono::steady_clock;

namespace {

// Datagrams read in a row before the other sockets of the thread have a turn.
constexpr int kDatagramsPerTurn = 64;
// Datagrams a session holds while the remote's name resolves; more are
// dropped, as a full queue on the way would drop them.
constexpr std::size_t kHeldWhileResolving = 8;

}  // namespace

// Exists only while the lookup is outstanding; FromClient and both handlers test for it. held owns
// copies, since the pair's buffer is overwritten by the next read.
struct UdpSession::Resolving {
  explicit Resolving(const asio::any_io_executor& ex) : timer(ex), resolver(ex) {}
  asio::steady_timer timer;
  udp::resolver resolver;
  std::vector<std::string> held;
};

UdpSession::UdpSession(std::shared_ptr<UdpPair> pair, const udp::endpoint& client)
    : m_pair(std::move(pair)), m_client(client), m_socket(m_pair->Executor()) {}

UdpSession::~UdpSession() = default;

void UdpSession::Start() {
  m_pair->Counters().Opened();
  m_lastActive = Clock::now();
  if (m_pair->Settings().connectionEvents)
    m_pair->Events().UdpSessionOpened(m_pair->Config().localPort, FormatEndpoint(m_client));
  // Start runs just before the first FromClient, so when this connect fails and Close runs, that
  // datagram is still counted, as dropped.
  if (const auto& address = m_pair->RemoteAddress()) {
    if (!ConnectToAny({udp::endpoint(*address, m_pair->Config().remotePort)}))
      Close();
    return;
  }
  Resolve();
}

void UdpSession::Resolve() {
  m_resolving = std::make_unique<Resolving>(m_socket.get_executor());
  m_resolving->timer.expires_after(std::chrono::seconds(m_pair->Settings().connectTimeoutSeconds));
  m_resolving->timer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    // Resolved may have moved m_resolving out before a cancelled wait ran, so its absence means
    // the lookup is already done.
    if (ec || self->m_closed || !self->m_resolving)
      return;
    self->m_pair->Events().RelayFailed(RelayFailure::kConnect, self->m_pair->Config().localPort,
                                       WindowsSocketsCode(asio::error::timed_out));
    self->Close();
  });
  // A fresh lookup for every session, so a changed record is followed.
  m_resolving->resolver.async_resolve(
      m_pair->Config().remoteHost, std::to_string(m_pair->Config().remotePort),
      udp::resolver::numeric_service,
      [self = shared_from_this()](const asio::error_code& ec, udp::resolver::results_type found) {
        self->Resolved(ec, found);
      });
}

void UdpSession::Resolved(const asio::error_code& ec, const udp::resolver::results_type& found) {
  if (m_closed || !m_resolving)
    return;  // ended meanwhile (time-out, idle, stop)
  if (ec || found.empty()) {
    // An empty answer without an error still needs a code for the message.
    m_pair->NameFailed(ec ? ec : asio::error::host_not_found);
    Close();
    return;
  }
  m_pair->NameResolved();
  std::vector<udp::endpoint> remotes;
  for (const auto& entry : found)
    remotes.push_back(entry.endpoint());
  // Moved out first so that SendUp below and any later FromClient go straight to the socket; the
  // held room is given back whether or not a connect succeeds.
  std::unique_ptr<Resolving> done = std::move(m_resolving);
  done->timer.cancel();
  for (const std::string& d : done->held)
    m_pair->ReturnHeldRoom(d.size());
  if (!ConnectToAny(remotes)) {
    // m_resolving is already empty, so Close would not count these; they are counted here.
    m_pair->Counters().Dropped(done->held.size());
    Close();
    return;
  }
  for (const std::string& d : done->held)
    SendUp(d.data(), d.size());
}

bool UdpSession::ConnectToAny(const std::vector<udp::endpoint>& remotes) {
  asio::error_code ec;
  for (const udp::endpoint& remote : remotes) {
    // A socket that cannot be opened ends the search; a failed non_blocking or connect only moves
    // on to the next remote, and the last error is reported.
    m_socket.open(remote.protocol(), ec);
    if (ec) {
      m_pair->OutboundSocketFailed(ec);
      return false;
    }
    m_pair->OutboundSocketOpened();
    m_socket.non_blocking(true, ec);
    if (!ec)
      m_socket.connect(remote, ec);  // no handshake: only a route is looked for
    if (!ec) {
      WaitForRemote();
      return true;
    }
    asio::error_code ignored;
    m_socket.close(ignored);
  }
  m_pair->Events().RelayFailed(RelayFailure::kConnect, m_pair->Config().localPort,
                               WindowsSocketsCode(ec));
  return false;
}

void UdpSession::FromClient(const char* data, std::size_t n) {
  if (m_closed) {
    m_pair->Counters().Dropped();
    return;
  }
  m_lastActive = Clock::now();
  if (!m_resolving) {
    SendUp(data, n);
    return;
  }
  // Both limits apply: the ninth datagram is dropped even with room in the pair's budget, and a
  // full budget drops one even below eight.
  if (m_resolving->held.size() >= kHeldWhileResolving || !m_pair->TakeHeldRoom(n)) {
    m_pair->Counters().Dropped();
    return;
  }
  m_resolving->held.emplace_back(data, n);
}

void UdpSession::SendUp(const char* data, std::size_t n) {
  asio::error_code ec;
  m_socket.send(asio::buffer(data, n), 0, ec);
  if (IsUnreachable(ec)) {
    // The error of an earlier datagram, told instead of sending this one.
    m_pair->Counters().Unreachable();
    // Retried once only; an error on the retry drops the datagram.
    m_socket.send(asio::buffer(data, n), 0, ec);
  }
  // A full send buffer drops the datagram, as the network would.
  if (ec) {
    m_pair->Counters().Dropped();
    return;
  }
  m_pair->Counters().PassedUp(n);
}

void UdpSession::WaitForRemote() {
  m_socket.async_wait(udp::socket::wait_read,
                      [self = shared_from_this()](const asio::error_code& ec) {
                        if (!ec && !self->m_closed)
                          self->ReadRemote();
                      });
}

void UdpSession::ReadRemote() {
  asio::mutable_buffer buffer = m_pair->Buffer();
  for (int i = 0; i < kDatagramsPerTurn; ++i) {
    asio::error_code ec;
    // Synchronous, so each datagram is sent on before the next one overwrites the shared buffer;
    // after 64 the wait is queued again.
    std::size_t n = m_socket.receive(buffer, 0, ec);
    if (WouldBlock(ec))
      break;
    if (IsUnreachable(ec)) {
      m_pair->Counters().Unreachable();
      continue;
    }
    if (ec) {
      Close();
      return;
    }
    m_lastActive = Clock::now();
    m_pair->SendToClient(m_client, buffer.data(), n);
  }
  WaitForRemote();
}

void UdpSession::Close() {
  if (m_closed)
    return;
  m_closed = true;
  if (m_resolving) {
    for (const std::string& d : m_resolving->held)
      m_pair->ReturnHeldRoom(d.size());
    m_pair->Counters().Dropped(m_resolving->held.size());
    m_resolving.reset();  // cancels the lookup and its timer
  }
  asio::error_code ignored;
  m_socket.close(ignored);
  m_pair->Counters().Closed();
  if (m_pair->Settings().connectionEvents)
    m_pair->Events().UdpSessionClosed(m_pair->Config().localPort, FormatEndpoint(m_client));
  // Last, since removing it may drop the pair's reference; callers keep their own shared_ptr while
  // calling Close.
  m_pair->Forget(m_client);
}

bool UdpSession::IdleSince(Clock::time_point since) const {
  return m_lastActive < since;
}

}  // namespace vx::engine
