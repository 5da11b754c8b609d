// UDP helpers on real loopback sockets, portable through Asio: a client whose
// every receive has a deadline, and an echo backend on a thread of its own
// that remembers who sent what.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "engine/asio.h"
#include "tests/support/wait.h"

namespace vx::test {

using asio::ip::udp;

udp::endpoint Udp4(std::uint16_t port);
udp::endpoint Udp6(std::uint16_t port);

// The largest payload one datagram carries over each family.
inline constexpr std::size_t kMaxDatagram4 = 65507;
inline constexpr std::size_t kMaxDatagram6 = 65527;

// One client socket, bound to an ephemeral port of `local`'s address.
class DatagramClient {
 public:
  explicit DatagramClient(const asio::ip::address& local = asio::ip::address_v4::loopback());
  bool Send(const udp::endpoint& to, const std::string& data);
  // The next datagram, whole; false when none came in time.
  bool Receive(std::string* out, Ms timeout = Ms(5000));
  // Sends and receives one datagram; false when none came back in time.
  bool RoundTrip(const udp::endpoint& to, const std::string& data, std::string* back,
                 Ms timeout = Ms(5000));
  udp::endpoint Local() const { return m_socket.local_endpoint(); }

 private:
  asio::io_context m_context;
  udp::socket m_socket;
};

// Echoes every datagram to its sender, unchanged.
class DatagramEcho {
 public:
  explicit DatagramEcho(const udp::endpoint& at = Udp4(0));
  ~DatagramEcho();
  DatagramEcho(const DatagramEcho&) = delete;
  DatagramEcho& operator=(const DatagramEcho&) = delete;

  std::uint16_t Port() const { return m_port; }
  std::uint64_t Received() const { return m_received.load(); }
  // The distinct addresses datagrams came from.
  std::set<udp::endpoint> Senders();

 private:
  void ReceiveNext();

  asio::io_context m_context;
  udp::socket m_socket;
  std::uint16_t m_port = 0;
  char m_buffer[65536];
  udp::endpoint m_from;
  std::atomic<std::uint64_t> m_received{0};
  std::mutex m_mutex;
  std::set<udp::endpoint> m_senders;
  std::thread m_thread;
};

}  // namespace vx::test
