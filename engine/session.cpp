#include "engine/session.h"

#include "engine/drained_wait.h"
#include "engine/endpoint_text.h"
#include "engine/lean_socket.h"
#include "engine/pair_listener.h"
#include "engine/pair_name_lookup.h"
#include "engine/poll_window.h"
#include "engine/socket_error_code.h"

#if VEXHOLD_SPLICE
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vx::engine {

using asio::ip::tcp;

namespace {

// Reads of a full buffer in a row before a direction lets the other
// connections of its thread have a turn.
constexpr int kReadsPerTurn = 16;
// Reads passed on within one busy sweep period that make a direction busy.
constexpr unsigned kBusyHops = 4;
// Where a wait after a short read costs no system call, a pending read with
// a buffer saves nothing, so no direction becomes busy.
constexpr bool kBusyReads = !kDrainedWaitQueuesOnly;
#if VEXHOLD_SPLICE
// A move through the pipe that brings less than this sends the direction
// back to its buffer: little at a time is cheaper copied, and a stream of
// tiny segments fills the pipe's slots long before its bytes.
constexpr std::size_t kSpliceWorthwhile = 16 * 1024;
#endif

void Reset(tcp::socket& s) {
  asio::error_code ignored;
  if (s.is_open())
    s.set_option(asio::socket_base::linger(true, 0), ignored);
}

}  // namespace

struct Session::Connecting {
  explicit Connecting(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  std::uint64_t nameTicket = 0;  // while it waits for the remote's name
  std::vector<tcp::endpoint> endpoints;
  std::size_t next = 0;
  asio::error_code lastError;
  bool timedOut = false;
};

Session::Session(std::shared_ptr<PairListener> pair, tcp::socket client)
    : m_pair(std::move(pair)),
      m_client(std::move(client)),
      m_server(m_client.get_executor()),
      m_flows{Flow(m_pair->Buffers(), m_pair->Pipes()), Flow(m_pair->Buffers(), m_pair->Pipes())} {}

Session::~Session() = default;

void Session::Start() {
  m_pair->Link(this);
  m_pair->Counters().Opened();
  asio::error_code ignored;
  if (m_pair->Settings().connectionEvents) {
    m_peer = m_client.remote_endpoint(ignored);
    m_pair->Events().ConnectionOpened(m_pair->Config().localPort, FormatEndpoint(m_peer));
  }
#ifdef _WIN32
  m_client.set_option(tcp::no_delay(true), ignored);
#endif  // elsewhere the accepted socket has it from the listener

  m_connecting = std::make_unique<Connecting>(m_client.get_executor());
  m_connecting->timer.expires_after(std::chrono::seconds(m_pair->Settings().connectTimeoutSeconds));
  m_connecting->timer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (!ec && self->m_connecting)
      self->OnConnectTimeout();
  });
  if (const auto& address = m_pair->RemoteAddress()) {
    m_connecting->endpoints.emplace_back(*address, m_pair->Config().remotePort);
    ConnectNext();
  } else {
    Resolve();
  }
}

void Session::Resolve() {
  // Answered on this thread; forgotten if the session ends or times out first.
  m_connecting->nameTicket =
      m_pair->Names().Ask([self = shared_from_this()](const asio::error_code& ec,
                                                      const std::vector<tcp::endpoint>& found) {
        self->m_connecting->nameTicket = 0;
        if (ec || found.empty()) {
          self->m_pair->NameFailed(ec ? ec : asio::error::host_not_found);
          self->m_pair->Counters().RemoteFailed();
          self->Finish(true);
          return;
        }
        self->m_pair->NameResolved();
        self->m_connecting->endpoints = found;
        self->ConnectNext();
      });
}

void Session::ForgetName() {
  if (m_connecting && m_connecting->nameTicket != 0) {
    m_pair->Names().Forget(m_connecting->nameTicket);
    m_connecting->nameTicket = 0;
  }
}

void Session::ConnectNext() {
  Connecting& c = *m_connecting;
  if (c.next >= c.endpoints.size()) {
    ConnectFailed(c.lastError ? c.lastError : asio::error::host_not_found);
    return;
  }
  const tcp::endpoint& to = c.endpoints[c.next++];
  asio::error_code ec;
  // Non-blocking before the connect, which then needs no switch of its own.
  OpenNonBlocking(m_server, to.protocol(), ec);
  if (ec) {
    m_pair->OutboundSocketFailed(ec);
    Finish(true);
    return;
  }
  m_pair->OutboundSocketOpened();
  m_server.set_option(tcp::no_delay(true), ec);
  // A socket not yet connected has nothing to read, so the wait for the
  // remote's first bytes is queued now and needs no re-arming once connected.
  if (kDrainedWaitQueuesOnly)
    WaitReadable(kDown, true);
  AsyncConnectNonBlocking(m_server, to, [self = shared_from_this()](const asio::error_code& ec) {
    if (self->m_finished || !self->m_connecting)
      return;
    if (self->m_connecting->timedOut) {
      self->ConnectFailed(asio::error::timed_out);
      return;
    }
    if (ec) {
      // Each address in turn, within the one time-out.
      self->m_connecting->lastError = ec;
      asio::error_code ignored;
      self->m_server.close(ignored);
      self->ConnectNext();
      return;
    }
    self->Connected();
  });
}

