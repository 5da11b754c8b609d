// One connection to the status endpoint: reads the request head within its
// limits, answers, and ends. After the answer it reads on and throws away
// what the client still sends until the client closes (for a bounded time
// and amount), since closing with unread bytes would reset the connection
// and could destroy the answer before the client has read it.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "engine/asio.h"
#include "serve/status/status_board.h"
#include "serve/status/status_server.h"

namespace vx {

class StatusConnection : public std::enable_shared_from_this<StatusConnection> {
 public:
  // `open` counts the connections alive; this one until its destruction.
  StatusConnection(asio::ip::tcp::socket socket, const StatusBoard& board,
                   const StatusLimits& limits, int& open);
  ~StatusConnection();
  StatusConnection(const StatusConnection&) = delete;
  StatusConnection& operator=(const StatusConnection&) = delete;

  void Start();

 private:
  void ArmDeadline(std::chrono::milliseconds after);
  void OnDeadline();
  void Read();
  void OnRead(const asio::error_code& ec, std::size_t n);
  void OnHeadBytes(std::size_t n);
  void Reply(std::string text);
  void Close();

  asio::ip::tcp::socket m_socket;
  asio::steady_timer m_deadline;
  unsigned m_deadlineRound = 0;  // a wait that ended as it was re-armed is stale
  const StatusBoard& m_board;
  const StatusLimits& m_limits;
  int& m_open;
  std::array<char, 4096> m_chunk;
  std::string m_received;  // the head so far
  std::string m_reply;
  std::size_t m_drained = 0;
  bool m_reading = false;  // one read at a time: the head's, then the drain's
  bool m_answered = false;
  bool m_closed = false;
};

}  // namespace vx
