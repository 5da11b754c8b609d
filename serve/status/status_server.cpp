#include "serve/status/status_server.h"

#include "serve/status/status_connection.h"
#include "serve/status/status_reply.h"

namespace vx {

using asio::ip::tcp;

namespace {

// Out of descriptors, say: accepting again at once would spin.
constexpr std::chrono::milliseconds kAcceptBackoff{100};

// A refusal small enough for any fresh socket's send buffer: written without
// waiting, then the connection ends.
void RefuseAtOnce(tcp::socket& socket, const std::string& reply) {
  asio::error_code ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(reply), ignored);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace

StatusServer::StatusServer(const StatusBoard& board, StatusLimits limits)
    : m_board(board), m_limits(limits) {}

StatusServer::~StatusServer() {
  m_context.stop();
  if (m_thread.joinable())
    m_thread.join();
}

asio::error_code StatusServer::Open(const StatusAddress& where) {
  asio::error_code ec;
  const tcp::endpoint local(asio::ip::make_address(where.host, ec), where.port);
  if (ec)
    return ec;
  m_acceptor.open(local.protocol(), ec);
#ifndef _WIN32
  // As the pairs do: old connections in TIME_WAIT do not keep the port.
  if (!ec)
    m_acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec && local.address().is_v6() && local.address().is_unspecified())
    m_acceptor.set_option(asio::ip::v6_only(false), ec);  // dual-stack where allowed
  if (!ec)
    m_acceptor.bind(local, ec);
  if (!ec)
    m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    asio::error_code ignored;
    m_acceptor.close(ignored);
    return ec;
  }
  Accept();
  m_thread = std::thread([this] { m_context.run(); });
  return ec;
}

void StatusServer::Accept() {
  m_acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
    OnAccepted(ec, std::move(socket));
  });
}

void StatusServer::OnAccepted(const asio::error_code& ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted)
    return;
  if (ec) {
    m_backoff.expires_after(kAcceptBackoff);
    m_backoff.async_wait([this](const asio::error_code& waited) {
      if (!waited)
        Accept();
    });
    return;
  }
  if (m_connections >= m_limits.connections) {
    RefuseAtOnce(socket, RefusalReply(Refusal::kBusy));
  } else {
    std::make_shared<StatusConnection>(std::move(socket), m_board, m_limits, m_connections)
        ->Start();
  }
  Accept();
}

}  // namespace vx