void Session::OnConnectTimeout() {
  if (m_connecting->nameTicket != 0) {
    ForgetName();
    ConnectFailed(asio::error::timed_out);
    return;
  }
  // The pending connect completes as cancelled and ends the session.
  m_connecting->timedOut = true;
  asio::error_code ignored;
  m_server.close(ignored);
}

void Session::ConnectFailed(const asio::error_code& ec) {
  m_pair->Counters().RemoteFailed();
  m_pair->Events().RelayFailed(RelayFailure::kConnect, m_pair->Config().localPort,
                               WindowsSocketsCode(ec));
  // A reset tells the client that nothing was relayed; an orderly close
  // could pass for an empty answer.
  Finish(true);
}

void Session::Connected() {
  m_connecting.reset();
  m_relaying = true;
  m_lastActive = std::chrono::steady_clock::now();
  Pump(kUp);
  if (m_finished)
    return;
  // A remote just connected has rarely sent anything yet: wait for its bytes
  // rather than try a read that would find none.
  if (m_closing)
    Pump(kDown);
  else
    WaitReadable(kDown, false);
}

void Session::Pump(int d) {
  if (m_finished)
    return;
  Flow& f = m_flows[d];
  if (m_closing) {
    if (!m_flows[0].writing && !m_flows[1].writing)
      Finish(false);
    return;
  }
  if (f.writing)
    return;  // the buffer is still going out; the write's end reads on
  tcp::socket& from = From(d);
  for (int round = 0; round < kReadsPerTurn; ++round) {
#if VEXHOLD_SPLICE
    if (f.splicing) {
      SpliceStep step = SpliceOnce(d);
      if (step == kSpliceStopped)
        return;
      if (step == kSpliced)
        continue;
      // Nothing came: an empty socket, its end, or bytes behind an urgent
      // mark, which splice never passes. The read tells which.
    }
#endif
    asio::error_code ec;
    std::size_t n = from.read_some(asio::buffer(f.buffer.Get(), kTransferBufferSize), ec);
    if (WouldBlock(ec)) {
      AwaitBytes(d);
      return;
    }
    AfterRead next = PassOn(d, ec, n);
    if (next == kDrained && EndCameWithBytes(from))
      continue;  // the next read takes the end, now
    if (next == kDrained)
      AwaitBytes(d);
    if (next != kReadMore)
      return;
    // A full buffer: bulk. Where splice is had, its next bytes go through
    // the pipe.
    NoteBulkMoved();
#if VEXHOLD_SPLICE
    f.splicing = true;
    f.buffer.Release();
#endif
  }
  f.buffer.Release();
  asio::post(m_client.get_executor(), [self = shared_from_this(), d] { self->Pump(d); });
}

void Session::Took(int d, std::size_t n) {
  if (m_pair->Settings().idleTimeoutSeconds > 0)
    m_lastActive = std::chrono::steady_clock::now();
  if (d == kUp)
    m_pair->Counters().AddUp(n);
  else
    m_pair->Counters().AddDown(n);
  if (m_flows[d].hops++ == 0)
    m_pair->NoteTraffic();
}

bool Session::Forward(int d, std::size_t n) {
  Flow& f = m_flows[d];
  Took(d, n);
  asio::error_code ec;
  std::size_t written = To(d).write_some(asio::buffer(f.buffer.Get(), n), ec);
  if (ec && !WouldBlock(ec)) {
    Finish(true);
    return false;
  }
  if (written < n) {
    f.held = n;
    WriteRest(d, written);
    return false;
  }
  return true;
}

void Session::AwaitBytes(int d) {
  Flow& f = m_flows[d];
  if (kBusyReads && !f.busy && f.hops >= kBusyHops)
    f.busy = true;
  if (f.busy) {
    ReadWhenBusy(d);
  } else {
    f.buffer.Release();
    f.pipe.Release();
    WaitReadable(d, true);
  }
}

