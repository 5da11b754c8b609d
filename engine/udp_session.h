// One client of a UDP pair: a socket of its own, connected to the remote, so
// that the remote's replies come back to this client alone. Begins with the
// client's first datagram; ends when the pair finds it idle, when the remote
// cannot be resolved or reached at all, or with the pair. A "port
// unreachable" from the remote ends only the receive or send that reports
// it. Runs on its pair's event thread only.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "engine/asio.h"

namespace vx::engine {

class UdpPair;

class UdpSession : public std::enable_shared_from_this<UdpSession> {
 public:
  UdpSession(std::shared_ptr<UdpPair> pair, const asio::ip::udp::endpoint& client);
  ~UdpSession();
  UdpSession(const UdpSession&) = delete;
  UdpSession& operator=(const UdpSession&) = delete;

  // Counts the session and connects its socket to the remote, or starts
  // resolving the remote's name.
  void Start();
  // A datagram from the client: sent on, held while the name resolves, or
  // dropped (counted) once the session has ended.
  void FromClient(const char* data, std::size_t n);
  // Ends the session now; datagrams still held are dropped and counted.
  void Close();
  // Whether no datagram passed either way since `since`.
  bool IdleSince(std::chrono::steady_clock::time_point since) const;

 private:
  struct Resolving;

  void Resolve();
  void Resolved(const asio::error_code& ec, const asio::ip::udp::resolver::results_type& found);
  // Connects to the first of `remotes` that takes it; false (reported) when
  // none did.
  bool ConnectToAny(const std::vector<asio::ip::udp::endpoint>& remotes);
  void SendUp(const char* data, std::size_t n);
  void WaitForRemote();
  void ReadRemote();

  std::shared_ptr<UdpPair> m_pair;
  asio::ip::udp::endpoint m_client;
  asio::ip::udp::socket m_socket;
  std::unique_ptr<Resolving> m_resolving;
  std::chrono::steady_clock::time_point m_lastActive;
  bool m_closed = false;
};

}  // namespace vx::engine
