/*
 * Both classes drive Asio on an io_context of their own. The client runs its context only inside
 * Receive, and only until a deadline. The echo server arms a chain of receives in its constructor
 * and runs its context on its own thread until destruction, so m_senders is read under m_mutex and
 * the count is atomic.
 */
#include "tests/engine/datagram_peer.h"

namespace vx::test {

udp::endpoint Udp4(std::uint16_t port) {
  return udp::endpoint(asio::ip::address_v4::loopback(), port);
}

udp::endpoint Udp6(std::uint16_t port) {
  return udp::endpoint(asio::ip::address_v6::loopback(), port);
}

// --- DatagramClient ---

DatagramClient::DatagramClient(const asio::ip::address& local)
    : m_socket(m_context, udp::endpoint(local, 0)) {}

bool DatagramClient::Send(const udp::endpoint& to, const std::string& data) {
  asio::error_code ec;
  m_socket.send_to(asio::buffer(data), to, 0, ec);
  return !ec;
}

bool DatagramClient::Receive(std::string* out, Ms timeout) {
  // 65536 bytes holds the largest datagram of either family (kMaxDatagram6 is 65527), so a
  // datagram is never truncated. Afterwards the string is cut to the received length.
  out->assign(65536, '\0');
  bool done = false;
  asio::error_code result;
  std::size_t got = 0;
  m_socket.async_receive(asio::buffer(&(*out)[0], out->size()),
                         [&](const asio::error_code& ec, std::size_t n) {
                           result = ec;
                           got = n;
                           done = true;
                         });
  // An earlier Receive may have left the context stopped, and a stopped context would make
  // run_one_until return at once.
  m_context.restart();
  auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
  while (!done && std::chrono::steady_clock::now() < deadline)
    m_context.run_one_until(deadline);
  if (!done) {
    asio::error_code ignored;
    // Cancelling completes the pending handler with operation_aborted. Running the context until
    // it is empty lets that handler finish before return, which is needed because it writes to
    // locals captured by reference.
    m_socket.cancel(ignored);
    m_context.restart();
    m_context.run();
    return false;
  }
  out->resize(got);
  return !result;
}

bool DatagramClient::RoundTrip(const udp::endpoint& to, const std::string& data, std::string* back,
                               Ms timeout) {
  return Send(to, data) && Receive(back, timeout);
}

// --- DatagramEcho ---

DatagramEcho::DatagramEcho(const udp::endpoint& at) : m_socket(m_context) {
  m_socket.open(at.protocol());
  // An unspecified IPv6 address with v6_only off also takes IPv4 datagrams, so one echo serves
  // both families.
  if (at.address().is_v6() && at.address().is_unspecified())
    m_socket.set_option(asio::ip::v6_only(false));
  m_socket.bind(at);
  // Binding port 0 picks an ephemeral port, which Port() reports.
  m_port = m_socket.local_endpoint().port();
  // The receive is armed before the thread starts so that run() has work and does not return at
  // once.
  ReceiveNext();
  m_thread = std::thread([this] { m_context.run(); });
}

DatagramEcho::~DatagramEcho() {
  // stop() makes run() return although a receive is still pending, so the join can end.
  m_context.stop();
  m_thread.join();
}

std::set<udp::endpoint> DatagramEcho::Senders() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_senders;
}

void DatagramEcho::ReceiveNext() {
  m_socket.async_receive_from(asio::buffer(m_buffer), m_from,
                              [this](const asio::error_code& ec, std::size_t n) {
                                // An aborted receive ends the chain without re-arming; any other
                                // error still re-arms below.
                                if (ec == asio::error::operation_aborted)
                                  return;
                                if (!ec) {
                                  {
                                    std::lock_guard<std::mutex> lock(m_mutex);
                                    m_senders.insert(m_from);
                                  }
                                  ++m_received;
                                  asio::error_code ignored;
                                  // The reply is sent synchronously before the next receive, so
                                  // m_buffer is not overwritten while it is being sent.
                                  m_socket.send_to(asio::buffer(m_buffer, n), m_from, 0, ignored);
                                }
                                ReceiveNext();
                              });
}

}  // namespace vx::test