void Session::WaitReadable(int d, bool drained) {
  Flow& f = m_flows[d];
  if (f.waiting)
    return;  // the sweep's read found the socket empty again: that wait holds
  f.waiting = true;
  f.drainedWait = drained && kDrainedWaitQueuesOnly;
  auto then = [self = shared_from_this(), d](const asio::error_code& ec) {
    Flow& flow = self->m_flows[d];
    flow.waiting = false;
    flow.drainedWait = false;
    if (self->m_finished || !self->m_relaying)
      return;  // before the connect's end: an attempt that failed, and Connected waits anew
    if (ec) {
      self->Finish(true);
      return;
    }
    if (!flow.writing)  // else the write's end reads on
      self->Pump(d);
  };
  if (f.drainedWait)
    AsyncWaitAfterDrain(From(d), std::move(then));
  else
    From(d).async_wait(tcp::socket::wait_read, std::move(then));
}

void Session::ReadAgainAfterQuiet(int d) {
  Flow& f = m_flows[d];
  // The wait stays queued: it still answers the next bytes that come.
  if (!m_finished && m_relaying && f.waiting && f.drainedWait && !f.writing) {
    m_sweepReading = true;
    Pump(d);
    m_sweepReading = false;
  }
}

void Session::ReadWhenBusy(int d) {
  // A read with a buffer takes the bytes as they come: on Windows an
  // overlapped receive instead of a trip through the wait thread; with epoll
  // an attempt at once instead of re-arming the descriptor.
  Flow& f = m_flows[d];
  f.readPending = true;
  From(d).async_read_some(
      asio::buffer(f.buffer.Get(), kTransferBufferSize),
      [self = shared_from_this(), d](const asio::error_code& ec, std::size_t n) {
        self->OnBusyRead(d, ec, n);
      });
}

void Session::OnBusyRead(int d, const asio::error_code& ec, std::size_t n) {
  Flow& f = m_flows[d];
  f.readPending = false;
  bool quieted = f.quieting;
  f.quieting = false;
  if (m_finished)
    return;
  if (ec == asio::error::operation_aborted && quieted) {
    // Cancelled before it took anything: back to waiting without a buffer.
    f.busy = false;
    f.buffer.Release();
    WaitReadable(d, false);
    return;
  }
  if (m_closing) {
    Pump(d);
    return;
  }
  AfterRead next = PassOn(d, ec, n);
  if (next == kReadMore)
    Pump(d);
  else if (next == kDrained)
    AwaitBytes(d);
}

Session::AfterRead Session::PassOn(int d, const asio::error_code& ec, std::size_t n) {
  if (ec == asio::error::eof) {
    m_flows[d].buffer.Release();
    Ended(d);
    return kStopped;
  }
  if (ec) {
    Finish(true);
    return kStopped;
  }
  if (!Forward(d, n))
    return kStopped;
  // A short read took everything there was; a full one may have left more.
  return n == kTransferBufferSize ? kReadMore : kDrained;
}

bool Session::SweepBusy() {
  bool moved = false;
  for (int d = kUp; d <= kDown; ++d) {
    Flow& f = m_flows[d];
    moved = moved || f.hops > 0;
    // Cancelling the read cancels every operation on its socket, so not
    // while the other direction writes to it.
    if (f.busy && f.hops == 0 && f.readPending && !f.quieting && !m_flows[1 - d].writing) {
      f.quieting = true;
      asio::error_code ignored;
      From(d).cancel(ignored);
    }
#if VEXHOLD_SPLICE
    // A writer that took nothing more for a whole period is stalled: its
    // bytes wait in the buffer, and the pipe's two descriptors serve others.
    if (f.hops == 0 && f.writing && f.pipe.held > 0)
      asio::post(m_client.get_executor(),
                 [self = shared_from_this(), d] { self->MovePipeToBuffer(d); });
#endif
    // A read that stopped short at an urgent mark left bytes that raise no
    // new event: a direction gone quiet after a wait of that kind reads once
    // more.
    if (f.hops > 0) {
      f.readAfterQuiet = false;
    } else if (f.drainedWait && !f.readAfterQuiet) {
      f.readAfterQuiet = true;
      asio::post(m_client.get_executor(),
                 [self = shared_from_this(), d] { self->ReadAgainAfterQuiet(d); });
    }
    f.hops = 0;
  }
  return moved;
}

void Session::WriteRest(int d, std::size_t offset) {
  Flow& f = m_flows[d];
  f.writing = true;
  asio::async_write(To(d), asio::buffer(f.buffer.Get() + offset, f.held - offset),
                    [self = shared_from_this(), d](const asio::error_code& ec, std::size_t) {
                      if (self->m_finished)
                        return;
                      Flow& flow = self->m_flows[d];
                      flow.writing = false;
                      flow.held = 0;
                      flow.buffer.Release();
                      if (ec) {
                        self->Finish(true);
                        return;
                      }
                      self->Pump(d);
                    });
}

