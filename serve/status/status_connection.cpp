/*
 * Serves one status request through a chain of asio callbacks, each holding the object alive
 * through shared_from_this. Start arms the request deadline and reads; bytes gather until
 * ReadRequestHead decides. Reply then writes the answer or a refusal, shuts the sending side, and
 * keeps reading as a drain. The drain ends when the client stops, sends over 64 KiB, or the answer
 * deadline passes.
 */
#include "serve/status/status_connection.h"

#include <algorithm>
#include <cstring>

#include "serve/status/http_request.h"
#include "serve/status/status_reply.h"

namespace vx {

namespace {

// What a client may still send after its answer before it is cut off.
constexpr std::size_t kMostDrained = 64 * 1024;

}  // namespace

StatusConnection::StatusConnection(asio::ip::tcp::socket socket, const StatusBoard& board,
                                   const StatusLimits& limits, int& open)
    : m_socket(std::move(socket)),
      m_deadline(m_socket.get_executor()),
      m_board(board),
      m_limits(limits),
      m_open(open) {
  // open belongs to the caller and is held by reference, so it must outlive every connection.
  ++m_open;
}

StatusConnection::~StatusConnection() {
  --m_open;
}

void StatusConnection::Start() {
  ArmDeadline(m_limits.requestTime);
  Read();
}

void StatusConnection::ArmDeadline(std::chrono::milliseconds after) {
  // Each arming starts a new round. A wait from an earlier round whose handler still runs sees a
  // different round number and does nothing.
  const unsigned round = ++m_deadlineRound;
  m_deadline.expires_after(after);
  m_deadline.async_wait([self = shared_from_this(), round](const asio::error_code& ec) {
    if (!ec && round == self->m_deadlineRound)
      self->OnDeadline();
  });
}

void StatusConnection::OnDeadline() {
  if (m_closed)
    return;
  if (m_answered) {
    Close();
    return;
  }
  // The read still pending goes on as the drain after the refusal.
  Reply(RefusalReply(Refusal::kTimedOut));
}

void StatusConnection::Read() {
  m_reading = true;
  std::size_t room = m_chunk.size();
  // Before the answer, reads are capped so m_received never passes requestBytes. For example, a
  // limit of 8192 with 8000 bytes received allows 192.
  if (!m_answered)
    room = std::min(room, m_limits.requestBytes - m_received.size());
  m_socket.async_read_some(asio::buffer(m_chunk.data(), room),
                           [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                             self->OnRead(ec, n);
                           });
}

void StatusConnection::OnRead(const asio::error_code& ec, std::size_t n) {
  m_reading = false;
  if (m_closed)
    return;
  if (m_answered) {
    m_drained += n;
    // Any error, end of stream included, ends the drain.
    if (ec || m_drained > kMostDrained)
      Close();
    else
      Read();
    return;
  }
  if (ec) {
    Close();  // the client left before its request was whole
    return;
  }
  OnHeadBytes(n);
}

void StatusConnection::OnHeadBytes(std::size_t n) {
  // The head is looked at again only once a line has ended.
  const bool lineEnded = std::memchr(m_chunk.data(), '\n', n) != nullptr;
  m_received.append(m_chunk.data(), n);
  RequestHead head;
  switch (lineEnded ? ReadRequestHead(m_received, &head) : HeadState::kIncomplete) {
    case HeadState::kComplete:
      Reply(Answer(head, m_board));
      return;
    case HeadState::kBad:
      Reply(RefusalReply(Refusal::kBadRequest));
      return;
    case HeadState::kBadVersion:
      Reply(RefusalReply(Refusal::kVersion));
      return;
    case HeadState::kIncomplete:
      break;
  }
  // The cap was reached with the head still incomplete.
  if (m_received.size() >= m_limits.requestBytes)
    Reply(RefusalReply(Refusal::kTooLarge));
  else
    Read();
}

void StatusConnection::Reply(std::string text) {
  m_answered = true;
  m_reply = std::move(text);
  // The request bytes are no longer needed once an answer is chosen.
  m_received = std::string();
  ArmDeadline(m_limits.answerTime);
  asio::async_write(m_socket, asio::buffer(m_reply),
                    [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                      if (self->m_closed)
                        return;
                      if (ec) {
                        self->Close();
                        return;
                      }
                      asio::error_code ignored;
                      self->m_socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
                      // A read still pending from before the answer carries on as the drain;
                      // otherwise a new read starts it.
                      if (!self->m_reading)
                        self->Read();
                    });
}

void StatusConnection::Close() {
  m_closed = true;
  asio::error_code ignored;
  // Cancelling makes the pending deadline handler run with an error, so it skips OnDeadline.
  m_deadline.cancel();
  m_socket.close(ignored);
}

}  // namespace vx
