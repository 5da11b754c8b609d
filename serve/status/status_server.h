// The status endpoint: HTTP/1.1 on a thread of its own, never one of the
// event threads, so no request, however slow or large, holds up a relay.
// Every connection is bounded: in number, in the bytes of its request and in
// time; it is answered once and closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <thread>

#include "engine/asio.h"
#include "serve/status/status_address.h"
#include "serve/status/status_board.h"

namespace vx {

struct StatusLimits {
  int connections = 16;                         // at once; one more is answered 503 and closed
  std::size_t requestBytes = 8192;              // of a request head; a longer one gets 431
  std::chrono::milliseconds requestTime{5000};  // from the accept to the head's end, or 408
  std::chrono::milliseconds answerTime{10000};  // for the client to take the answer
};

class StatusServer {
 public:
  explicit StatusServer(const StatusBoard& board, StatusLimits limits = {});
  ~StatusServer();  // closes every connection and ends the thread
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  // Listens and starts serving; the system's error when the address could
  // not be taken.
  asio::error_code Open(const StatusAddress& where);

 private:
  void Accept();
  void OnAccepted(const asio::error_code& ec, asio::ip::tcp::socket socket);

  const StatusBoard& m_board;
  const StatusLimits m_limits;
  int m_connections = 0;  // on the endpoint's thread only; outlives the context
  asio::io_context m_context{1};
  asio::ip::tcp::acceptor m_acceptor{m_context};
  asio::steady_timer m_backoff{m_context};
  std::thread m_thread;
};

}  // namespace vx