#if VEXHOLD_SPLICE
Session::SpliceStep Session::SpliceOnce(int d) {
  Flow& f = m_flows[d];
  if (!f.pipe.Hold()) {
    f.splicing = false;  // no pipe to be had now: through the buffer
    return kReadInstead;
  }
  const ssize_t n = ::splice(From(d).native_handle(), nullptr, f.pipe.Get().writeEnd, nullptr,
                             kTransferBufferSize, SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    // Telling the error took it from the socket, so a read would not see it.
    Finish(true);
    return kSpliceStopped;
  }
  if (n <= 0) {
    f.pipe.Release();
    return kReadInstead;
  }
  f.pipe.held = static_cast<std::size_t>(n);
  Took(d, f.pipe.held);
  if (f.pipe.held < kSpliceWorthwhile)
    f.splicing = false;
  else
    NoteBulkMoved();
  return DrainPipe(d) ? kSpliced : kSpliceStopped;
}

bool Session::DrainPipe(int d) {
  Flow& f = m_flows[d];
  while (f.pipe.held > 0) {
    const ssize_t n = ::splice(f.pipe.Get().readEnd, nullptr, To(d).native_handle(), nullptr,
                               f.pipe.held, SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
    if (n > 0) {
      f.pipe.held -= static_cast<std::size_t>(n);
      NoteBulkMoved();
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The writer is full: the rest goes once it takes more, and the
      // direction reads on only then.
      f.writing = true;
      To(d).async_wait(tcp::socket::wait_write,
                       [self = shared_from_this(), d](const asio::error_code& ec) {
                         if (self->m_finished)
                           return;
                         Flow& flow = self->m_flows[d];
                         flow.writing = false;
                         if (ec) {
                           self->Finish(true);
                           return;
                         }
                         if (flow.held > 0)
                           self->WriteRest(d, 0);  // the sweep moved the bytes to the buffer
                         else if (self->DrainPipe(d))
                           self->Pump(d);
                       });
      return false;
    }
    Finish(true);  // the writer's side is gone
    return false;
  }
  if (!f.splicing)
    f.pipe.Release();  // back to the buffer: the empty pipe serves others
  return true;
}

void Session::MovePipeToBuffer(int d) {
  Flow& f = m_flows[d];
  if (m_finished || !f.writing || f.pipe.held == 0)
    return;  // the writer took the rest meanwhile
  // A pipe holds no more than one splice's worth, which fits the buffer.
  char* to = f.buffer.Get();
  std::size_t moved = 0;
  while (moved < f.pipe.held) {
    const ssize_t n = ::read(f.pipe.Get().readEnd, to + moved, f.pipe.held - moved);
    if (n > 0)
      moved += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break;
  }
  if (moved < f.pipe.held) {
    Finish(true);  // the bytes cannot be had in order: the connection ends, told by a reset
    return;
  }
  f.held = moved;
  f.pipe.held = 0;
  f.pipe.Release();
}
#endif

void Session::Ended(int d) {
  Flow& f = m_flows[d];
  f.ended = true;
  if (m_sweepReading)
    m_pair->Counters().EndFoundBySweep();  // before the close tells anyone
  if (m_pair->Settings().halfClose) {
    // Nothing of this direction is in flight (a read follows only a finished
    // write), so the FIN can go on at once.
    asio::error_code ignored;
    To(d).shutdown(tcp::socket::shutdown_send, ignored);
    if (m_flows[1 - d].ended)
      Finish(false);
    return;
  }
  // The first end closes both, once the other direction's bytes in flight
  // have been written.
  m_closing = true;
  if (!m_flows[1 - d].writing)
    Finish(false);
}

void Session::Close() {
  Finish(false);
}

bool Session::IdleSince(std::chrono::steady_clock::time_point since) const {
  return m_relaying && !m_finished && m_lastActive < since;
}

void Session::Finish(bool abortive) {
  if (m_finished)
    return;
  m_finished = true;
  auto keepAlive = shared_from_this();  // the pair may hold the last reference
  if (m_connecting) {
    m_connecting->timer.cancel();
    ForgetName();
  }
  asio::error_code ignored;
  if (abortive) {
    Reset(m_client);
    Reset(m_server);
  }
  m_client.close(ignored);
  m_server.close(ignored);
  // A buffer under a pending read or write goes back when that operation has
  // completed and the session ends.
  for (Flow& f : m_flows) {
    if (!f.readPending && !f.writing)
      f.buffer.Release();
    f.pipe.Release();  // closed if bytes were left in it
  }
  m_pair->Counters().Closed();
  if (m_pair->Settings().connectionEvents)
    m_pair->Events().ConnectionClosed(m_pair->Config().localPort, FormatEndpoint(m_peer));
  m_pair->Unlink(this);
}

}  // namespace vx::engine
